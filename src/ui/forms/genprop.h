// The description frame of the designer's selected block, aggregate or controller (kolt::DetailFB in
// kolt::DetailDevice): name, address, type, comment, category, master aggregate and execution place,
// the behaviour flags button and, for containers, the buttons of the group tables.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kolt {
class TFB;
class TAgr;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace forms {

// The characters a block name may hold: digits, Latin letters, "_" and the Cyrillic letters А-я
// (Ё and ё are not among them); backspace passes too.
bool NameCharAccepted(char32_t c);

// The execution place index of a block: (only on the lower level ? 2 : 0) + (only on the middle level).
int ExecPlaceIndex(const kolt::TFB* fb);
// The block must run on the lower level (the efficient link flag, not a controller, not an output board).
bool MustRunOnNU(const kolt::TFB* fb);
// Sets the execution place flags of a block from an index (the caller holds the project lock).
void SetExecPlace(kolt::TFB* fb, int index);

// Makes `chosen` the master of the aggregate (null: no master). An aggregate that would close a ring
// or leave the controller is refused with the old master kept; a controller other than the aggregate's
// own is refused. The error goes to ui; false when refused.
bool ChooseMasterAgr(pel::UiServices& ui, kolt::TAgr* agr, kolt::TFB* chosen);

// The group tables the container buttons open (the designer binds them).
enum class GroupTable { Names, Settings, Alarms, Refs, Libraries };

class TGenProp : public QWidget {
  Q_OBJECT
public:
  explicit TGenProp(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TGenProp() override;

  void LoadFromFB();
  void SaveToFB();
  void ShowExecPlace();

  // Events the designer binds; without one the buttons open the tables themselves.
  std::function<void(GroupTable table)> OnShowGroupTable;
  // A container button: the group table for kolt::DetailFB.
  void ShowGroupTable(GroupTable table);

  // The user's actions (also for tests).
  bool NameKeyPress(char32_t c);  // false: dropped with a beep
  void ExecuteChanged(int index);
  void BehavioursClick();
  void MainAgrButtonClick();
  void MainAgrClear();  // Delete, Backspace or Escape in the master box

  QLineEdit* edtName;
  QLabel *AddrPanel, *TypePanel;
  QPushButton* btnBehaviours;
  QGroupBox *gbCommment, *gbCat, *gbMainAgr, *gbExecute;
  QPlainTextEdit* CommentMemo;
  QComboBox *cbCat, *cbExecute;
  QLineEdit* cbMainAgr;
  QPushButton *btnNames, *btnProps, *btnRefs, *btnAlarms, *btnLibrs;
  bool MustRunOnNUFlag() const { return mustRunOnNU_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void ShowMasterChain();
  void ColourExecute(int index);
  kolt::TAgr* DetailAgr() const;
  pel::UiServices& ui_;
  bool mustRunOnNU_ = false;
  bool loading_ = false;
};

}  // namespace forms
