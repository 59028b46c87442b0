#include "qt_app.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tarnock-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}
