// Message sets and ISO 8601 bounds as tables: what each text selects in a
// mailbox of a given size, and the failures, each naming its part.
#include "reader/errors.h"
#include "reader/select/select.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

using xmbox::internal::Failure;
using xmbox::internal::MessageSet;
using xmbox::internal::ParseIsoTime;

// A row either chooses or fails. Rows that choose leave out the last two members, and the status
// of 0 they get by default is what the test takes as success.
struct SetCase {
    const char *label;
    std::vector<std::string> texts;  // one set's text each, added in order
    uint64_t count;                  // messages in the mailbox
    std::vector<uint64_t> chosen;    // of 1 to count + 2
    int status = 0;                  // a failure's, with its message
    std::string message{};
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.label; }

// Failures that open with "box:" need the mailbox's size, which Check is given; the others concern
// the text alone. When several parts are outside, the first as written is named, not the lowest:
// "20,15-16" names 20. The number in the last row is above 18446744073709551615, the most a
// uint64_t holds.
const SetCase kSetCases[] = {
    {"one number", {"3"}, 10, {3}},
    {"a range", {"1-5"}, 10, {1, 2, 3, 4, 5}},
    {"an open end", {"8-"}, 10, {8, 9, 10}},
    {"an open end at the last", {"10-"}, 10, {10}},
    {"the last", {"$"}, 10, {10}},
    {"to the last with $", {"9-$"}, 10, {9, 10}},
    {"a list", {"1-2,5,9-"}, 10, {1, 2, 5, 9, 10}},
    {"parts overlapping, out of order, twice", {"6,2-4,3,3-5"}, 10, {2, 3, 4, 5, 6}},
    {"several texts", {"2", "7-8", "$"}, 10, {2, 7, 8, 10}},
    {"the last of one", {"$"}, 1, {1}},
    {"a range of one", {"4-4"}, 4, {4}},
    {"a number past the last",
     {"2,11"},
     10,
     {},
     XMBOX_RANGE,
     "box: message 11 is out of range (it has 10 messages)"},
    {"a range past the last",
     {"5-11"},
     10,
     {},
     XMBOX_RANGE,
     "box: part 5-11 is out of range (it has 10 messages)"},
    {"an open end that starts past the last",
     {"1,12-"},
     10,
     {},
     XMBOX_RANGE,
     "box: part 12- is out of range (it has 10 messages)"},
    {"the first part outside is named",
     {"20,15-16"},
     10,
     {},
     XMBOX_RANGE,
     "box: message 20 is out of range (it has 10 messages)"},
    {"the last of none",
     {"$"},
     0,
     {},
     XMBOX_RANGE,
     "box: message $ is out of range (it has 0 messages)"},
    {"one of one",
     {"2"},
     1,
     {},
     XMBOX_RANGE,
     "box: message 2 is out of range (it has 1 message)"},
    {"message 0",
     {"0"},
     10,
     {},
     XMBOX_RANGE,
     "message 0 is out of range (messages are numbered from 1)"},
    {"a range from 0",
     {"0-3"},
     10,
     {},
     XMBOX_RANGE,
     "part 0-3 is out of range (messages are numbered from 1)"},
    {"backwards",
     {"5-3"},
     10,
     {},
     XMBOX_USAGE,
     "'5-3' is no part of a message set: it is backwards: its end comes before its start"},
    {"a word",
     {"1,two"},
     10,
     {},
     XMBOX_USAGE,
     "'two' is no part of a message set: give N, N-M, N- or $ (the last message), joined by "
     "commas"},
    {"no start",
     {"-5"},
     10,
     {},
     XMBOX_USAGE,
     "'-5' is no part of a message set: give N, N-M, N- or $ (the last message), joined by "
     "commas"},
    {"$ as a start",
     {"$-4"},
     10,
     {},
     XMBOX_USAGE,
     "'$-4' is no part of a message set: $ (the last message) ends a part, or stands alone"},
    {"an empty part",
     {"1,,3"},
     10,
     {},
     XMBOX_USAGE,
     "'' is no part of a message set: give N, N-M, N- or $ (the last message), joined by "
     "commas"},
    {"a trailing comma",
     {"1,"},
     10,
     {},
     XMBOX_USAGE,
     "'1,' is no part of a message set: it ends with a comma"},
    {"empty", {""}, 10, {}, XMBOX_USAGE, "'' is no part of a message set: it is empty"},
    {"blanks",
     {"1, 2"},
     10,
     {},
     XMBOX_USAGE,
     "' 2' is no part of a message set: give N, N-M, N- or $ (the last message), joined by "
     "commas"},
    {"too large",
     {"99999999999999999999"},
     10,
     {},
     XMBOX_USAGE,
     "'99999999999999999999' is no part of a message set: the number is too large"},
};

