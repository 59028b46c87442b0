#pragma once
// A key press that goes through the application's shortcuts first, as a
// person's key press does (a press sent straight to a widget skips them).
#include <QApplication>
#include <QKeyEvent>

Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace input {

// The focused widget gets the key; true when a shortcut took it.
inline bool PressKeyWithShortcuts(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    if (!target)
        return false;
    if (qt_sendShortcutOverrideEvent(target, 0, key, mods, QString(), false, 1))
        return true;
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
    return false;
}

} // namespace input
