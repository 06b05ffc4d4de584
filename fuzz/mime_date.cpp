// MIME date converter: a send date "YYYY-MM-DD hh:mm:ss" (or with " +zz")
// becomes a mail date. The result always fits its 64 bytes; for a date that
// is well formed, the day, month name, year, time and weekday are the ones
// an independent reading (Zeller's congruence) gives.

#include "FuzzSupport.h"
#include "securemsg.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digitsAt(const std::string& text, std::size_t at, std::size_t count) {
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

int weekday(int year, int month, int day) {
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    const int k = year % 100, j = year / 100;
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 = Saturday
    return (h + 6) % 7;
}

bool validDay(int year, int month, int day) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string date(reinterpret_cast<const char*>(data), size);
    char out[64 + 16];
    std::memset(out, 'Q', sizeof out);
    const std::int64_t result = convertzorvanelsqldatetoemldate(date.c_str(), out);
    FUZZ_CHECK(std::memchr(out, '\0', 64) != nullptr);
    for (std::size_t i = 64; i < sizeof out; ++i) FUZZ_CHECK(out[i] == 'Q');
    const std::size_t length = std::strlen(date.c_str());
    if (length != 19 && length != 24) {
        FUZZ_CHECK(result != 0);
        return 0;
    }
    FUZZ_CHECK(result == 0);

    // A well-formed date: 4-2-2 2:2:2 and, in the long form, " +zz" or " -zz".
    const bool shortForm = date.size() == 19, longForm = date.size() == 24;
    if (!(shortForm || longForm) || !digitsAt(date, 0, 4) || date[4] != '-' || !digitsAt(date, 5, 2) ||
        date[7] != '-' || !digitsAt(date, 8, 2) || date[10] != ' ' || !digitsAt(date, 11, 2) || date[13] != ':' ||
        !digitsAt(date, 14, 2) || date[16] != ':' || !digitsAt(date, 17, 2))
        return 0;
    int zone = 2;
    if (longForm) {
        if (date[19] != ' ' || (date[20] != '+' && date[20] != '-') || !digitsAt(date, 21, 3)) return 0;
        zone = std::stoi(date.substr(20));
        // A zone that does not fit the four digits of a mail date reads as +0000.
        if (zone < -99 || zone > 99) zone = 0;
    }
    const int year = std::stoi(date.substr(0, 4)), month = std::stoi(date.substr(5, 2)),
              day = std::stoi(date.substr(8, 2));
    if (year < 1900 || !validDay(year, month, day)) return 0;
    char expected[80];
    std::snprintf(expected, sizeof expected, "%s, %d %s %d %s:%s:%s %c%04d", kDays[weekday(year, month, day)], day,
                  kMonths[month - 1], year, date.substr(11, 2).c_str(), date.substr(14, 2).c_str(),
                  date.substr(17, 2).c_str(), zone < 0 ? '-' : '+', (zone < 0 ? -zone : zone) * 100);
    if (std::strcmp(out, expected) != 0) {
        std::fprintf(stderr, "date \"%s\": got \"%s\", expected \"%s\"\n", date.c_str(), out, expected);
        FUZZ_CHECK(false);
    }
    return 0;
}
