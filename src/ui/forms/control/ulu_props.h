// The detail windows of the ULU family: the compact and the text state frames, the common ULU form
// with its settings, state and travel simulator pages, and the member forms (calculator, motor, gate
// valve, switch-over, motors with a starter).
#pragma once

#include <QGroupBox>
#include <QSlider>
#include <QTimer>
#include <functional>
#include <vector>

#include "kolt/time/qvtimer.h"
#include "ui/forms/control/ulu_rules.h"
#include "ui/forms/fbprops.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QMenu;

namespace forms {

class TTrustRefFrame;
class TDCVForm;

// A slider that paints labelled marks under its track (red while their flag is set).
class RxSlider : public QSlider {
  Q_OBJECT
public:
  struct Mark {
    int pos;
    QString text;
    bool red;
  };
  explicit RxSlider(QWidget* parent = nullptr);
  void SetMarks(std::vector<Mark> marks);
  const std::vector<Mark>& Marks() const { return marks_; }
  // The slider value under a point of the widget.
  int ValueAt(int x) const;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  std::vector<Mark> marks_;
};

// The compact state of a ULU: symbol panels of its state, output command, directive and automatic
// directive, and its mode text.
class TUluStateFrame : public QWidget {
  Q_OBJECT
public:
  explicit TUluStateFrame(QWidget* parent = nullptr);
  void Bind(kolt::TFB* fb);
  void Refresh();
  QGroupBox* State() const { return gbState; }
  QLabel *pnMode, *pnGo, *pnSetDo, *pnDir, *pnADir;

private:
  kolt::TFB* fb_ = nullptr;
  QGroupBox* gbState;
  int tags_[5] = {-1, -1, -1, -1, -1};
};

// The same state in words, with the block's alarm text.
class TUluHumanStateFrame : public QWidget {
  Q_OBJECT
public:
  explicit TUluHumanStateFrame(QWidget* parent = nullptr);
  void Bind(kolt::TFB* fb);
  void Refresh();
  kolt::TFB* Block() const { return fb_; }
  QGroupBox* State() const { return gbState; }
  void SetSetDoVisible(bool on);
  const ulu::HumanTexts& Texts() const { return texts_; }
  QLabel *pnMode, *pnGo, *pnSetDo, *pnDir, *pnADir;
  QPlainTextEdit* mmAlarms;
  // Shown in pnGo instead of the state text while set (the switch-over's swap phase).
  QString goOverride;

private:
  kolt::TFB* fb_ = nullptr;
  QGroupBox* gbState;
  QFormLayout* form_;
  ulu::HumanTexts texts_;
};

class TULUProps : public TFbProps {
  Q_OBJECT
public:
  explicit TULUProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TULUProps() override;

  void StatusShow(QObject* sender) override;
  void TuningsShow(QObject* sender) override;
  void TuningsHide(QObject* sender) override;
  void SimulateShow(QObject* sender) override;
  void SimulateHide(QObject* sender) override;
  void cbOutTypChange();
  void cbSimClick();
  void RxSliderChange();
  void RxSliderChanged();
  // One tick of the simulator page; member forms extend it.
  virtual void SimTimerTimer();
  // The slider's marks; member forms give their own.
  virtual std::vector<RxSlider::Mark> SliderMarks();

