// The designer's About box.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace designer {

class TPrjAboutForm : public QDialog {
public:
  explicit TPrjAboutForm(QWidget* parent = nullptr);
  QLabel* Title() const { return title_; }
  QLabel* Version() const { return version_; }
  QPushButton* OkButton() const { return ok_; }
  // Escape closes the box as OK does.
  void reject() override { accept(); }

private:
  QLabel* title_;
  QLabel* version_;
  QPushButton* ok_;
};

// "Версия " + version + " от " + the program file's date (empty when unreadable).
std::string AboutVersionText();

}  // namespace designer
