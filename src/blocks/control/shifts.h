// TShift: the work-shifts block. It carries the project's table of work shifts (the list the kernel's
// scan reads through TProject::Shifts) so that the table is stored in the project file. A project has
// at most one; a sample instance (address 0) and a form's working copy at the holder's own address keep
// a list of their own and leave the project alone.
#pragma once

#include <cstdint>
#include <memory>

#include "kolt/block/fb.h"
#include "kolt/time/qvshiftlist.h"

namespace blocks {

constexpr uint16_t kShiftSub = 13;  // category 14
// Shifts one block can store: the length word counts 16 bytes per shift.
constexpr int kMaxShifts = 0xFFFF / 16;
extern const char* const kSecondShiftsBlockText;

class TShift : public kolt::TFB {
public:
  TShift(uint8_t agr, uint16_t pos);
  ~TShift() override;

  kolt::TShiftList& List() { return *list_; }
  // Whether the current project's shift list is this block's.
  bool HoldsProjectPlace() const;

  void InitRefsPtr(kolt::TDevice*) override {}
  bool HasExtra() override { return true; }
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;

private:
  std::unique_ptr<kolt::TShiftList> list_;
};

}  // namespace blocks