class MessageSets : public ::testing::TestWithParam<SetCase> {};

// Adds the row's texts to one set, checks it against the count, then asks it about each message.
// Add and Check share the try, so a row need not say which of them refuses it.
TEST_P(MessageSets, ChooseOrNameThePart) {
    const SetCase &c = GetParam();
    MessageSet set;
    try {
        for (const std::string &t : c.texts) set.Add(t);
        set.Check(c.count, "box");
        // Reached only when nothing was thrown. For a row that expects a failure the ASSERT ends
        // the test here, before the checks meant for accepted sets.
        ASSERT_EQ(c.status, 0) << "no failure, where one was expected";
    } catch (const Failure &f) {
        EXPECT_EQ(f.status(), c.status);
        EXPECT_EQ(std::string(f.what()), c.message);
        return;
    }
    std::vector<uint64_t> chosen;
    // Asking in ascending order gives each number once, so "6,2-4,3,3-5" comes out as 2, 3, 4, 5,
    // 6 whatever the order and overlap of its parts.
    for (uint64_t n = 1; n <= c.count; ++n) {
        if (set.Contains(n)) chosen.push_back(n);
    }
    EXPECT_EQ(chosen, c.chosen);
    // An open end goes on past what the reading has seen; a closed set
    // ends at its highest message, where a reading of it may stop.
    bool open = false;
    for (const std::string &t : c.texts)
        open = open || t.back() == '-' || t.find("-$") != std::string::npos;
    // For a closed set this is the last number chosen, so each accepted row must choose at least
    // one message. With "$" and 10 messages the bound is 10, which can be known only after Check.
    EXPECT_EQ(set.Bound(), open ? UINT64_MAX : chosen.back());
    EXPECT_EQ(set.Contains(c.count + 1), open);
    EXPECT_FALSE(set.Contains(0));
}

// The labels hold blanks, commas and $ signs, which GoogleTest refuses in names, so the index is
// used. A row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, MessageSets, ::testing::ValuesIn(kSetCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// Check is not called here: these answers come from the text alone, before the mailbox's size is
// known.
TEST(MessageSets, TheHighestToLookForBeforeReading) {
    MessageSet set;
    set.Add("3,7-9,20-,5");
    // The largest number written counts, wherever it stands, and an open end counts by its start:
    // 20, not the 5 that comes last. Such an end does not name the last message.
    EXPECT_EQ(set.Highest(), 20u);
    EXPECT_FALSE(set.NamesLast());
    MessageSet last;
    last.Add("2,$");
    EXPECT_TRUE(last.NamesLast());
    // $ has no number yet, so only the 2 counts.
    EXPECT_EQ(last.Highest(), 2u);
    // A set to which nothing was added takes any message.
    MessageSet all;
    EXPECT_TRUE(all.all());
    EXPECT_TRUE(all.Contains(123456));
}

// ------------------------------------------------------------- times

