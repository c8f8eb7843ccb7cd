// Dates as text, and the zone a date was written with: the pieces of the
// date work that need no decoder.
#include "reader/headers/decode.h"

#include <cstdio>

namespace xmbox::internal {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The zone a token names, when it names one.
bool ZoneOf(std::string_view token, int32_t *minutes, bool *unknownLocal) {
    *unknownLocal = false;
    if (token.size() == 5 && (token[0] == '+' || token[0] == '-') && IsDigit(token[1]) &&
        IsDigit(token[2]) && IsDigit(token[3]) && IsDigit(token[4])) {
        int hours = (token[1] - '0') * 10 + (token[2] - '0');
        int mins = (token[3] - '0') * 10 + (token[4] - '0');
        if (hours > 23 || mins > 59) return false;
        // RFC 5322: -0000 says the time is UTC and its local offset unknown.
        if (token[0] == '-' && hours == 0 && mins == 0) {
            *unknownLocal = true;
            return true;
        }
        *minutes = (token[0] == '-' ? -1 : 1) * (hours * 60 + mins);
        return true;
    }
    struct Named {
        const char *name;
        int32_t minutes;
    };
    static constexpr Named kNames[] = {
        {"UT", 0},        {"UTC", 0},       {"GMT", 0},       {"Z", 0},
        {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60},
        {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60},
    };
    if (token.size() > 3) return false;
    for (const Named &n : kNames) {
        std::string_view name = n.name;
        if (name.size() != token.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = Upper(token[i]) == name[i];
        if (same) {
            *minutes = n.minutes;
            return true;
        }
    }
    return false;
}

}  // namespace

bool WrittenZone(std::string_view date, int32_t *minutes) {
    bool found = false, unknownLocal = false;
    int depth = 0;  // inside comments, which may nest
    size_t at = 0;
    while (at < date.size()) {
        char c = date[at];
        if (c == '(') {
            ++depth;
            ++at;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            ++at;
            continue;
        }
        if (depth > 0 || c == ' ' || c == '\t' || c == ',') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < date.size() && date[end] != ' ' && date[end] != '\t' && date[end] != ',' &&
               date[end] != '(')
            ++end;
        int32_t m = 0;
        bool unknown = false;
        // The last zone written counts, as in "... +0100 (CET)".
        if (ZoneOf(date.substr(at, end - at), &m, &unknown)) {
            found = true;
            unknownLocal = unknown;
            *minutes = m;
        }
        at = end;
    }
    return found && !unknownLocal;
}

std::string UtcText(int64_t utc) {
    // Days since 1970-01-01 into a civil date (the proleptic Gregorian
    // calendar, as RFC 3339 takes it).
    int64_t days = utc / 86400, secs = utc % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Written by hand: a row of the list writes one each, in the thread
    // that writes every row.
    std::string text = "0000-00-00T00:00:00Z";
    auto put = [&](size_t at, int64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    if (year < 0 || year > 9999) {
        char wide[96];
        std::snprintf(wide, sizeof wide, "%lld", static_cast<long long>(year));
        text.replace(0, 4, wide);
    } else {
        put(0, year, 4);
    }
    size_t at = text.size() - 16;  // past the year
    put(at + 1, month, 2);
    put(at + 4, day, 2);
    put(at + 7, secs / 3600, 2);
    put(at + 10, secs / 60 % 60, 2);
    put(at + 13, secs % 60, 2);
    return text;
}

std::string OffsetText(int32_t offsetMinutes) {
    int32_t m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+',
                  static_cast<int>(m / 60 % 100), static_cast<int>(m % 60));
    return text;
}

}  // namespace xmbox::internal
