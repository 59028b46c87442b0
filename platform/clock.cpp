#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace {
QDateTime g_fixedNow;
std::atomic<std::uint32_t> g_tickOffset{0};
std::atomic<bool> g_tickFrozen{false};
std::atomic<std::uint32_t> g_frozenTick{0};  // the real part while frozen
const QDate kEpoch(1899, 12, 30);
} // namespace

namespace Clock {

QDateTime now()
{
    return g_fixedNow.isValid() ? g_fixedNow : QDateTime::currentDateTime();
}

namespace {
std::uint32_t realTick()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

std::uint32_t tickCount()
{
    const std::uint32_t real = g_tickFrozen.load() ? g_frozenTick.load() : realTick();
    return real + g_tickOffset.load(std::memory_order_relaxed);
}

void setNowForTest(const QDateTime& fixed)
{
    g_fixedNow = fixed;
}

void freezeTickForTest(bool frozen)
{
    if (frozen == g_tickFrozen.load())
        return;
    // The tick goes on from where it stood either way: never backwards.
    if (frozen) {
        g_frozenTick = realTick();
    } else {
        g_tickOffset.fetch_add(g_frozenTick.load() - realTick());
    }
    g_tickFrozen = frozen;
}

void advanceTickForTest(std::uint32_t ms)
{
    g_tickOffset.fetch_add(ms, std::memory_order_relaxed);
}

double toDays(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0.0;
    const double days = static_cast<double>(kEpoch.daysTo(dt.date()));
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    return days + frac;
}

QDateTime fromDays(double days)
{
    const qint64 whole = static_cast<qint64>(days < 0 ? days - 1 : days);
    const double frac = days - static_cast<double>(whole);
    return QDateTime(kEpoch.addDays(whole),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(frac * 86400000.0 + 0.5) % 86400000));
}

} // namespace Clock
