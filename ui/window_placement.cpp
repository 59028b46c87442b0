#include "ui/window_placement.h"

#include "platform/ini_file.h"
#include "proxy/program_globals.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// A placement counts as on a screen when this much of it shows there: enough
// to grab the window and move it.
constexpr int kVisibleWidth = 100;
constexpr int kVisibleHeight = 50;
// Widths, heights and coordinates a placement may hold: Qt's largest widget
// size, so that no corner of the rectangle leaves the range of an int.
constexpr int kMaxExtent = QWIDGETSIZE_MAX;

void centreOnScreen(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    form->move(s.left() + (s.width() - form->width()) / 2, s.top() + (s.height() - form->height()) / 2);
}

} // namespace

std::optional<WindowPlacement> ParseWindowPlacement(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(',');
    if (parts.size() != 6)
        return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const WindowPlacement p{v[0], v[1], v[2], v[3], v[4], v[5]};
    if (p.height < 1 || p.width < 1 || p.state < 0 || p.state > 2 || p.saved < 0 || p.saved > 2)
        return std::nullopt;
    // Beyond what a window can be (a hand-edited file), the rectangle's
    // corners would overflow.
    const auto beyond = [](int v) { return v < -kMaxExtent || v > kMaxExtent; };
    if (beyond(p.left) || beyond(p.top) || beyond(p.width) || beyond(p.height))
        return std::nullopt;
    return p;
}

int WindowStateNumber(const QWidget* form)
{
    const Qt::WindowStates s = form->windowState();
    if (s & Qt::WindowMinimized)
        return 1;
    if (s & Qt::WindowMaximized)
        return 2;
    return 0;
}

QByteArray WindowPlacementToString(const QWidget* form)
{
    const QRect r = form->normalGeometry().isValid() ? form->normalGeometry() : form->geometry();
    return QByteArray::number(r.left()) + ',' + QByteArray::number(r.top()) + ',' + QByteArray::number(r.height())
        + ',' + QByteArray::number(r.width()) + ',' + QByteArray::number(WindowStateNumber(form)) + ','
        + QByteArray::number(SavedWindowState);
}

QRect PlaceOnScreens(const QRect& rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return rect;
    for (const QScreen* screen : screens) {
        const QRect avail = screen->availableGeometry();
        const QRect seen = rect.intersected(avail);
        if (seen.width() >= std::min(rect.width(), kVisibleWidth)
            && seen.height() >= std::min(rect.height(), kVisibleHeight))
            return QRect(rect.topLeft(), rect.size().boundedTo(avail.size()));
    }
    const QRect s = QGuiApplication::primaryScreen()->availableGeometry();
    QRect placed(0, 0, std::min(rect.width(), s.width()), std::min(rect.height(), s.height()));
    placed.moveCenter(s.center());
    return placed;
}

bool ApplyWindowPlacement(const QByteArray& text, QWidget* form)
{
    const auto p = ParseWindowPlacement(text);
    if (!p)
        return false;
    form->setGeometry(PlaceOnScreens(QRect(p->left, p->top, p->width, p->height)));
    // Only a maximised window is returned to as such.
    SavedWindowState = p->saved == 2 ? 2 : 0;
    // The normal rectangle is taken from the geometry set above.
    form->setWindowState(p->state == 1 ? Qt::WindowMinimized : p->state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
    return true;
}

bool LoadWindowPlacement(QWidget* form, const QString& iniFileName, const QByteArray& section, const QByteArray& key)
{
    if (iniFileName.isEmpty())
        return false;
    IniFile ini(iniFileName);
    ini.Load();
    if (ApplyWindowPlacement(ini.ReadString(section, key, QByteArray()), form))
        return true;
    // Missing, empty or not a placement: the design size, centred.
    centreOnScreen(form);
    return false;
}

void SaveWindowPlacement(const QWidget* form, IniFile& ini, const QByteArray& section, const QByteArray& key)
{
    ini.WriteString(section, key, WindowPlacementToString(form));
}

void SaveWindowPlacement(const QWidget* form, const QString& iniFileName, const QByteArray& section,
                         const QByteArray& key)
{
    if (iniFileName.isEmpty())
        return;
    IniFile ini(iniFileName);
    ini.Load();
    SaveWindowPlacement(form, ini, section, key);
    ini.Save();
}
