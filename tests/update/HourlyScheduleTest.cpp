// The hourly update check's schedule, with a wall clock the test sets: a check missed while the
// computer slept (the monotonic clock stood still) runs at wake, once; a wall clock set back does
// not hold the checks up.
#include "update/HourlySchedule.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

TEST(HourlySchedule, ACheckMissedDuringASleepRunsAtWakeAndOnlyOnce) {
    std::atomic<qint64> wall{1'772'000'000'000};
    int due = 0;
    QObject context;
    const qint64 hour = 3600 * 1000;
    HourlySchedule schedule(&context, [&due] { ++due; }, {hour, 20, [&wall] { return wall.load(); }});
    schedule.start();
    EXPECT_EQ(schedule.nextDueMs(), wall + hour);
    spin(200ms);
    EXPECT_EQ(due, 0);

    wall += 5 * hour; // five hours asleep: no time passed for the timers
    ASSERT_TRUE(waitUntil([&] { return due > 0; }, 10s));
    spin(200ms);
    EXPECT_EQ(due, 1) << "missed checks are not made up one by one";
    EXPECT_EQ(schedule.nextDueMs(), wall + hour);
}

TEST(HourlySchedule, AWallClockSetBackDoesNotHoldTheChecksUp) {
    std::atomic<qint64> wall{1'772'000'000'000};
    int due = 0;
    QObject context;
    HourlySchedule schedule(&context, [&due] { ++due; }, {300, 20, [&wall] { return wall.load(); }});
    schedule.start();
    wall -= 3600 * 1000;
    ASSERT_TRUE(waitUntil([&] { return due >= 2; }, 10s)); // every interval, by the timer alone
}

TEST(HourlySchedule, GoneWithItsContext) {
    int due = 0;
    auto context = std::make_unique<QObject>();
    HourlySchedule schedule(context.get(), [&due] { ++due; }, {100, 20, {}});
    schedule.start();
    context.reset(); // the timers went with it; the schedule's own end must not touch them again
    spin(300ms);
    EXPECT_EQ(due, 0);
}

// Only a plain number of seconds within 10 to 3600 shortens the check; anything else keeps hourly.
TEST(HourlySchedule, IntervalFromEnvironmentAcceptsOnlySecondsInRange) {
    constexpr qint64 hourly = 3600 * 1000;
    const struct {
        const char* value;
        qint64 expected;
    } cases[] = {
        {"", hourly},      {"60", 60'000},   {"10", 10'000}, {"3600", 3'600'000}, {"9", hourly},
        {"3601", hourly},  {"0", hourly},    {"-60", hourly}, {"60s", hourly},    {" 60", hourly},
        {"1e3", hourly},   {"99999999999999999999", hourly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HourlySchedule::intervalFromEnvironment(QByteArray(c.value), hourly), c.expected) << c.value;
}
