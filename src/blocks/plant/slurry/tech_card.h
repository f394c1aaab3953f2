// TBCTechCard: the quality targets of a slurry blend, a row of the table aggregate the basin table
// complex takes its cards from: lower and upper bounds of seven oxides (Ca, Si, Al, Mg, K, S, Fe),
// three target moduli and their allowed deviations. The 20 singles lie contiguously in field order,
// which is the run the blend library reads.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kTechCardBase = 17, kTechCardSub = 5;

class TBCTechCard : public kolt::TFB {
public:
  static constexpr int kValueCount = 20;
  TBCTechCard(uint8_t agr, uint16_t pos);

  float Values[kValueCount] = {};  // field i at Values[i - 1]

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  void Serve() override {}
  void CheckSettings(std::string& text) override { text.clear(); }
  void GetMemberKind(uint8_t& kind, void*& p) override;
};

}  // namespace blocks
