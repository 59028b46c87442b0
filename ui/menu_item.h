#pragma once
// A menu item of the main window: an action of the menu with its object
// name (the name the program and its tests find it by) and key.
#include <QAction>
#include <QKeySequence>
#include <QMenu>

inline QAction* AddMenuItem(QMenu* menu, const char* name, const QString& caption,
                            const QKeySequence& key = QKeySequence())
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty())
        a->setShortcut(key);
    return a;
}
