#include "frozen_tick.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

TEST(Clock, TickDifferenceSurvivesTheWrap)
{
    EXPECT_EQ(Clock::TickDiff(10u, 0xFFFFFFF6u), 20u);
    EXPECT_EQ(Clock::TickDiff(500u, 100u), 400u);
    const std::uint32_t before = Clock::tickCount();
    Clock::advanceTickForTest(180000);
    EXPECT_GE(Clock::TickDiff(Clock::tickCount(), before), 180000u);
}

TEST(Clock, FrozenTickMovesOnlyWhenMovedAndNeverGoesBack)
{
    EnsureCoreApplication();
    std::uint32_t frozenAt = 0;
    {
        FrozenTick frozen;
        frozenAt = Clock::tickCount();
        QElapsedTimer real;
        real.start();
        ASSERT_TRUE(WaitUntil([&] { return real.elapsed() > 20; }));
        EXPECT_EQ(Clock::tickCount(), frozenAt);
        Clock::advanceTickForTest(1234);
        EXPECT_EQ(Clock::tickCount(), frozenAt + 1234);
    }
    // Thawed, it goes on from where it stood (a tick before that would be
    // a difference past half the range).
    const std::uint32_t thawed = Clock::tickCount();
    EXPECT_LT(Clock::TickDiff(thawed, frozenAt + 1234), 0x80000000u);
    QElapsedTimer real;
    real.start();
    ASSERT_TRUE(WaitUntil([&] { return real.elapsed() > 20; }));
    EXPECT_GE(Clock::TickDiff(Clock::tickCount(), thawed), 20u);
}

TEST(Clock, DaysRoundTrip)
{
    const QDateTime dt(QDate(2026, 12, 14), QTime(12, 0, 0));
    EXPECT_DOUBLE_EQ(Clock::toDays(QDateTime(QDate(1899, 12, 31), QTime(6, 0))), 1.25);
    EXPECT_EQ(Clock::fromDays(Clock::toDays(dt)), dt);
    Clock::setNowForTest(dt);
    EXPECT_EQ(Clock::now(), dt);
    Clock::setNowForTest(QDateTime());
    EXPECT_NE(Clock::now(), dt);
}

// The days of now, and a days value shown, without a local date-time of Qt
// (which asks the system for its zone at every use): the same values.
TEST(Clock, DaysOfNowAndShownDaysAskNoZone)
{
    const QDateTime dt(QDate(2026, 3, 29), QTime(2, 30, 15, 250));
    Clock::setNowForTest(dt);
    EXPECT_DOUBLE_EQ(Clock::nowDays(), Clock::toDays(dt));
    Clock::setNowForTest(QDateTime());
    // Minutes apart at most: the two reads of the clock are not one.
    EXPECT_NEAR(Clock::nowDays(), Clock::toDays(QDateTime::currentDateTime()), 1.0 / 1440);

    for (const double days : {46110.104340277778, 1.25, 0.0, -1.5}) {
        SCOPED_TRACE(days);
        const QDateTime local = Clock::fromDays(days);
        const QDateTime shown = Clock::wallClockOfDays(days);
        EXPECT_EQ(shown.date(), local.date());
        EXPECT_EQ(shown.time(), local.time());
        EXPECT_EQ(shown.toString(QStringLiteral("yy/MM/dd HH:mm:ss")),
                  local.toString(QStringLiteral("yy/MM/dd HH:mm:ss")));
    }
}

TEST(Timer, ZeroIntervalOrDisabledNeverFires)
{
    EnsureCoreApplication();
    struct Case { const char* name; int interval; bool enabled; bool fires; };
    const Case cases[] = {
        {"zero interval", 0, true, false},
        {"disabled", 5, false, false},
        {"running", 5, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timer t;
        int fired = 0;
        t.OnTimer = [&] { ++fired; };
        t.SetInterval(c.interval);
        t.SetEnabled(c.enabled);
        EXPECT_EQ(t.IsRunning(), c.fires);
        if (c.fires)
            EXPECT_TRUE(WaitUntil([&] { return fired >= 2; }, 2000));
        else
            EXPECT_FALSE(WaitUntil([&] { return fired > 0; }, 50));
    }
}

} // namespace
