// The library declaration (18.30): a parametrized data calculator that describes a block library. Its
// fields are the library's inner fields (flag clear) or its external references (flag set); its
// calculator runs only on request, and the design check runs it once with its controller in the state
// "Check", so that the text's "!Check" branch performs the library's own design checks. It is always
// compiled for the middle level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calc/blocks/calc_template.h"

namespace calc {

constexpr uint16_t kDeclarationSub = 30;  // 18.30
constexpr uint8_t kDeviceCheckState = 9;  // the controller's state "Check"
extern const char* const kDeclarationText;

class TFBDecl : public TFBParamDataCalc {
public:
  TFBDecl(uint8_t agr, uint16_t pos);

  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void SetParamFlag(int i, bool set) override;
  void Serve() override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;

private:
  std::vector<kolt::TRefInfo> beyond_;  // the descriptors of the parameters past the fields
};

void RegisterDeclarationType();

}  // namespace calc
