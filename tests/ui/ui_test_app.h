#pragma once
// Widget tests need one QApplication per test program, offscreen.
#include <QApplication>

inline void EnsureWidgetApplication()
{
    if (QApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Servers of the tests listen on loopback only.
    if (qEnvironmentVariableIsEmpty("TARNOCK_BIND_ADDRESS"))
        qputenv("TARNOCK_BIND_ADDRESS", "127.0.0.1");
    static int argc = 1;
    static char name[] = "tarnock-ui-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
