// The condition list of an SFC step, without a window: which kind may stand where, adding and deleting
// conditions, the target step by name or by the block tree, and the two manager references.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/forms/calc/data_field_editor.h"

namespace calc {
class TFBSfc;
}

namespace forms {

class TSfcConditionList {
public:
  TSfcConditionList(calc::TFBSfc* step, kolt::TDevice* dev, kolt::TProject* prj);

  calc::TFBSfc* Step() const { return step_; }
  int Count() const;
  std::function<void()> OnChanged;

  // The kind of condition k (from 1); "Откат" only first, "Иначе" only last.
  bool KindEditable(int k) const;
  EditResult SetKind(int k, uint8_t kind);
  bool GoOnEditable(int k) const;
  EditResult SetGoOn(int k, uint8_t goOn);
  EditResult SetTimeout(int k, int64_t ticks);
  EditResult SetText(int k, const std::string& utf8);

  // The Step cell: the target's name, "<None>" for none, the number itself when the aggregate has no
  // such position.
  std::string StepText(int k) const;
  // Typed text: a member of the step's aggregate by name (any case); unknown names give none.
  EditResult SetStepByName(int k, const std::string& name);
  // A reference picked in the block tree for condition k (its reference is 2 + k): refused outside the
  // step's own aggregate, the old reference kept.
  EditResult SetStepRef(int k, uint32_t ref);
  EditResult ClearStep(int k);

  EditResult Add();
  // Deletes conditions (numbers from 1, any order).
  EditResult Delete(std::vector<int> ks);

  // Reference 1 (the sequence's manager, only of the own aggregate) and 2 (the subordinate one).
  EditResult SetManagerRef(int which, uint32_t ref);
  void ClearManagerRef(int which);
  std::string ManagerText(int which) const;

private:
  void Changed() const;
  calc::TFBSfc* step_;
  kolt::TDevice* dev_;
  kolt::TProject* prj_;
};

}  // namespace forms
