#pragma once
// A timer with the desktop timer's properties. An interval of 0 means
// stopped: a zero-interval QTimer would fire on every pass of the loop.
#include <QObject>
#include <QTimer>
#include <functional>

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);

    int Interval() const { return interval_; }
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    // True while the timer really runs (enabled with a non-zero interval).
    bool IsRunning() const { return timer_.isActive(); }

    std::function<void()> OnTimer;

private:
    void apply();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};
