// Giving a finished file the server's date: RFC 2822 dates (the Last-Modified form) read with a
// fixed English month table, never the user's locale.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "model/rules.h"
#include "util/ascii_case.h"
#include "util/utf8.h"

namespace ostrel {
namespace {

// Days from 1970-01-01 to a proleptic Gregorian date, with years counted from March so that leap
// days fall at the end. Tracing 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
// and 4 × 146097 + 135080 − 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Each reader moves i only past the characters it accepts, so a failed read leaves the rest for
// the caller.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    void spaces() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Reads at most max_digits digits, so "123" with a maximum of 2 gives 12 and leaves "3"; fewer
    // than min_digits digits is a failure.
    bool number(int min_digits, int max_digits, int& out) {
        int n = 0;
        out = 0;
        while (i < s.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(s[i]))) {
            out = out * 10 + (s[i++] - '0');
            ++n;
        }
        return n >= min_digits;
    }
    // Letters are lowercased so that names such as "NOV" or "Gmt" match the lowercase tables.
    std::string word() {
        std::string w;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) w += to_lower_ascii(s[i++]);
        return w;
    }
    bool eat(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

}  // namespace

// Returns seconds since 1970-01-01 UTC.
std::optional<std::int64_t> parse_rfc2822_date(std::string_view text) {
    Cursor c{trim_unicode(text)};
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    static const char* days[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    c.spaces();
    // The leading day name is optional, but if present it must be a known three-letter name
    // followed by a comma; it is not checked against the date.
    if (c.i < c.s.size() && std::isalpha(static_cast<unsigned char>(c.s[c.i]))) {
        std::string day = c.word();
        bool known = false;
        for (const char* d : days) known |= day == d;
        if (!known) return std::nullopt;
        c.spaces();
        if (!c.eat(',')) return std::nullopt;
        c.spaces();
    }
    int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
    if (!c.number(1, 2, day)) return std::nullopt;
    c.spaces();
    std::string mon = c.word();
    unsigned month = 0;
    for (unsigned k = 0; k < 12; ++k)
        if (mon == months[k]) month = k + 1;
    if (!month) return std::nullopt;
    c.spaces();
    std::size_t ystart = c.i;
    if (!c.number(2, 4, year)) return std::nullopt;
    // A two-digit year below 50 becomes 20xx and any other becomes 19xx ("94" gives 1994, "49"
    // gives 2049); a three-digit year gets 1900 added ("104" gives 2004).
    if (c.i - ystart == 2)
        year += year < 50 ? 2000 : 1900;
    else if (c.i - ystart == 3)
        year += 1900;
    c.spaces();
    if (!c.number(1, 2, hh) || !c.eat(':') || !c.number(2, 2, mm)) return std::nullopt;
    // Seconds are optional; a colon after the minutes must be followed by exactly two digits.
    if (c.eat(':') && !c.number(2, 2, ss)) return std::nullopt;
    // Seconds up to 60 allow a leap second.
    if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    c.spaces();
    int offset = 0;  // seconds east of UTC
    if (c.i < c.s.size() && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
        const int sign = c.s[c.i++] == '-' ? -1 : 1;
        int hhmm = 0;
        std::size_t zstart = c.i;
        if (!c.number(4, 4, hhmm) || c.i - zstart != 4) return std::nullopt;
        // "+0330" gives 3 × 3600 + 30 × 60 = 12600 seconds east, which is subtracted at the end to
        // reach UTC.
        offset = sign * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
    } else if (c.i < c.s.size()) {
        // Any other trailing text must be a known zone name; text that does not start with a
        // letter yields an empty word and fails.
        std::string zone = c.word();
        static const struct {
            const char* name;
            int hours;
        } zones[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
                     {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
        bool known = false;
        for (const auto& z : zones)
            if (zone == z.name) {
                offset = z.hours * 3600;
                known = true;
            }
        if (!known) return std::nullopt;
    }
    c.spaces();
    // Nothing may follow the zone except white space.
    if (c.i != c.s.size()) return std::nullopt;
    // "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 days × 86400 + 28800 + 2940 + 37 = 784111777.
    return days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

namespace {

// "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850, the form of old servers): a full day name and the
// date with dashes; read as the form above once the dashes are spaces.
std::optional<std::int64_t> parse_rfc850_date(std::string_view text) {
    Cursor c{trim_unicode(text)};
    static const char* days[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    std::string day = c.word();
    bool known = false;
    for (const char* d : days) known |= day == d;
    // The full day name is required, followed at once by a comma.
    if (!known || !c.eat(',')) return std::nullopt;
    c.spaces();
    int mday = 0;
    if (!c.number(1, 2, mday) || !c.eat('-')) return std::nullopt;
    std::string mon = c.word();
    if (!c.eat('-')) return std::nullopt;
    // The day and month are rebuilt with spaces, and the rest (year, time, zone) is passed on
    // unchanged, so "06-Nov-94" reaches the two-digit year rule as 1994.
    return parse_rfc2822_date(std::to_string(mday) + " " + mon + " " + std::string(c.s.substr(c.i)));
}

// "Sun Nov  6 08:49:37 1994" (the C library's asctime form): no zone, the time is GMT.
std::optional<std::int64_t> parse_asctime_date(std::string_view text) {
    Cursor c{trim_unicode(text)};
    std::string day = c.word();
    c.spaces();
    std::string mon = c.word();
    c.spaces();
    int mday = 0, year = 0;
    // Spaces are skipped before the day, so asctime's padded day in "Nov  6" is read; the
    // three-letter day name is checked later by parse_rfc2822_date.
    if (day.size() != 3 || !c.number(1, 2, mday)) return std::nullopt;
    c.spaces();
    std::size_t time_start = c.i;
    while (c.i < c.s.size() && c.s[c.i] != ' ' && c.s[c.i] != '\t') ++c.i;
    std::string_view time = c.s.substr(time_start, c.i - time_start);
    c.spaces();
    if (!c.number(4, 4, year)) return std::nullopt;
    c.spaces();
    if (c.i != c.s.size()) return std::nullopt;
    return parse_rfc2822_date(day + ", " + std::to_string(mday) + " " + mon + " " + std::to_string(year) + " " +
                              std::string(time) + " GMT");
}

}  // namespace

// The forms are tried in this order, and the first one that parses wins.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
    if (auto t = parse_rfc2822_date(text)) return t;
    if (auto t = parse_rfc850_date(text)) return t;
    return parse_asctime_date(text);
}

void set_file_times(const std::filesystem::path& file, std::string_view date) {
    // Only the RFC 2822 form is read here; a date at or before 1970 leaves the file's times as
    // they are.
    auto t = parse_rfc2822_date(date);
    if (!t || *t <= 0) return;
    // O_NONBLOCK and O_NOCTTY keep the open from waiting on a FIFO or taking a terminal as the
    // controlling terminal.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged, so only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*t);
    times[1].tv_nsec = 0;
    (void)::futimens(fd, times);
    ::close(fd);
}

}  // namespace ostrel
