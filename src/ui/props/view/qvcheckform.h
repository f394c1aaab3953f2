// The check results window: the findings of a project or block check, or any ready-made text, in a
// read-only text with "Закрыть", "Сохранить в файл..." and "Скопировать в clipboard".
#pragma once

#include <string>
#include <vector>

#include "ui/props/view/qvformutil.h"

class QPlainTextEdit;
class QPushButton;

namespace kolt {
class TFB;
}

namespace pel {
class UiServices;
}

namespace props {

class TCheckForm : public TPropsForm {
public:
  TCheckForm(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TCheckForm() override;

  void SetLines(const std::vector<std::string>& lines);
  void SetText(const std::string& text);
  std::vector<std::string> Lines() const;

  QPlainTextEdit* Memo() const { return memo_; }
  QPushButton* CloseButton() const { return btnClose_; }
  QPushButton* SaveButton() const { return btnSave_; }
  QPushButton* CopyButton() const { return btnCopy_; }

  void SaveClicked();
  void CopyClicked();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  pel::UiServices& ui_;
  QPlainTextEdit* memo_;
  QPushButton *btnClose_, *btnSave_, *btnCopy_;
};

// Checks the block (or the project when fb is null) under the wait cursor, and shows the findings when
// alwaysShow is set or something was found; true when nothing was found.
bool RunCheckAndShow(pel::UiServices& ui, kolt::TFB* fb, bool alwaysShow);
void ShowCheckResults(pel::UiServices& ui, const std::vector<std::string>& lines, kolt::TFB* fb);
void ShowCheckText(pel::UiServices& ui, const std::string& text);

}  // namespace props
