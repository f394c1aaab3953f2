// TTableAgr: an aggregate whose member blocks of one type are the rows of a table (one row block per
// silo, say). At the start of a run it collects its rows; a command selects the active row, which
// operator-interface blocks and the plant complexes read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/project/agr.h"

namespace blocks {

constexpr uint16_t kTableAgrSub = 256;  // category 6

class TTableAgr : public kolt::TAgr {
public:
  TTableAgr(uint8_t agr, uint16_t pos);

  uint16_t iRow = 0;             // 3: the active row, 1-based (0: none); never bounded by the row count
  std::vector<kolt::TFB*> Rows;  // collected at Initialize; not owned
  uint8_t RowKind = 0;           // the kind the first row answered

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void UnpackCommand(int i) override;
  void Initialize() override;
  bool IsTableAgr() override { return true; }
  // Family operation 56: each row's comment when it is not blank, else its name, each followed by "/".
  virtual std::string RowNames();

  // The row iRow designates; nil when it lies outside 1..row count.
  kolt::TFB* ActiveRow() const;
  // Collects the member blocks that answer a row kind and have the first row's type.
  void CollectRows();
};

}  // namespace blocks
