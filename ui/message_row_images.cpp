#include "ui/message_row_images.h"

#include "proxy/message_row.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
// Drawn on a 32-pixel grid and scaled for 16-pixel rows.
constexpr int kGrid = 32;

enum Page { HeaderPage, FullPage, FadedPage };

void drawPage(QPainter& p, Page kind)
{
    // A sheet with a folded corner; a header alone shows two lines at the top,
    // a whole message is lined to the bottom, a page gone from the cache is grey.
    const bool faded = kind == FadedPage;
    QPainterPath sheet;
    sheet.moveTo(5, 2);
    sheet.lineTo(20, 2);
    sheet.lineTo(27, 9);
    sheet.lineTo(27, 30);
    sheet.lineTo(5, 30);
    sheet.closeSubpath();
    p.setPen(QPen(faded ? QColor(170, 170, 170) : QColor(80, 80, 80), 1.5));
    p.setBrush(faded ? QColor(235, 235, 235) : (kind == FullPage ? QColor(225, 238, 255) : Qt::white));
    p.drawPath(sheet);
    p.drawLine(QPointF(20, 2), QPointF(20, 9));
    p.drawLine(QPointF(20, 9), QPointF(27, 9));
    const QColor ink = faded ? QColor(190, 190, 190) : QColor(40, 90, 170);
    p.setPen(QPen(ink, 2));
    p.drawLine(8, 7, 17, 7);
    p.drawLine(8, 11, 17, 11);
    if (kind == FullPage) {
        p.setPen(QPen(QColor(110, 110, 110), 1.5));
        for (int y = 16; y <= 27; y += 4)
            p.drawLine(8, y, 24, y);
    }
}

void drawCheck(QPainter& p)
{
    // Delivered to the mail client: a green tick at the lower right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 150, 50));
    p.drawEllipse(QRectF(17, 17, 14, 14));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QList<QPointF>{{20.5, 24}, {23, 27}, {28, 20.5}});
}

void drawCross(QPainter& p)
{
    // Deleted on the remote server: a red cross at the lower left.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(QRectF(1, 17, 14, 14));
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.8, 20.8), QPointF(11.2, 27.2));
    p.drawLine(QPointF(11.2, 20.8), QPointF(4.8, 27.2));
}

void drawAccount(QPainter& p)
{
    // An account or server: a blue envelope.
    p.setPen(QPen(QColor(30, 60, 140), 1.5));
    p.setBrush(QColor(120, 150, 230));
    p.drawRect(QRectF(2, 7, 28, 19));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2));
    p.drawPolyline(QList<QPointF>{{3, 8}, {16, 18}, {29, 8}});
}

void drawUserFolder(QPainter& p)
{
    // A user folder of the cache: a yellow folder.
    p.setPen(QPen(QColor(150, 110, 20), 1.5));
    p.setBrush(QColor(245, 200, 70));
    QPainterPath folder;
    folder.moveTo(2, 6);
    folder.lineTo(12, 6);
    folder.lineTo(15, 9);
    folder.lineTo(30, 9);
    folder.lineTo(30, 27);
    folder.lineTo(2, 27);
    folder.closeSubpath();
    p.drawPath(folder);
    p.drawLine(QPointF(2, 12), QPointF(30, 12));
}

QIcon paint(int image)
{
    QPixmap pixmap(kGrid, kGrid);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case imgHeaderOnly: drawPage(p, HeaderPage); break;
    case imgMessageCached: drawPage(p, FullPage); break;
    case imgDelivered: drawPage(p, HeaderPage); drawCheck(p); break;
    case imgDeliveredCached: drawPage(p, FullPage); drawCheck(p); break;
    case imgDeletedOnServer: drawPage(p, HeaderPage); drawCross(p); break;
    case imgDeletedMessageCached: drawPage(p, FullPage); drawCross(p); break;
    case imgDeletedErased: drawPage(p, FadedPage); drawCross(p); break;
    case imgDeletedDelivered: drawPage(p, FadedPage); drawCross(p); drawCheck(p); break;
    case imgUserFolder: drawUserFolder(p); break;
    case imgAccount: drawAccount(p); break;
    default: break;
    }
    p.end();
    QIcon icon;
    icon.addPixmap(pixmap);
    icon.addPixmap(pixmap.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return icon;
}
} // namespace

QList<QIcon> MakeRowImages()
{
    QList<QIcon> images;
    for (int i = 0; i < kRowImageCount; ++i)
        images.append(paint(i));
    return images;
}
