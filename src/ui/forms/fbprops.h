// The base of every detail window of a block: the pages "Основные", "Настройки", "Состояние",
// "Тревоги", "Управление", "Флаги", "Имитатор", "Ссылки", which pages a user of a given access level
// sees, the 300 ms refresh of the display pages, the buttons "Проверить", "Сохранить", "Применить",
// "Отмена", the flags and references pages, and the working copy that the edit pages change.
//
// In the designer the working copy and the reference copy are the block itself; elsewhere they are
// private copies and the block changes only when the edits are applied. Every call into the live block
// from here runs under the project lock, and no question is asked while it is held.
#pragma once

#include <QTimer>
#include <cstdint>

#include "ui/props/view/qvformutil.h"

class QPushButton;
class QTabWidget;
class QMenu;

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace forms {

class TFBGridForm;
class TFbRefsProp;

// The pages in tab order.
enum Page : int {
  pgCommon,
  pgTunings,
  pgStatus,
  pgAlarms,
  pgControl,
  pgFlags,
  pgSimulate,
  pgRefs,
  kPageCount
};
constexpr uint32_t PageBit(Page p) { return 1u << p; }
constexpr uint32_t kAllPages = (1u << kPageCount) - 1;
extern const char* const kPageCaptions[kPageCount];

// Which pages show, which is active and whether the buttons show, for an access level (0-4, else an
// assertion failure) and program kind; `designed` is the set the form was designed with.
struct PageLayout {
  uint32_t visible = 0;
  Page active = pgTunings;
  bool buttons = true;
};
PageLayout SetupPagesRule(int accessLevel, int programKind, bool hasRefs, bool simulationEnabled,
                          uint32_t designed = kAllPages);

// The key filters of edit boxes: the key as accepted (a "," becomes the decimal "."), or 0 when refused.
enum class KeyFilter { Flt, Int, NoSign, Mask };
char FilterKey(KeyFilter filter, char key);

// The server's apply steps: the changed editable fields of the working copy into the block, in field
// number order, and the changed references (each announced with TProject::RefChanged) when all three
// have the same references. The caller holds the project lock.
void CopyChangedFields(kolt::TFB* fb, kolt::TFB* work, kolt::TFB* orig);
void CopyChangedRefs(kolt::TFB* fb, kolt::TFB* work, kolt::TFB* orig);
// Frees a private copy without releasing the live block's GlobalId; the variable becomes null.
void FreeFBCopy(kolt::TFB*& copy);

class TFbProps : public props::TPropsForm {
  Q_OBJECT
public:
  // Takes kolt::DetailFB and DetailDevice (asserted), lays out the pages and, outside the designer,
  // makes the two copies. `designed`: the pages the descendant shows at all.
  explicit TFbProps(pel::UiServices& ui, uint32_t designed = kAllPages, QWidget* parent = nullptr);
  ~TFbProps() override;

  pel::UiServices& Ui() const { return ui_; }
  kolt::TDevice* Device() const { return FDevice; }
  kolt::TFB* FB() const { return FFB; }
  kolt::TFB* WorkFB() const { return FWorkFB; }
  kolt::TFB* OrigFB() const { return FOrigFB; }

  QTabWidget* Pages() const { return pcProps; }
  QWidget* Sheet(Page p) const { return sheets_[p]; }
  bool PageVisible(Page p) const;
  void SetPageVisible(Page p, bool on);
  Page ActivePage() const;
  void SetActivePage(Page p);
  QPushButton* ApplyButton() const { return btnApply; }
  QPushButton* CancelButton() const { return btnCancel; }
  QPushButton* SaveButton() const { return btnSave; }
  QPushButton* CheckButton() const { return btnCheck; }
  QTimer& Timer() { return timer_; }
  QMenu* CmdMenu() const { return cmdMenu_; }
  TFBGridForm* FlagsGrid() const { return FFlagsGrid; }
  TFbRefsProp* RefsPage() const { return FRefsPage; }

  // Page handlers, in their fixed order; sender is the form (first show) or the timer (refresh).
  virtual void AlarmsShow(QObject* sender);
  virtual void ControlHide(QObject* sender);
  virtual void ControlShow(QObject* sender);
  virtual void FlagsHide(QObject* sender);
  virtual void FlagsShow(QObject* sender);
  virtual void GeneralShow(QObject* sender);
  virtual void RefsShow(QObject* sender);
  virtual void SimulateHide(QObject* sender);
  virtual void SimulateShow(QObject* sender);
  virtual void StatusShow(QObject* sender);
  virtual void TuningsHide(QObject* sender);
  virtual void TuningsShow(QObject* sender);
  virtual void ApplyClick();
  virtual void CommitPages();
  virtual void ApplyChanges(bool save);
  virtual void SimulateTimer(QObject* sender);

  void SaveClick();
  void CheckClick();
  void TimerTimer();
  // The first paint's rule: empty visible pages other than "Флаги" and "Ссылки" are hidden.
  void FirstPaint();
  // The notification of the link to live data (any thread): a loss is posted to the form.
  static void LinkNotify(void* form, bool connected);
  // The loss itself, on the window thread.
  void LinkLost();
  bool LinkWasLost() const { return linkLost_; }

  // The key filters, bound to edit boxes: a refused key beeps.
  void BindKeyFilter(QWidget* edit, KeyFilter filter);

protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // Runs the OnShow handler of a page.
  void RunShow(Page p, QObject* sender);
  void PageChanged(int index);

  kolt::TDevice* FDevice = nullptr;
  kolt::TFB* FFB = nullptr;
  kolt::TFB* FWorkFB = nullptr;
  kolt::TFB* FOrigFB = nullptr;
  TFBGridForm* FFlagsGrid = nullptr;
  TFbRefsProp* FRefsPage = nullptr;

private:
  void ReleaseCopies();
  pel::UiServices& ui_;
  QTabWidget* pcProps;
  QWidget* sheets_[kPageCount] = {};
  QPushButton *btnApply, *btnCancel, *btnSave, *btnCheck;
  QMenu* cmdMenu_;
  QTimer timer_;
  bool firstShown_ = false;
  bool painted_ = false;
  bool linkLost_ = false;
  bool copiesReleased_ = false;
};

// Places a form inside a page (or any widget), borderless, filling it, shown.
void EmbedFormInSheet(QWidget* parent, QWidget* form);

}  // namespace forms
