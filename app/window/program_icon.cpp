// program_icon: the program's icon, drawn on a 32 x 32 grid and scaled to each size, so that every
// size is the same vector picture rendered with antialiasing.
#include "app/window/program_icon.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>

QImage program_icon_image(int size) {
  QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter paint(&picture);
  paint.setRenderHint(QPainter::Antialiasing);
  paint.scale(size / 32.0, size / 32.0);
  QPainterPath page;
  page.moveTo(6, 2);
  page.lineTo(20, 2);
  page.lineTo(27, 9);
  page.lineTo(27, 30);
  page.lineTo(6, 30);
  page.closeSubpath();
  paint.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
  paint.setBrush(Qt::white);
  paint.drawPath(page);
  paint.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.5));
  for (int y = 10; y <= 18; y += 4) paint.drawLine(QPointF(10, y), QPointF(20, y));
  paint.setPen(QPen(QColor(0x00, 0x90, 0x20), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  paint.drawPolyline(QPolygonF({QPointF(10, 22), QPointF(15, 27), QPointF(26, 14)}));
  paint.end();
  return picture;
}

QIcon program_icon() {
  QIcon icon;
  for (const int size : program_icon_sizes) icon.addPixmap(QPixmap::fromImage(program_icon_image(size)));
  return icon;
}
