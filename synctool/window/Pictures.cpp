/*
 * Draws every picture of the wizard window and its pop-up with QPainter while the program runs, so
 * no image is loaded. ImageListPicture builds 16 x 16 transparent icons from three small helpers:
 * a figure, a badge and an arrow. The index's parity picks the colour and the badge. The strips,
 * banner and backgrounds take their size from the caller, so each one exactly fills the label that
 * shows it. The close button has a fixed 17 x 13 size.
 */
#include "synctool/window/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "synctool/core/WizardController.h"

namespace vl::sync {

namespace {

const QColor kNew(46, 160, 67);    // found in the source only
const QColor kKnown(38, 99, 190);  // the server knows it

// A QPixmap made from a size alone has undefined contents, so icons that leave pixels unpainted
// start from a transparent fill. The full-area pictures below paint every pixel and skip this
// step.
QPixmap Blank(QSize size) {
    QPixmap p(size);
    p.fill(Qt::transparent);
    return p;
}

// Draws one figure around `at`, scaled by `scale`. The head is a circle of radius 2.6*scale
// centred 3.5*scale above `at`. The body is two quadratic curves from the bottom corners
// (±4.5*scale, +5*scale) up to a peak at -0.5*scale, closed along the bottom. The outline is the
// fill colour darkened.
void Person(QPainter& p, QPointF at, qreal scale, const QColor& color) {
    p.setBrush(color);
    p.setPen(color.darker(140));
    p.drawEllipse(QPointF(at.x(), at.y() - 3.5 * scale), 2.6 * scale, 2.6 * scale);
    QPainterPath body;
    body.moveTo(at.x() - 4.5 * scale, at.y() + 5 * scale);
    body.quadTo(at.x() - 4.5 * scale, at.y() - 0.5 * scale, at.x(), at.y() - 0.5 * scale);
    body.quadTo(at.x() + 4.5 * scale, at.y() - 0.5 * scale, at.x() + 4.5 * scale,
                at.y() + 5 * scale);
    body.closeSubpath();
    p.drawPath(body);
}

// A small badge at the bottom right: a star for new entries, a disc stack
// for those the server holds.
void Badge(QPainter& p, bool known) {
    // Both badge shapes sit near (13, 12.5), so they overlap the lower right of the 16 x 16 icon
    // drawn before them.
    if (known) {
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(250, 210, 60));
        p.drawEllipse(QRectF(10.5, 12, 5, 2.5));
        p.drawEllipse(QRectF(10.5, 10, 5, 2.5));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 190, 0));
        QPolygonF star;
        // Ten points alternate between the outer radius 3.2 and the inner radius 1.4, 36 degrees
        // apart, starting straight up. For example, i = 0 gives (12.8, 9.3) and i = 1 gives about
        // (13.6, 11.4).
        for (int i = 0; i < 10; ++i) {
            qreal r = i % 2 == 0 ? 3.2 : 1.4;
            qreal a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(12.8 + r * std::cos(a), 12.5 + r * std::sin(a));
        }
        p.drawPolygon(star);
    }
}

void Arrow(QPainter& p, bool up) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 70, 70));
    QPolygonF tri;
    // The up triangle has its apex at (8, 4) and its base on y = 11. The down triangle mirrors it,
    // with its base on y = 5 and its apex at (8, 12).
    if (up) {
        tri << QPointF(8, 4) << QPointF(12.5, 11) << QPointF(3.5, 11);
    } else {
        tri << QPointF(3.5, 5) << QPointF(12.5, 5) << QPointF(8, 12);
    }
    p.drawPolygon(tri);
}

// A top-to-bottom gradient with a one-pixel frame: the client area and the pop-up.
QPixmap FramedGradient(QSize size, QColor top, QColor bottom, QColor frame) {
    QPixmap pm(size);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(pm.rect(), g);
    p.setPen(frame);
    // Shrinking the rectangle by one keeps the right and bottom edges of the outline on the
    // pixmap's last column and row. Drawn at full size, they would fall one pixel outside.
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return pm;
}

}  // namespace

