// The font dialog of the shared grid font: face, size, styles and colour, with OK, Cancel and Apply.
#pragma once

#include <QDialog>
#include <QFont>
#include <functional>

#include "ui/pel/gridfont.h"

class QCheckBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace pel {

// Sizes of zero or less become 10 points.
QFont ToQFont(const TFontDesc& f);
// color and charset are passed through unchanged; a pixel-sized font reads as 10 points.
TFontDesc FromQFont(const QFont& f, uint32_t color, int charset);

class FontForm : public QDialog {
public:
  // onApply is called with the current font each time Apply is pressed; it may be empty.
  FontForm(const TFontDesc& font, std::function<void(const TFontDesc&)> onApply, QWidget* parent = nullptr);
  TFontDesc Font() const;
  QFontComboBox* Face() const { return face_; }
  QSpinBox* Size() const { return size_; }
  // i runs from 0 to 3, in the order bold, italic, underline, strike-out.
  QCheckBox* Style(int i) const { return styles_[i]; }
  QPushButton* ColorButton() const { return color_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* ApplyButton() const { return apply_; }

private:
  void UpdateSample();
  TFontDesc base_;
  // Red in the lowest byte, then green, then blue.
  uint32_t colorValue_;
  std::function<void(const TFontDesc&)> onApply_;
  QFontComboBox* face_;
  QSpinBox* size_;
  QCheckBox* styles_[4];
  QPushButton* color_;
  QLabel* sample_;
  QPushButton *ok_, *cancel_, *apply_;
};

}  // namespace pel
