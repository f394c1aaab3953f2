// TMarshTab: the route table. Each route is a row of eight ULUs; each cell carries a line-drawing code
// (a mask of directions: bit 0 up, 1 right, 2 down, 3 left) that pictures how the route passes that
// unit. Data only: nothing reads the cells at run time; the designer's form edits them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kMarshTabSub = 14;  // category 1
constexpr int kMarshColumns = 8;
constexpr int kMaxRoutes = 30;
constexpr int kMarshCodeCount = 16;

// The picture of a cell code as stored: five bytes of code page 866 (blanks and box-drawing
// characters); "?" for the single directions 1, 2, 4 and 8, empty for 0 and for codes above 15.
const std::string& MarshCodeBytes(int code);
// The same picture in UTF-8, for display.
std::string MarshCodeText(int code);
// Whether the form offers the code (the single directions cannot be chosen).
bool MarshCodeSelectable(int code);

class TMarshTab : public kolt::TFBCmd {
public:
  struct Entry {
    uint8_t Code = 0;
    kolt::TFB* Ulu = nullptr;  // the block reference (route, column) designates
  };

  TMarshTab(uint8_t agr, uint16_t pos);
  ~TMarshTab() override;

  uint16_t Count = 0;  // routes
  std::vector<std::array<Entry, kMarshColumns>> Routes;

  // Entry of route r (1-based) in column c (1-8).
  Entry& Cell(int r, int c);
  static int RefIndex(int r, int c) { return (r - 1) * kMarshColumns + c; }

  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  bool HasExtra() override { return true; }
  int RefCount() override { return Count * kMarshColumns; }
  int GetNRefs() override { return Count; }
  void SetNRefs(int n) override;
  void SetRefCount(int n) override;
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
};

}  // namespace blocks
