// Matching the rest of a candidate separator line against the envelope
// shape, one word at a time: words are the runs of bytes between spaces.
#include "module/mbox/envelope_shape.h"

#include <cstring>

namespace {

// The word the shape wants next, in the order of the line.
enum Expect : uint8_t {
    kSender,      // W, right after "From "
    kAtOrDay,     // "at" (one space on each side) or the day of the week
    kAtSender,    // the W after "at"
    kDay,         // the day of the week
    kMonth,       // the month
    kDayOfMonth,  // D{1,2}
    kTime,        // D{1,2}:D{2}, or with :D{2} more
    kZoneOrYear,  // the zone, or the year
    kYear,        // D{4} after a zone
    kTrailing,    // the line is complete: only spaces and tabs may follow
    kFailed,
};

constexpr uint32_t kWordBytes = sizeof(EnvelopeShape{}.word);

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

bool AllDigits(const uint8_t *word, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (!IsDigit(word[i])) return false;
    return true;
}

// Whether the word is one of names, 3 bytes each, exactly so written.
bool IsOneOf(const uint8_t *word, uint32_t length, const char *names) {
    if (length != 3) return false;
    for (const char *name = names; *name != '\0'; name += 3)
        if (std::memcmp(word, name, 3) == 0) return true;
    return false;
}

bool IsDayName(const uint8_t *word, uint32_t length) {
    return IsOneOf(word, length, "MonTueWedThuFriSatSun");
}

bool IsMonthName(const uint8_t *word, uint32_t length) {
    return IsOneOf(word, length, "JanFebMarAprMayJunJulAugSepOctNovDec");
}

// D{1,2} ":" D{2} (":" D{2})?
bool IsTime(const uint8_t *word, uint32_t length) {
    if (length < 4 || length > kWordBytes) return false;
    uint32_t hour = word[1] == ':' ? 1 : 2;
    if (length != hour + 3 && length != hour + 6) return false;
    if (!AllDigits(word, hour) || word[hour] != ':' || !AllDigits(word + hour + 1, 2))
        return false;
    return length == hour + 3 || (word[hour + 3] == ':' && AllDigits(word + hour + 4, 2));
}

// +hhmm, -hhmm, or 3 to 5 capital letters.
bool IsZone(const uint8_t *word, uint32_t length) {
    if (length == 5 && (word[0] == '+' || word[0] == '-')) return AllDigits(word + 1, 4);
    if (length < 3 || length > 5) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (word[i] < 'A' || word[i] > 'Z') return false;
    return true;
}

// What the shape wants after a word; `length` is capped at one more than
// the bytes kept, so a long word is never taken for a short one.
uint8_t AfterWord(uint8_t expect, const uint8_t *word, uint32_t length, uint32_t spacesBefore) {
    switch (expect) {
    case kSender: return spacesBefore == 0 ? kAtOrDay : kFailed;
    case kAtOrDay:
        if (spacesBefore == 1 && length == 2 && word[0] == 'a' && word[1] == 't')
            return kAtSender;
        return IsDayName(word, length) ? kMonth : kFailed;
    case kAtSender: return spacesBefore == 1 ? kDay : kFailed;
    case kDay: return IsDayName(word, length) ? kMonth : kFailed;
    case kMonth: return IsMonthName(word, length) ? kDayOfMonth : kFailed;
    case kDayOfMonth: return length <= 2 && AllDigits(word, length) ? kTime : kFailed;
    case kTime: return IsTime(word, length) ? kZoneOrYear : kFailed;
    case kZoneOrYear:
        if (length == 4 && AllDigits(word, 4)) return kTrailing;
        return IsZone(word, length) ? kYear : kFailed;
    case kYear: return length == 4 && AllDigits(word, 4) ? kTrailing : kFailed;
    default: return kFailed;  // a word after the year, or after a failure
    }
}

void EndWord(EnvelopeShape *shape) {
    shape->expect = AfterWord(shape->expect, shape->word, shape->length, shape->spaces);
    shape->length = 0;
    shape->spaces = 0;
}

}  // namespace

void StartEnvelopeShape(EnvelopeShape *shape) {
    shape->expect = kSender;
    shape->length = 0;
    shape->spaces = 0;
}

void FeedEnvelopeShape(EnvelopeShape *shape, const uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n && shape->expect != kFailed; ++i) {
        uint8_t byte = bytes[i];
        if (byte == ' ' || byte == '\t') {
            if (shape->length != 0) EndWord(shape);
            // Words are parted by spaces; a tab may only trail the year.
            if (byte == '\t' && shape->expect != kTrailing) shape->expect = kFailed;
            if (shape->spaces < 2) ++shape->spaces;  // 0, 1 or more is all that counts
            continue;
        }
        if (shape->length < kWordBytes) shape->word[shape->length] = byte;
        if (shape->length <= kWordBytes) ++shape->length;
    }
}

bool EnvelopeShapeMatches(const EnvelopeShape *shape) {
    if (shape->length == 0) return shape->expect == kTrailing;
    return AfterWord(shape->expect, shape->word, shape->length, shape->spaces) == kTrailing;
}
