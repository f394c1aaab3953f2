// What the analogue point's and the servo's settings windows share: the block and controller they edit,
// the board behind the block, numeric keys only in the edits, and the settings taken back once when the
// window closes (a bad text keeps it open).
#pragma once

#include <QDialog>

namespace kolt {
class TFB;
class TDevice;
class TFBIOFlt;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace forms {

class TSettingsDialog : public QDialog {
  Q_OBJECT
public:
  // Converts and checks every edit, then stores them all. On a bad text nothing is stored and false is
  // answered (the window stays open).
  virtual bool FormDestroy() = 0;

protected:
  // Edits kolt::DetailFB in kolt::DetailDevice (both asserted).
  TSettingsDialog(pel::UiServices& ui, QWidget* parent);
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  pel::UiServices& ui_;
  kolt::TFB* fb_;
  kolt::TDevice* dev_;
  kolt::TFBIOFlt* board_ = nullptr;

private:
  // Whether FormDestroy has stored the settings (so closing stores them once).
  bool TakeBack();
  bool stored_ = false;
};

}  // namespace forms
