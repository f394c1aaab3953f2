// The tech card's detail window: one editable grid of the card's twenty values (oxide bounds, target
// moduli and their deviations), each row naming one field, with the rules of an edit beside it.
#pragma once

#include <memory>
#include <string>

#include "ui/forms/fbprops.h"

namespace pel {
class TTabListGrid;
class TabListGridView;
}  // namespace pel

namespace forms {

struct TechCardRow {
  const char* caption;
  int field;  // the card's field number
};
// The rows in the order the window shows them: each oxide's lower bound then its upper bound, the
// moduli, their deviations.
extern const TechCardRow kTechCardRows[20];

class TTechCardRules {
public:
  // Every character a digit, "-", "E", "e", a backspace or the decimal separator (an empty text too).
  static bool TextPasses(const std::string& text);
  // The text's value as a single; raises the conversion error when it reads as none (an empty text,
  // "1-2", a value beyond a single's range).
  static float Convert(const std::string& text);
  // Writes the row's field of the block itself (not a working copy) through SetFieldValue, so that in
  // the server the edit goes to the controller. False and nothing written when the text fails the
  // character test; the conversion error is raised with nothing written. Takes the project lock.
  static bool Apply(kolt::TFB* fb, int row, const std::string& text);
  // The row's value as "0.000".
  static std::string ValueText(kolt::TFB* fb, int row);
  // Whether the current user may edit the row's field.
  static bool CanEdit(kolt::TFB* fb, int row);
};

class TTechCardProps : public TFbProps {
  Q_OBJECT
public:
  explicit TTechCardProps(pel::UiServices& ui, QWidget* parent = nullptr);
  ~TTechCardProps() override;

  void TuningsShow(QObject* sender) override;
  pel::TTabListGrid& ValuesGrid() const { return *grid_; }
  pel::TabListGridView* ValuesView() const { return view_; }
  // Edits a value cell as the in-place editor does; true when the text was taken.
  bool SetValueText(int row, const std::string& text);

private:
  std::unique_ptr<pel::TTabListGrid> grid_;
  pel::TabListGridView* view_ = nullptr;
};

}  // namespace forms
