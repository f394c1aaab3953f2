// The program's UiServices over Qt: message boxes, the wait cursor, the clipboard, and the grid's forms.
#pragma once

#include "ui/pel/ui_services.h"

class QWidget;

namespace pel {

class QtUiServices : public UiServices {
public:
  explicit QtUiServices(QWidget* parent = nullptr) : parent_(parent) {}
  int Ask(MsgKind kind, const std::string& text, int buttons) override;
  void ShowExceptionText(const std::string& text) override;
  void BeginWait() override;
  void EndWait() override;
  void SetClipboardText(const std::string& text) override;
  void Beep() override;
  DialogResult RunDialog(DialogState& state) override;

private:
  QWidget* parent_;
};

}  // namespace pel
