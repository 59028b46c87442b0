/*
 * Gives tests a Qt application object and two bounded ways to wait for a condition. Both bounds
 * are stretched by TARNOCK_TEST_WAIT_SCALE. WaitUntil polls: it pumps events and sleeps briefly
 * between checks. WaitInEventLoop blocks in a nested event loop and checks when the dispatcher is
 * about to block, on a 20 ms timer, or until the deadline quits it.
 */
#include "qt_app.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    // Static, because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "tarnock-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

#ifndef TARNOCK_TEST_WAIT_SCALE
#define TARNOCK_TEST_WAIT_SCALE 1
#endif

int ScaledWaitMs(int timeoutMs)
{
    return timeoutMs * TARNOCK_TEST_WAIT_SCALE;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(ScaledWaitMs(timeoutMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Handles at most 10 ms of events, then sleeps half a millisecond so that a condition set
        // by another thread is not spun on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

bool WaitInEventLoop(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    // Latches the first success, so a later signal neither quits again nor asks the condition once
    // more.
    bool held = false;
    const auto check = [&] {
        if (!held && condition()) {
            held = true;
            loop.quit();
        }
    };
    const QMetaObject::Connection idle =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    // A condition that another thread makes true wakes no loop: look again now and then.
    QTimer now;
    QObject::connect(&now, &QTimer::timeout, &loop, check);
    now.start(20);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ScaledWaitMs(timeoutMs));
    loop.exec();
    QObject::disconnect(idle);
    // A deadline quit still reports true when the condition became true at the last moment.
    return held || condition();
}
