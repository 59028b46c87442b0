/*
 * Keeps the program's time behind test seams held in file-level globals. now and nowDays return
 * the fixed date-time when one is set. tickCount adds an offset either to the real monotonic
 * millisecond count or to a frozen copy of it, and the freeze and advance calls adjust those
 * values so the tick never runs backwards. The days conversions count from 1899-12-30, with the
 * time of day as the fraction.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {
QDateTime g_fixedNow;
std::atomic<std::uint32_t> g_tickOffset{0};
std::atomic<bool> g_tickFrozen{false};
std::atomic<std::uint32_t> g_frozenTick{0};  // the real part while frozen
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kUnixEpochDays = 25569;  // 1899-12-30 to 1970-01-01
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
    // Cut to 32 bits, the value wraps about every 49.7 days; TickDiff absorbs the wrap.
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
        // Thawing folds the frozen span into the offset: frozen at real 1000 and thawed at 1500,
        // the offset drops by 500 modulo 2^32, so the tick resumes from 1000 plus any advances.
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

namespace {
QDateTime dateTimeOfDays(double days, Qt::TimeSpec spec)
{
    // Negative values round toward minus infinity: -0.25 gives whole -1 and fraction 0.75, i.e.
    // 18:00 on 1899-12-29.
    const qint64 whole = static_cast<qint64>(days < 0 ? days - 1 : days);
    const double frac = days - static_cast<double>(whole);
    return QDateTime(kEpoch.addDays(whole),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(frac * 86400000.0 + 0.5) % 86400000), spec);
}
} // namespace

QDateTime fromDays(double days)
{
    return dateTimeOfDays(days, Qt::LocalTime);
}

QDateTime wallClockOfDays(double days)
{
    return dateTimeOfDays(days, Qt::UTC);
}

double nowDays()
{
    if (g_fixedNow.isValid())
        return toDays(g_fixedNow);
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // localtime_r keeps the zone it read first; tzset, which Qt calls at
    // each local date-time, reads it again.
    struct tm local;
    if (!::localtime_r(&ts.tv_sec, &local))
        return toDays(QDateTime::currentDateTime());
    // Whole milliseconds, as a QDateTime holds them.
    const qint64 ms = (static_cast<qint64>(ts.tv_sec) + local.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
    const qint64 dayMs = 86400000;
    // Floor division keeps times before 1970 on the right day: ms = -1 gives day -1 and 86399999
    // ms into it.
    const qint64 day = ms / dayMs - (ms % dayMs < 0 ? 1 : 0);
    return static_cast<double>(day + kUnixEpochDays) + static_cast<double>(ms - day * dayMs) / 86400000.0;
}

} // namespace Clock