  QComboBox *cbBaseSt, *cbILP, *cbOutTyp, *cbBaseMode;
  QLineEdit *edtImpulse, *edtCTm;
  QLabel* lblImpulse;
  TUluHumanStateFrame* HumanStateFrame;
  QCheckBox* cbSim;
  QToolButton* btnStupid;
  RxSlider* rxSlider;
  QLabel *lblS0, *lblS1, *lblLS, *lblAL, *lblRS;
  TTrustRefFrame *trS0, *trS1, *trLS, *trAL, *trRS;
  QPlainTextEdit* mmState;
  QLabel *lblCurCTm, *lblAvgCTm;
  QGroupBox *gbCurCTm, *gbAvgCTm;
  TUluStateFrame* StateFrame;
  QTimer SimTimer;
  int brake = 1;
  bool dragging = false;
  ulu::SwitchStats stats;

protected:
  struct FieldBind {
    QWidget* w;
    int field;
    enum Kind { Int, Check, Hours } kind;
  };
  QLineEdit* AddEdit(const char* name, const char* caption, int field, FieldBind::Kind kind = FieldBind::Int);
  QCheckBox* AddCheck(const char* name, const char* caption, int field);
  // An On/Off label with its trust frame on the simulator page.
  QLabel* AddOnOff(const char* name, const char* caption, TTrustRefFrame*& trust);
  // Writes a label "On" (red) or "Off" on change; visible as the reference allows.
  void ShowOnOff(QLabel* label, int ref, int value);
  // The slider's range on the simulator page.
  virtual ulu::Range SliderRange();
  // Whether the simulator's On/Off label of reference r shows a value.
  bool RefShown(int r);
  bool ExecutesHere();
  // Adds a value to the simulator page's right column.
  QFormLayout* simInfo_ = nullptr;
  QFormLayout* config_ = nullptr;
  QWidget* simOnOff_ = nullptr;
  std::vector<FieldBind> binds_;
  std::vector<std::pair<QLabel*, int>> onOff_;  // label, last value shown (-1 none)
  kolt::TTickTimer mirror_ = 0;
  bool mirrorRunning_ = false;
};

class TCalcUluProps : public TULUProps {
  Q_OBJECT
public:
  explicit TCalcUluProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TCalcUluProps() override;
  void CommitPages() override;
  void tsCalcHide();
  TDCVForm* Calc() const { return dcv_; }
  QWidget* tsCalc;

private:
  TDCVForm* dcv_ = nullptr;
  bool checking_ = false;
  friend class TCalcUluPropsCheck;
};

class TMotorProps : public TULUProps {
  Q_OBJECT
public:
  explicit TMotorProps(pel::UiServices& ui, QWidget* parent = nullptr);
  QCheckBox* chkAutoBaseSt;
};

class TVLV2Props : public TULUProps {
  Q_OBJECT
public:
  explicit TVLV2Props(pel::UiServices& ui, QWidget* parent = nullptr);
  void SimulateShow(QObject* sender) override;
  void SimTimerTimer() override;
  std::vector<RxSlider::Mark> SliderMarks() override;
  QLineEdit *edtTMB, *edtToff, *edtEnaRclk0;
  QCheckBox *chkEna1KB, *chkAutoBaseSt;
  QLabel *lblWS0, *lblWS1, *lblCurTOff, *lblAvgTOff;
  TTrustRefFrame *trWS0, *trWS1;
  ulu::SwitchStats toffStats;

protected:
  ulu::Range SliderRange() override;
};

class TABPProps : public TULUProps {
  Q_OBJECT
public:
  explicit TABPProps(pel::UiServices& ui, QWidget* parent = nullptr);
  void StatusShow(QObject* sender) override;
  void StatusTimer();
  // The pop-up of a bound ULU's commands; beeps when none is bound.
  void LUMenuPopup(int which);
  QCheckBox *chkPriorLU, *chkOnOffSeq;
  QLineEdit *edtTCircle, *edtPriPrcnt, *edtRegTime, *edtTPair;
  TUluHumanStateFrame *Ulu1HumanStateFrame, *Ulu2HumanStateFrame;
  QMenu *LU1Menu, *LU2Menu;
  QTimer StatusTimerT;
};

class TMtr2Props : public TULUProps {
  Q_OBJECT
public:
  explicit TMtr2Props(pel::UiServices& ui, bool three = false, QWidget* parent = nullptr);
  void SimulateShow(QObject* sender) override;
  void SimTimerTimer() override;
  std::vector<RxSlider::Mark> SliderMarks() override;
  QLineEdit* edtTAct;
  QCheckBox* chkOneFromTwo = nullptr;
  QLabel *lblCurTAct, *lblAvgTAct, *lblS2 = nullptr;
  TTrustRefFrame* trS2 = nullptr;
  ulu::SwitchStats tactStats;

protected:
  ulu::Range SliderRange() override;
  bool three_;
};

}  // namespace forms
