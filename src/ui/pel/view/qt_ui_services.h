// The program's UiServices over Qt: message boxes, the wait cursor, the clipboard, and the grid's forms.
#pragma once

#include "ui/pel/ui_services.h"

class QWidget;

namespace pel {

// Shows each question, form, and file or font choice modally over parent_. Those methods first
// assert that the project lock is not held, because a modal event loop would stall the scan.
class QtUiServices : public UiServices {
public:
  explicit QtUiServices(QWidget* parent = nullptr) : parent_(parent) {}
  int Ask(MsgKind kind, const std::string& text, int buttons) override;
  int Ask(MsgKind kind, const std::string& text, int buttons, const AskOptions& options) override;
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& text) override;
  void ShowExceptionText(const std::string& text) override;
  void BeginWait() override;
  void EndWait() override;
  void SetClipboardText(const std::string& text) override;
  void Beep() override;
  // Builds the form MakePelForm gives for the state's form name and returns its result; the edited
  // values stay in the state.
  DialogResult RunDialog(DialogState& state) override;
  FileChoice ChooseFile(FileDialogKind kind, const std::string& title, const std::vector<FileFilter>& filters,
                        const std::string& defaultExt, const std::string& folder,
                        const std::string& fileName = {}) override;
  bool ChooseFont(TFontDesc& font, const std::function<void(const TFontDesc&)>& onApply) override;
  void OpenDocument(const std::string& path) override;
  std::string GetClipboardText() override;

private:
  // The parent of every box and form shown; it may be null.
  QWidget* parent_;
};

}  // namespace pel
