// The detail windows of the regulating valve and of its imitator, and the frames that show and apply
// a learned parameter of the valve.
#pragma once

#include <QGroupBox>
#include <QTimer>
#include <vector>

#include "kolt/time/qvtimer.h"
#include "ui/forms/control/ulu_props.h"
#include "ui/forms/control/valve_rules.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace blocks {
class TIVC;
class TIvcI;
}  // namespace blocks

namespace forms {

// One learning statistic: its average and sample count, with "Сброс".
class TUluParamShowFrame : public QGroupBox {
  Q_OBJECT
public:
  explicit TUluParamShowFrame(const QString& caption, QWidget* parent = nullptr);
  void Bind(float* average, int32_t* count);
  virtual void Refresh();
  virtual void btnResetClick();
  QLineEdit* edtExp;
  QPushButton* btnReset;

protected:
  float* avg_ = nullptr;
  int32_t* count_ = nullptr;
  QHBoxLayout* row_;
};

// The same for a field of the block that the statistic learns, with "Задать " to apply it.
class TUluParamTuneFrame : public TUluParamShowFrame {
  Q_OBJECT
public:
  explicit TUluParamTuneFrame(pel::UiServices& ui, QWidget* parent = nullptr);
  // field 0: no field (no value shown, nothing to apply).
  void Bind(kolt::TFB* fb, kolt::TFB* work, float* average, int32_t* count, int field);
  void Refresh() override;
  void btnSetClick();
  void btnResetClick() override;
  // Stores the edit into the working copy's field; a text that is no integer raises the conversion error.
  void Commit();
  int32_t Pending() const;
  QLineEdit* edtVal;
  QPushButton* btnSet;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  pel::UiServices& ui_;
  kolt::TFB* fb_ = nullptr;
  kolt::TFB* work_ = nullptr;
  int field_ = 0;
  int type_ = 0;
  int64_t shown_ = INT64_MIN;
};

class TIVCProps : public TULUProps {
  Q_OBJECT
public:
  explicit TIVCProps(pel::UiServices& ui, QWidget* parent = nullptr);
  void TuningsShow(QObject* sender) override;
  void TuningsHide(QObject* sender) override;
  void StatusShow(QObject* sender) override;
  void SimulateShow(QObject* sender) override;
  void SimulateHide(QObject* sender) override;
  void SimTimerTimer() override;
  std::vector<RxSlider::Mark> SliderMarks() override;
  void ApplyClick() override;
  // The positioning tests' step, run by the refresh timers.
  void TestStep();
  void TuningsRefresh();
  void StatusRefresh();
  void btnTestTMClick();
  void btnTestSWClick();
  void btnTest10Click();
  void btnStopClick();
  void edSPChange();

  blocks::TIVC* Valve() const;
  valve::TestSequencer tests;
  kolt::TTickTimer testTimer = 0;
  QPushButton *btnTestTM, *btnTestSW, *btnTest10, *btnStop;
  QTabWidget* TunePages;
  QLineEdit *edtDB, *edtPrec, *edtTMB, *edtFBMin, *edtFBMax, *edtPause;
  QCheckBox *cbAutoCorrect, *cbAutoBaseSt;
  QComboBox* cbLockMode;
  QGroupBox* gbPause;
  TUluParamTuneFrame *tuneTM, *tuneFB0, *tuneFB100, *tuneSW, *tuneGap;
  QLineEdit* edK[6];
  QLabel* lblK[6];
  QGroupBox* gbK[6];
  QLabel *pnSP, *pnPos, *pnTLS, *pnPulseLen, *pnTarget;
  QLabel *lblAMS0, *lblAMS1, *lblFB, *lblTargetFB;
  TTrustRefFrame *trAMS0, *trAMS1, *trFB;
  QLineEdit* edSP;
  QPushButton* btnSP;
  TUluParamShowFrame *showCorr, *showRereg;

protected:
  ulu::Range SliderRange() override;

private:
  enum class Refresh { None, Tunings, Status, Simulate } refresh_ = Refresh::None;
  double lastSP_ = -1e9;
  void StartTest(int t);
};

class TIvcImitProps : public TFbProps {
  Q_OBJECT
public:
  explicit TIvcImitProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TIvcImitProps() override;
  void TuningsShow(QObject* sender) override;
  void TuningsHide(QObject* sender) override;
  void SimulateShow(QObject* sender) override;
  void SimulateHide(QObject* sender) override;
  void SimTimerTimer();
  void cbModeChange(int list);
  void RxSliderChanged();
  void RxSliderMouseDown(int x);
  void RxSliderDblClick();
  std::vector<RxSlider::Mark> SliderMarks();

  struct EditRow {
    QLineEdit* edit;
    QLabel* label;
    int field;
    valve::Kind kind;
  };
  blocks::TIvcI* Imit() const;
  std::vector<EditRow> edits;
  QComboBox* cbOutTyp;
  QLineEdit *edtFBMin, *edtFBMax;
  RxSlider* rxSlider;
  std::vector<QComboBox*> modes;  // fields 47-61
  QLabel* lblFB;
  QLabel* pnFBProc;
  TTrustRefFrame *trClose, *trOpen, *trQuick;
  std::vector<std::pair<QLabel*, int>> inputs;   // label, reference (1-3)
  std::vector<std::pair<QLabel*, int>> outputs;  // label, output index
  QTimer SimTimer;
  bool dragging = false;
  int pressTicks = -1;
  bool executesHere = false;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  QLineEdit* Edit(const char* name);
  // Runs a handler, reporting what it raises with the handler's name.
  template <class F>
  void Report(const char* name, F f);
  std::vector<int> lastShown_;
};

}  // namespace forms
