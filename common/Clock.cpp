/*
 * Now gives the local date and time from a replaceable source, or from the system clock when none
 * is set. SetClockSource installs or clears the source with an atomic store of a shared pointer,
 * so a thread already calling an old source keeps its copy alive.
 */
#include "common/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace vl {

namespace {

// Null means the system clock.
std::atomic<std::shared_ptr<const ClockSource>> g_source;

LocalDateTime SystemNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

void SetClockSource(ClockSource source) {
    if (source) {
        g_source.store(std::make_shared<const ClockSource>(std::move(source)));
    } else {
        g_source.store(nullptr);
    }
}

LocalDateTime Now() {
    auto source = g_source.load();
    return source ? (*source)() : SystemNow();
}

std::string TimeStampText(const LocalDateTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return text;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar; years are counted from March, so a
// leap day falls at a year's end. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 × 146097 + 135080 − 719468 = 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace vl
