// The time-scale dialog "Ход времени": a logarithmic slider from 0.01 to 100 that proposes a factor
// for the block system's simulated clock, beside the factor now set and both clocks.
#pragma once

#include "ui/props/view/qvformutil.h"

class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace props {

class TTimeScaleForm : public TPropsForm {
public:
  explicit TTimeScaleForm(QWidget* parent = nullptr);
  ~TTimeScaleForm() override;

  QLabel *lblSlow, *lblNormal, *lblFast;
  QSlider* TrackBar;
  QFrame* Bevel;
  QLabel *lblCurrent, *lblCurStatus, *lblTrueNow;
  QLabel *lblSystem, *lblStatus, *lblNowStr;
  QPushButton *btnOK, *btnCancel, *btnApply, *btnReset;
  QTimer* Timer;

  // The factor the slider proposes now.
  double ProposedScale() const;
  void TimerTimer();
  void btnApplyClick();
  void btnResetClick();

private:
  float current_ = -1.0f;   // the factor now set, as last shown
  float proposed_ = -1.0f;  // the proposal, as last shown
};

// Shows the dialog; OK applies the proposed factor.
void ShowTimeScaleForm();
// Sets the kernel's time scale under the project lock (0 or less: real time).
void ApplyTimeScale(double factor);

}  // namespace props
