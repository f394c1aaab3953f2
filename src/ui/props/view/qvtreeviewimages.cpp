#include "ui/props/view/qvtreeviewimages.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace props {

namespace {

struct Look {
  QColor fill;
  const char* mark;
  bool round;
};

// A small coloured tile with a letter: enough to tell the kinds of nodes apart at a glance.
QIcon Draw(const Look& look) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(look.fill.darker(160));
  p.setBrush(look.fill);
  if (look.round)
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  else
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
  QFont f = p.font();
  f.setPixelSize(10);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromUtf8(look.mark));
  return QIcon(pm);
}

}  // namespace

const QIcon& TreeImage(int index) {
  static const std::array<QIcon, kTreeImageCount> images = [] {
    const Look looks[kTreeImageCount] = {
        {QColor(160, 160, 160), "", true},    // 0 none
        {QColor(40, 150, 60), "L", true},     // 1 Boolean
        {QColor(60, 110, 190), "B", true},    // 2 byte
        {QColor(60, 110, 190), "W", true},    // 3 word
        {QColor(60, 110, 190), "S", true},    // 4 smallint
        {QColor(60, 110, 190), "I", true},    // 5 integer
        {QColor(190, 110, 40), "R", true},    // 6 single
        {QColor(140, 70, 160), "T", true},    // 7 string
        {QColor(170, 60, 60), "F", true},     // 8 block reference
        {QColor(70, 130, 150), "Б", false},   // 9 block
        {QColor(200, 150, 40), "А", false},   // 10 aggregate
        {QColor(90, 90, 110), "К", false},    // 11 controller
        {QColor(150, 150, 150), "…", false},  // 12 group
        {QColor(120, 150, 120), "П", false},  // 13 field group
        {QColor(40, 150, 60), "=", true},     // 14 value name
    };
    std::array<QIcon, kTreeImageCount> a;
    for (int i = 0; i < kTreeImageCount; ++i) a[size_t(i)] = Draw(looks[i]);
    return a;
  }();
  static const QIcon none;
  return index >= 0 && index < kTreeImageCount ? images[size_t(index)] : none;
}

}  // namespace props
