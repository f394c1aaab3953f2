// What every modal window and timer of the block user interface shares: showing a form modally with
// the stay-on-top style of the active window, the test whether a window is on its way out, and the
// window placement kept in the registry.
#pragma once

#include <QDialog>
#include <string>

namespace props {

// Shows the form modally, staying on top exactly when the active window does, and gives it its own
// style back afterwards. Never with the project lock held.
int ShowModalKeepOnTop(QDialog* form);

// Set first thing when a window starts closing or is destroyed.
void MarkControlDestroying(QObject* control);
// Whether the control or any of its parents is being closed or destroyed: timers and change handlers
// do nothing then.
bool IsControlDestroying(const QObject* control);

// A dialog of this library: marks itself on closing and in its destructor.
class TPropsForm : public QDialog {
public:
  explicit TPropsForm(QWidget* parent = nullptr) : QDialog(parent) {}
  ~TPropsForm() override;

protected:
  void closeEvent(QCloseEvent* e) override;
};

// Position and size of a window under "Software\Harnit\QV\QVPrj" in the current user's registry,
// section `section`.
void RestorePlacement(QWidget* w, const std::string& section);
void SavePlacement(const QWidget* w, const std::string& section);

}  // namespace props
