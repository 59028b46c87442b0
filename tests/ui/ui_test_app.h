#pragma once
// Widget tests need one QApplication per test program, offscreen.
#include <QApplication>

inline void EnsureWidgetApplication()
{
    if (QApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tarnock-ui-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
