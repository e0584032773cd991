// The speed buttons' pictures, drawn in code so that the program carries no image files.
#include "app/window/button_pictures.h"

#include <QPainter>

namespace {

// Draws small icons pixel by pixel on a transparent ground, later shapes covering earlier ones, so
// the order of the paint calls matters. The fill here is needed because a new QPixmap starts with
// undefined content.
QPixmap transparent_picture(int size) {
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  return picture;
}

}  // namespace

QPixmap calc_picture(bool enabled) {
  QPixmap picture = transparent_picture(16);
  QPainter paint(&picture);
  const QColor outline = enabled ? QColor(0x40, 0x40, 0x40) : QColor(0x80, 0x80, 0x80);
  const QColor body = enabled ? QColor(0xc0, 0xc0, 0xc0) : QColor(0xe0, 0xe0, 0xe0);
  const QColor display = enabled ? QColor(0x00, 0x80, 0x00) : QColor(0xa0, 0xa0, 0xa0);
  const QColor keys = enabled ? QColor(0x00, 0x00, 0x80) : QColor(0x80, 0x80, 0x80);
  const QColor enter = enabled ? QColor(0x80, 0x00, 0x00) : QColor(0x80, 0x80, 0x80);
  // Each rectangle lies one pixel inside the one before, which leaves a one-pixel border around
  // body and display.
  paint.fillRect(2, 0, 12, 16, outline);
  paint.fillRect(3, 1, 10, 14, body);
  paint.fillRect(4, 2, 8, 4, outline);
  paint.fillRect(5, 3, 6, 2, display);
  // Keys are 2 pixels wide at a pitch of 3, leaving gaps of one. The last starts at 4 + 6 = 10
  // across and 7 + 6 = 13 down, and ends inside the body.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      paint.fillRect(4 + 3 * column, 7 + 3 * row, 2, 2, row == 2 && column == 2 ? enter : keys);
  return picture;
}

// A written page struck through in red.
QPixmap clear_picture() {
  QPixmap picture = transparent_picture(16);
  QPainter paint(&picture);
  paint.fillRect(2, 1, 11, 14, QColor(0x40, 0x40, 0x40));
  paint.fillRect(3, 2, 9, 12, Qt::white);
  for (int y = 4; y <= 12; y += 2) paint.fillRect(4, y, 7, 1, QColor(0x80, 0x80, 0x80));
  // Switched on only now: the slanted strokes need smoothing, the rectangles do not.
  paint.setRenderHint(QPainter::Antialiasing);
  paint.setPen(QPen(QColor(0xd0, 0x00, 0x00), 2, Qt::SolidLine, Qt::RoundCap));
  paint.drawLine(QPointF(5, 5), QPointF(14, 14));
  paint.drawLine(QPointF(14, 5), QPointF(5, 14));
  return picture;
}

// A white "i" on a blue disc.
QPixmap info_picture() {
  QPixmap picture = transparent_picture(20);
  QPainter paint(&picture);
  paint.setRenderHint(QPainter::Antialiasing);
  paint.setPen(QPen(QColor(0x00, 0x00, 0x80), 1));
  paint.setBrush(QColor(0x20, 0x60, 0xd0));
  // The half-pixel offset puts the 1-pixel pen on whole pixels: its left edge covers 1 to 2, its
  // right edge 18 to 19.
  paint.drawEllipse(QRectF(1.5, 1.5, 17, 17));
  // With the outline pen still set, the dot and stem would get dark blue edges.
  paint.setPen(Qt::NoPen);
  paint.setBrush(Qt::white);
  // Dot and stem start at 8.5 and are 3 wide, so both centre on 10, the disc's middle.
  paint.drawEllipse(QRectF(8.5, 4, 3, 3));
  paint.drawRect(QRectF(8.5, 8.5, 3, 7));
  return picture;
}
