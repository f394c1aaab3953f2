// The alarm modifier's rows, without a window: row r (from 0) is reference r + 3, after the two vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calc {
class TFBAlm;
}
namespace kolt {
class TDevice;
class TProject;
}  // namespace kolt

namespace forms {

class TAlarmRows {
public:
  TAlarmRows(calc::TFBAlm* fb, kolt::TDevice* dev, kolt::TProject* prj);

  static int RefOfRow(int row) { return row + 3; }
  int Count() const;
  uint32_t Ref(int row) const;
  std::string Text(int row) const;
  // Writes the row's reference; the block resolves its references and the kernel learns of it.
  void SetRef(int row, uint32_t ref);
  // The vectors: reference 1 (texts) and 2 (levels).
  uint32_t VectorRef(int which) const;
  std::string VectorText(int which) const;
  void SetVectorRef(int which, uint32_t ref);
  // A row at the end (the variable reference count grows by one).
  void Add();
  // Removes the rows; the later ones move down and the count shrinks.
  void Delete(const std::vector<int>& rows);

private:
  calc::TFBAlm* fb_;
  kolt::TDevice* dev_;
  kolt::TProject* prj_;
};

}  // namespace forms
