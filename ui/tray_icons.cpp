/*
 * Draws the program's tray icon in code at six sizes: an envelope with a shield over it, and for
 * the alert picture an orange dot in the top corner.
 */
#include "ui/tray_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cstring>

namespace {

QPixmap draw(int size, bool alert)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing uses a 32 by 32 grid scaled to the pixmap; at size 16 the scale is 0.5, so the
    // envelope's 22-unit width becomes 11 pixels.
    const qreal s = size / 32.0;
    p.scale(s, s);
    // An envelope behind a shield: mail that is looked after.
    p.setPen(QPen(QColor(30, 60, 140), 1.6));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(QRectF(2, 7, 22, 16));
    p.drawLine(QPointF(2, 7), QPointF(13, 16));
    p.drawLine(QPointF(24, 7), QPointF(13, 16));
    QPainterPath shield;
    shield.moveTo(23, 12);
    shield.lineTo(30, 14);
    shield.lineTo(30, 21);
    shield.quadTo(30, 27, 23, 30);
    shield.quadTo(16, 27, 16, 21);
    shield.lineTo(16, 14);
    shield.closeSubpath();
    p.setPen(QPen(QColor(20, 90, 40), 1.4));
    p.setBrush(QColor(60, 170, 80));
    p.drawPath(shield);
    if (alert) {
        p.setPen(QPen(QColor(150, 40, 0), 1.2));
        p.setBrush(QColor(255, 140, 0));
        p.drawEllipse(QPointF(25, 6), 5.5, 5.5);
    }
    return pm;
}

} // namespace

QIcon ProgramIcon(const char* name)
{
    // Only the exact name "MAINICON2" gets the dot; any other name, "MAINICON1" included, gives
    // the plain picture.
    const bool alert = std::strcmp(name, "MAINICON2") == 0;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(draw(size, alert));
    return icon;
}
