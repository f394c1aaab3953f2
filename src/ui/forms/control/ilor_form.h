// The group-mode block's form: the OR/AND form over its members (every row shown, the member's state
// in "Статус"), with commands that add the ULUs of an aggregate, of an aggregate and its
// sub-aggregates, or of the steps of an SFC manager.
#pragma once

#include <vector>

#include "ui/forms/control/buzz_form.h"

class QMenu;
class QAction;

namespace kolt {
class TAgr;
class TFB;
}  // namespace kolt

namespace forms {

// What the commands add, without a window.
class TILORMembers {
public:
  static constexpr uint16_t kUluGroup = 2;
  explicit TILORMembers(TBuzzRows& rows, kolt::TDevice* dev) : rows_(rows), dev_(dev) {}

  // The reference the block stores for a member: aggregate and position inside its own controller,
  // else 253 and the member's GlobalId; field byte 0.
  uint32_t MemberRef(const kolt::TFB* member) const;
  // Nothing when the block references the member already or has 31 members; true when added.
  bool Add(kolt::TFB* member);
  // The ULUs of the aggregate in position order (with its sub-aggregates, depth first); the count added.
  int AddAggregate(kolt::TAgr* agr, bool withSubAggregates);
  // The ULUs that the programs of the SFC steps in the aggregate name, in the order found.
  int AddSfcSteps(kolt::TAgr* agr);

private:
  TBuzzRows& rows_;
  kolt::TDevice* dev_;
};

class TILORForm : public TBuzzForm {
  Q_OBJECT
public:
  enum Item { miAddAgr, miAddSubAgr, miAddSfc, kItemCount };
  explicit TILORForm(pel::UiServices& ui, QWidget* parent = nullptr);

  QMenu* PopupMenu() const { return popup_; }
  QAction* Action(Item i) const { return items_[i]; }
  void AddAgrItemClick();
  void AddSubAgrItemClick();
  void AddSFCItemClick();

protected:
  bool GridFilterRecord(int row) const override;
  uint32_t StateRef(int row) const override;

private:
  void AddFromAggregate(bool sub);
  TILORMembers members_;
  QMenu* popup_;
  QAction* items_[kItemCount] = {};
};

}  // namespace forms
