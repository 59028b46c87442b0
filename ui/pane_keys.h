#pragma once
// Keys of a text pane's popup items that work while the pane has the
// focus, ahead of the main window's own shortcuts with the same keys.
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

class PaneKeys : public QObject {
public:
    static void Add(QWidget* pane, const QKeySequence& key, std::function<void()> run)
    {
        // Found by name: without a meta-object of its own a cast cannot tell it.
        auto* keys = static_cast<PaneKeys*>(pane->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
        if (!keys) {
            keys = new PaneKeys(pane);
            keys->setObjectName(kName);
            pane->installEventFilter(keys);
        }
        keys->keys_.push_back({key, std::move(run)});
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const Key& k : keys_) {
            if (k.key != pressed)
                continue;
            if (event->type() == QEvent::ShortcutOverride) {
                key->accept();  // the pane takes it as a key press
                return true;
            }
            k.run();
            return true;
        }
        return false;
    }

private:
    static constexpr QLatin1StringView kName{"PaneKeys"};
    struct Key {
        QKeySequence key;
        std::function<void()> run;
    };
    using QObject::QObject;
    std::vector<Key> keys_;
};
