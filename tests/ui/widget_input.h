/*
 * Sends made-up mouse and key events straight to widgets with QApplication::sendEvent, so each
 * handler runs before the call returns and no real pointer or keyboard is involved. A click is a
 * press followed by a release. A double click is a full click, then a double-click event and a
 * second release. A check-box click finds the indicator's rectangle through the widget's current
 * style, so it lands where that style draws the box.
 */
#pragma once
// The clicks and key presses a person makes, sent to the real widgets.
#include "platform/ui/virtual_string_tree.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace input {

inline void SendMouse(QWidget* target, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::KeyboardModifiers m)
{
    // A release reports no buttons still held, while a press or double click reports its own
    // button as held, so handlers that read buttons() see a consistent state.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    // The global position is mapped from the target, so handlers that use global coordinates get
    // the same point as the local one.
    QMouseEvent e(type, QPointF(p), QPointF(target->mapToGlobal(p)), b, held, m);
    QApplication::sendEvent(target, &e);
}

inline void ClickAt(QWidget* target, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseButtonPress, p, Qt::LeftButton, m);
    SendMouse(target, QEvent::MouseButtonRelease, p, Qt::LeftButton, m);
}

inline void DoubleClickAt(QWidget* target, QPoint p)
{
    ClickAt(target, p);
    SendMouse(target, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::NoModifier);
    SendMouse(target, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoModifier);
}

// The check box of a row, drawn at the start of its first cell.
inline QRect CheckBoxRect(VirtualStringTree* tree, VirtualNode* n)
{
    // Builds the style option a view would use for a row with a check indicator, with the row's
    // first-column display rectangle; subElementRect then places the indicator inside that cell.
    QStyleOptionViewItem opt;
    opt.initFrom(tree->viewport());
    opt.rect = tree->GetDisplayRect(n, 0);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree);
}

inline void ClickCheckBox(VirtualStringTree* tree, VirtualNode* n, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    ClickAt(tree->viewport(), CheckBoxRect(tree, n).center(), m);
}

inline void TypeKey(QWidget* w, int key, const QString& text = QString(), Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, m, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, m, text);
    QApplication::sendEvent(w, &release);
}

inline void TypeText(QWidget* w, const QString& text)
{
    // The key code is the upper-case character, because Qt's letter keys use upper-case code
    // points, and the text keeps the typed character: 'a' sends key 0x41 with text "a".
    for (QChar c : text)
        TypeKey(w, c.toUpper().unicode(), QString(c));
}

} // namespace input
