#pragma once

#include <functional>
#include <string>

namespace vl {

// A local civil date and time, as every stored time-stamp text holds it.
struct LocalDateTime {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    auto operator<=>(const LocalDateTime&) const = default;
};

// The one source of local time. Tests replace it with SetClockSource; an empty
// source restores the system clock.
using ClockSource = std::function<LocalDateTime()>;
void SetClockSource(ClockSource source);
LocalDateTime Now();

// "yyyy-mm-dd hh:mm:ss"
std::string TimeStampText(const LocalDateTime& t);
inline std::string NowText() {
    return TimeStampText(Now());
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian); what calendar
// day arithmetic (week numbers, file ages) counts in.
long long DaysFromCivil(long long year, unsigned month, unsigned day);

}  // namespace vl
