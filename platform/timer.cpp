#include "platform/timer.h"

Timer::Timer(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer)
            OnTimer();
    });
    apply();
}

void Timer::SetInterval(int ms)
{
    interval_ = ms < 0 ? 0 : ms;
    apply();
}

void Timer::SetEnabled(bool on)
{
    enabled_ = on;
    apply();
}

void Timer::apply()
{
    if (!enabled_ || interval_ == 0) {
        timer_.stop();
        return;
    }
    // Setting the interval of a running timer restarts it, as the desktop one does.
    timer_.start(interval_);
}
