/*
 * A font dialog that edits the name, size, four style flags and colour of a TFontDesc. Fields the
 * dialog does not edit are carried over from the font it was opened with. Every change of face,
 * size, style or colour redraws a sample label through UpdateSample. Apply hands the current font
 * to a callback without closing, while OK and Cancel end the dialog. Colours are kept as integers
 * with red in the lowest byte, and are converted to and from QColor only at the edges.
 */
#include "ui/pel/view/fontform.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pel {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
// For example, 0x0000FF gives pure red, because red sits in the lowest byte.
QColor FromBgr(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The inverse of FromBgr; alpha is dropped.
uint32_t ToBgr(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
         (static_cast<uint32_t>(c.blue()) << 16);
}
}  // namespace

QFont ToQFont(const TFontDesc& f) {
  QFont q(Q(f.name));
  // A size of zero or less shows at 10 points.
  q.setPointSize(f.size > 0 ? f.size : 10);
  q.setBold(f.styles & fsBold);
  q.setItalic(f.styles & fsItalic);
  q.setUnderline(f.styles & fsUnderline);
  q.setStrikeOut(f.styles & fsStrikeOut);
  // Only a fixed pitch is forced; any other pitch leaves the font's default.
  if (f.pitch == fpFixed) q.setFixedPitch(true);
  return q;
}

TFontDesc FromQFont(const QFont& q, uint32_t color, int charset) {
  TFontDesc f;
  f.name = q.family().toUtf8().toStdString();
  // pointSize is -1 for pixel-sized fonts, and those are stored as 10 points.
  f.size = q.pointSize() > 0 ? q.pointSize() : 10;
  f.styles = (q.bold() ? fsBold : 0) | (q.italic() ? fsItalic : 0) | (q.underline() ? fsUnderline : 0) |
             (q.strikeOut() ? fsStrikeOut : 0);
  f.pitch = q.fixedPitch() ? fpFixed : fpDefault;
  f.color = color;
  f.charset = charset;
  return f;
}

FontForm::FontForm(const TFontDesc& font, std::function<void(const TFontDesc&)> onApply, QWidget* parent)
    : QDialog(parent), base_(font), colorValue_(font.color), onApply_(std::move(onApply)) {
  setWindowTitle(QStringLiteral("Шрифт"));
  setObjectName(QStringLiteral("TPelFontDialog"));
  auto* grid = new QGridLayout;
  face_ = new QFontComboBox;
  face_->setObjectName(QStringLiteral("cmbFace"));
  face_->setCurrentFont(ToQFont(font));
  size_ = new QSpinBox;
  size_->setObjectName(QStringLiteral("spnSize"));
  // A font size outside 4..96 is clamped by the spin box, so 0 opens as 4.
  size_->setRange(4, 96);
  size_->setValue(font.size);
  auto* faceLabel = new QLabel(QStringLiteral("&Шрифт:"));
  faceLabel->setBuddy(face_);
  auto* sizeLabel = new QLabel(QStringLiteral("&Размер:"));
  sizeLabel->setBuddy(size_);
  grid->addWidget(faceLabel, 0, 0);
  grid->addWidget(face_, 0, 1);
  grid->addWidget(sizeLabel, 1, 0);
  grid->addWidget(size_, 1, 1, Qt::AlignLeft);
  auto* box = new QGroupBox(QStringLiteral("Начертание"));
  auto* boxLayout = new QGridLayout(box);
  const char* names[4] = {"&Жирный", "&Курсив", "&Подчеркнутый", "&Зачеркнутый"};
  const int bits[4] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};
  for (int i = 0; i < 4; ++i) {
    styles_[i] = new QCheckBox(QString::fromUtf8(names[i]));
    styles_[i]->setChecked(font.styles & bits[i]);
    // Lays the four boxes out two per row.
    boxLayout->addWidget(styles_[i], i / 2, i % 2);
    // Connected after setChecked, and the face and size signals only after sample_ exists, so no
    // signal reaches UpdateSample before every widget is built.
    connect(styles_[i], &QCheckBox::toggled, this, [this] { UpdateSample(); });
  }
  color_ = new QPushButton(QStringLiteral("&Цвет..."));
  color_->setAutoDefault(false);
  connect(color_, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(FromBgr(colorValue_), this, QStringLiteral("Цвет"));
    // A cancelled colour dialog returns an invalid colour, so the old colour stays.
    if (c.isValid()) colorValue_ = ToBgr(c);
    UpdateSample();
  });
  sample_ = new QLabel(QStringLiteral("АаБбВв AaBbYyZz 0123"));
  sample_->setObjectName(QStringLiteral("lblSample"));
  sample_->setFrameShape(QFrame::StyledPanel);
  sample_->setAlignment(Qt::AlignCenter);
  sample_->setMinimumHeight(48);
  connect(face_, &QFontComboBox::currentFontChanged, this, [this] { UpdateSample(); });
  connect(size_, qOverload<int>(&QSpinBox::valueChanged), this, [this] { UpdateSample(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("OK"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Отмена"));
  apply_ = new QPushButton(QStringLiteral("&Применить"));
  for (QPushButton* b : {ok_, cancel_, apply_}) buttons->addWidget(b);
  cancel_->setAutoDefault(false);
  apply_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (onApply_) onApply_(Font());
  });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(box);
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(color_);
  colorRow->addStretch(1);
  layout->addLayout(colorRow);
  layout->addWidget(sample_);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  UpdateSample();
}

TFontDesc FontForm::Font() const {
  // Starts from base_ so that name, size, styles and colour are the only fields taken from the
  // widgets.
  TFontDesc f = base_;
  f.name = face_->currentFont().family().toUtf8().toStdString();
  f.size = size_->value();
  const int bits[4] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};
  f.styles = 0;
  for (int i = 0; i < 4; ++i)
    if (styles_[i]->isChecked()) f.styles |= bits[i];
  f.color = colorValue_;
  return f;
}

void FontForm::UpdateSample() {
  // The colour goes through the palette, since QFont carries no colour.
  sample_->setFont(ToQFont(Font()));
  QPalette p = sample_->palette();
  p.setColor(QPalette::WindowText, FromBgr(colorValue_));
  sample_->setPalette(p);
}

}  // namespace pel
