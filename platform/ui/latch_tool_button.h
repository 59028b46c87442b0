#pragma once
// A tool button that shows a pressed (checked) state which only code
// changes: a click reports itself and leaves the state to its handler.
#include <QToolButton>

class LatchToolButton : public QToolButton {
public:
    explicit LatchToolButton(QWidget* parent = nullptr) : QToolButton(parent) { setCheckable(true); }

protected:
    void nextCheckState() override {}
};
