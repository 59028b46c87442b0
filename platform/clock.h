#pragma once
// One replaceable clock for everything that depends on time (retention in
// days, poll periods, watchdogs), so tests can move time instead of waiting.
#include <QDateTime>
#include <cstdint>

namespace Clock {

// Local date and time now (or the test's time).
QDateTime now();

// Millisecond tick of the monotonic clock as a wrapping 32-bit counter, like
// the desktop tick count; compare ticks only through TickDiff.
std::uint32_t tickCount();

// Elapsed milliseconds from an earlier tick to a later one, across a wrap.
constexpr std::uint32_t TickDiff(std::uint32_t later, std::uint32_t earlier)
{
    return later - earlier;
}

// Test seams: a fixed "now", a tick that stands still, and an offset added
// to the tick. An invalid date-time restores the real clock. While the tick
// is frozen only advanceTickForTest moves it, so a test that moves time
// sees limits met exactly, however slowly the machine runs it.
void setNowForTest(const QDateTime& fixed);
void freezeTickForTest(bool frozen);
void advanceTickForTest(std::uint32_t ms);

// Days since 1899-12-30 with the time of day as the fraction: the date-time
// form kept in message records.
double toDays(const QDateTime& dt);
QDateTime fromDays(double days);
// toDays(now()) without asking the system for its time zone again: the
// zone read once serves (a local date-time of Qt asks at every use).
double nowDays();
// The date and time of a days value for showing it: the same fields as
// fromDays, in a date-time that asks no time zone.
QDateTime wallClockOfDays(double days);

} // namespace Clock

// The desktop name of the tick, used where the program reads it.
inline std::uint32_t GetTickCount() { return Clock::tickCount(); }