QPixmap ImageListPicture(int index) {
    QPixmap pm = Blank(QSize(16, 16));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The parity decides the look for every icon kind: an odd index draws in kKnown with the
    // disc-stack badge, an even one in kNew with the star. The sort arrows and the application
    // image ignore `color`.
    bool known = index % 2 == 1;
    QColor color = known ? kKnown : kNew;
    switch (index) {
        case IMG_GROUP_NEW:
        case IMG_GROUP_DB:
            // The group icon is two figures: a lighter, smaller one behind at (5, 7) and a larger
            // one in front at (9, 8.5).
            Person(p, QPointF(5, 7), 0.85, color.lighter(130));
            Person(p, QPointF(9, 8.5), 0.95, color);
            Badge(p, known);
            break;
        case IMG_USER_NEW:
        case IMG_USER_DB:
            Person(p, QPointF(7, 8), 1.1, color);
            Badge(p, known);
            break;
        case IMG_WORKGROUP_NEW:
        case IMG_WORKGROUP_DB:
            p.setPen(color.darker(150));
            p.setBrush(color.lighter(150));
            p.drawRect(QRectF(1.5, 3.5, 11, 8));
            p.drawLine(QPointF(1.5, 6.5), QPointF(12.5, 6.5));
            Badge(p, known);
            break;
        case IMG_COMPUTER_NEW:
        case IMG_COMPUTER_DB:
            p.setPen(color.darker(150));
            p.setBrush(QColor(220, 235, 250));
            p.drawRect(QRectF(1.5, 2.5, 11, 8));
            p.setBrush(color);
            p.drawRect(QRectF(4.5, 11.5, 5, 2));
            Badge(p, known);
            break;
        case IMG_SORT_ASC:
            Arrow(p, true);
            break;
        case IMG_SORT_DESC:
            Arrow(p, false);
            break;
        case IMG_APP: {
            // A printer with a sheet: the tool works for the print server.
            p.setPen(QColor(40, 60, 110));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 1.5, 7, 5));
            QLinearGradient g(0, 6, 0, 13);
            g.setColorAt(0, QColor(120, 160, 230));
            g.setColorAt(1, QColor(40, 80, 170));
            p.setBrush(g);
            p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 11.5, 7, 3));
            p.setPen(QColor(90, 220, 120));
            p.drawPoint(QPointF(12.5, 8.5));
            break;
        }
        // An index with no case returns the transparent 16 x 16 pixmap unchanged.
        default:
            break;
    }
    return pm;
}

QPixmap TitleStripPicture(QSize size) {
    QPixmap pm(size);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(74, 118, 196));
    g.setColorAt(1, QColor(29, 62, 132));
    p.fillRect(pm.rect(), g);
    p.setPen(QColor(120, 160, 225));
    // Draws a one-pixel lighter line along the top row, over the vertical gradient.
    p.drawLine(0, 0, size.width(), 0);
    return pm;
}

QPixmap BannerPicture(QSize size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width(), 0);
    g.setColorAt(0, QColor(236, 243, 253));
    g.setColorAt(1, QColor(198, 217, 245));
    p.fillRect(pm.rect(), g);
    // Two sheets passing from a directory tree to a server: what the tool does.
    p.setPen(QPen(QColor(90, 130, 200), 2));
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(QRectF(14, 12, 30, 38), 3, 3);
    // The second sheet sits 8 px right and 6 px lower, in front of the first. The four lines below
    // run across it at y = 27, 34, 41 and 48.
    p.drawRoundedRect(QRectF(22, 18, 30, 38), 3, 3);
    p.setPen(QPen(QColor(150, 175, 215), 1.5));
    for (int i = 0; i < 4; ++i) {
        p.drawLine(QPointF(27, 27 + i * 7), QPointF(47, 27 + i * 7));
    }
    p.setPen(Qt::NoPen);
    // Six discs run leftwards from 40 px inside the right edge, 34 px apart, with alpha rising
    // from 40 to 140. For a width of 500, they sit at x = 460, 426, ..., 290, and the faintest is
    // rightmost.
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(120, 160, 225, 40 + i * 20));
        p.drawEllipse(QPointF(size.width() - 40 - i * 34, size.height() / 2.0), 12, 12);
    }
    return pm;
}

QPixmap ClientPicture(QSize size) {
    return FramedGradient(size, QColor(244, 247, 252), QColor(226, 233, 244),
                          QColor(150, 170, 205));
}

QPixmap CloseButtonPicture() {
    QPixmap pm = Blank(QSize(17, 13));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(120, 20, 20));
    p.setBrush(QColor(212, 64, 52));
    // The half-pixel offsets put the one-pixel antialiased outline on pixel centres, so it stays
    // sharp inside the 17 x 13 pixmap.
    p.drawRoundedRect(QRectF(0.5, 0.5, 16, 12), 2.5, 2.5);
    p.setPen(QPen(Qt::white, 1.6));
    p.drawLine(QPointF(5.5, 3.5), QPointF(11.5, 9.5));
    p.drawLine(QPointF(11.5, 3.5), QPointF(5.5, 9.5));
    return pm;
}

QPixmap PopupPicture(QSize size) {
    return FramedGradient(size, QColor(255, 249, 236), QColor(248, 232, 204), QColor(190, 150, 90));
}

}  // namespace vl::sync
