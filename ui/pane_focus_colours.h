#pragma once
// Text panes that show which of them has the focus: the focused pane takes
// the light 3D colour, the others the button face.
#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QPlainTextEdit>

class PaneFocusColours : public QObject {
public:
    // Watches the pane (owned by it) and gives it the button face now.
    static void Attach(QPlainTextEdit* pane)
    {
        auto* watcher = new PaneFocusColours(pane);
        pane->installEventFilter(watcher);
        Paint(pane, false);
    }
    static void Paint(QPlainTextEdit* pane, bool focused)
    {
        QPalette p = pane->palette();
        p.setColor(QPalette::Base, pane->palette().color(focused ? QPalette::Light : QPalette::Button));
        pane->setPalette(p);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        // A pane being destroyed loses the focus when only its QWidget part
        // is left: it is no pane any more.
        if (auto* pane = qobject_cast<QPlainTextEdit*>(watched))
            Paint(pane, event->type() == QEvent::FocusIn);
        return false;
    }

private:
    using QObject::QObject;
};