struct TimeCase {
    const char *text;
    // The span is half open: first belongs to it and end does not, so a minute is 60 apart and a
    // second 1.
    int64_t first, end;  // worked out by hand: seconds since 1970 UTC
};

// An offset is subtracted to reach UTC: 14:30:15 at +01:00 is 1709821815 - 3600 = 1709818215, and
// 14:30 at -05:30 is 1709821800 + 19800 = 1709841600. A fraction above zero moves first up to the
// next whole second, so with .25 both ends are 1709821816 and the span is empty.
const TimeCase kTimeCases[] = {
    {"2024", 1704067200, 1735689600},                  // the year, leap: 366 days
    {"2024-02", 1706745600, 1709251200},               // February 2024, 29 days
    {"2023-12", 1701388800, 1704067200},               // into the next year
    {"2024-03-07", 1709769600, 1709856000},            // the day
    {"2024-02-29", 1709164800, 1709251200},            // a leap day
    {"2024-03-07T14:30", 1709821800, 1709821860},      // the minute
    {"2024-03-07 14:30", 1709821800, 1709821860},      // a space for the T
    {"2024-03-07t14:30:15", 1709821815, 1709821816},   // the second
    {"2024-03-07T14:30:15Z", 1709821815, 1709821816},  // UTC said
    {"2024-03-07T14:30:15+01:00", 1709818215, 1709818216},
    {"2024-03-07T14:30:15+0100", 1709818215, 1709818216},
    {"2024-03-07T14:30:15+01", 1709818215, 1709818216},
    {"2024-03-07T14:30-05:30", 1709841600, 1709841660},   // a minute, west
    {"2024-03-07T14:30:15.000", 1709821815, 1709821816},  // a fraction of zero
    {"2024-03-07T14:30:15.25Z", 1709821816, 1709821816},  // past the second: none of it
    {"1970-01-01T00:00:00Z", 0, 1},
    {"1969-12-31T23:59:59Z", -1, 0},
    {"0001-01-01", -62135596800, -62135510400},
};

class IsoTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimes, CoverWhatTheyName) {
    const TimeCase &c = GetParam();
    xmbox::internal::TimeSpan span = ParseIsoTime(c.text, "the start date");
    // TimeCase has no PrintTo, so the text is added to the message to show which row failed.
    EXPECT_EQ(span.first, c.first) << c.text;
    EXPECT_EQ(span.end, c.end) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, IsoTimes, ::testing::ValuesIn(kTimeCases));

TEST(IsoTimes, WhatIsNoDateIsRefusedByName) {
    // Among these are a leap day in a common year (2023-02-29), a second of 60, zones without a
    // time, and the form without dashes, 20240307.
    for (const char *bad :
         {"", "24", "2024-3", "2024-13", "2024-02-30", "2023-02-29", "2024-03-07T",
          "2024-03-07T24:00", "2024-03-07T14:60", "2024-03-07T14:30:60", "2024-03-07Z",
          "2024-03-07+01:00", "2024-03-07T14:30+25:00", "2024-03-07T14:30+01:60",
          "2024-03-07T14:30:15.", "2024-03-07T14:30 UTC", "March 2024", "2024/03/07",
          "20240307"}) {
        try {
            // The second argument is the name the failure gives the date. It differs from the one
            // used in the table test, and the message below must begin with it.
            ParseIsoTime(bad, "the end date");
            ADD_FAILURE() << "'" << bad << "' parsed";
        } catch (const Failure &f) {
            EXPECT_EQ(f.status(), XMBOX_USAGE);
            EXPECT_EQ(std::string(f.what()),
                      "the end date '" + std::string(bad) +
                          "' is no ISO 8601 date or time: give 2024, 2024-03, 2024-03-07, "
                          "2024-03-07T14:30, 2024-03-07T14:30:15, with Z or an offset such as "
                          "+01:00 after a time (UTC without one)");
        }
    }
}

}  // namespace
}  // namespace xmbox_reader_test
