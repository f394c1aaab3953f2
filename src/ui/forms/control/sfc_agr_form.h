// The SFC manager's form: its start step, interlock step and interlock condition, each shown as text
// and chosen in the block tree (or typed). Only what was chosen or typed is written back on closing.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QPushButton;

namespace blocks {
class TFBSFCBlk;
}
namespace kolt {
class TDevice;
struct TRefInfo;
}  // namespace kolt
namespace pel {
class UiServices;
}

namespace forms {

extern const char* const kSfcStepOtherAgrText;
extern const char* const kRefNotFoundText;  // "%s": the text

// The three references without a window: 1 the start step, 2 the interlock step, 3 the condition.
class TSfcAgrRefs {
public:
  TSfcAgrRefs(blocks::TFBSFCBlk* fb, kolt::TDevice* dev);

  // The text the edit shows for reference n.
  std::string Text(int n) const;
  // A reference chosen in the tree: a step outside the block's aggregate is refused (the message).
  std::string Pick(int n, uint32_t ref);
  // The edit's text as the user left it.
  void SetText(int n, const std::string& text);
  // Turns edited texts into references; on the first that fails, its message and nothing is written.
  // Otherwise the changed references are written and the block's references resolved.
  std::string Apply();
  // Whether reference n was chosen or typed since the form opened.
  bool Edited(int n) const { return picked_[n].has_value() || typed_[n].has_value(); }

private:
  blocks::TFBSFCBlk* fb_;
  kolt::TDevice* dev_;
  std::string shown_[4];
  std::optional<uint32_t> picked_[4];
  std::optional<std::string> typed_[4];
};

class TSFCAgrForm : public QDialog {
  Q_OBJECT
public:
  // For kolt::DetailFB (an SFC manager) in kolt::DetailDevice.
  explicit TSFCAgrForm(pel::UiServices& ui, QWidget* parent = nullptr);

  TSfcAgrRefs& Refs() { return refs_; }
  QComboBox* Edit(int n) const { return edits_[n]; }
  QPushButton* Button(int n) const { return buttons_[n]; }
  std::function<bool(uint32_t& ref, const kolt::TRefInfo& info)> PickRef;
  void StepButtonClick(int n);
  // Closing applies the edits; a refused one keeps the window open.
  void done(int result) override;

private:
  pel::UiServices& ui_;
  blocks::TFBSFCBlk* fb_;
  kolt::TDevice* dev_;
  TSfcAgrRefs refs_;
  QComboBox* edits_[4] = {};
  QPushButton* buttons_[4] = {};
};

}  // namespace forms
