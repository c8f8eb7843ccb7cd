// Filters on tests/cli/data/select.mbox, a mailbox made for them, whose
// answers were worked out by hand from its bytes:
//
//   n  date (UTC)            list-id  subject; body
//   1  2024-03-04T09:00:00Z  Makers   [PATCH 1/2] laser: a slower first pass;
//                                     Signed-off-by
//   2  2024-03-04T23:30:00Z  Makers   Re: [PATCH 1/2] laser: ...; >From the manual
//   3  2024-03-05T00:15:00Z  -        Zajęcia on Friday; From the workshop,
//                                     >>From an older note
//   4  2024-03-06T12:00:00Z  -        Delivery report (the separator's date); no body
//   5  none                  -        [PATCH 2/2] laser: a cooler nozzle; Signed-off-by
//   6  2024-03-30T23:59:59Z  Makers   End of March, in Osaka (CR LF lines)
//   7  2024-04-01T00:00:00Z  Other    april: the new booking rules; signed-off-by,
//                                     a run of a's and a b
//
// Every row is read five ways: in order by one instance, in windows, by
// four instances with chunks of a few dozen bytes, both, and by default;
// the iteration, the count and the mbox written must agree on each.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

// XMBOX_SOURCE_DIR is joined to the next literal by the compiler's own rules only through
// std::string here, so the path comes out absolute or relative just as that macro is.
std::string SelectFixture() {
    return std::string(XMBOX_SOURCE_DIR) + "/tests/cli/data/select.mbox";
}

// One way of reading the mailbox. The answers in Cases() must not depend on it, so a row that
// fails under one Way and passes under another points at the reading and not at the filter.
struct Way {
    const char *name;
    uint32_t jobs;
    uint64_t chunkBytes;
    uint64_t windowBytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Way.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Way &w, std::ostream *os) { *os << w.name; }

// The sizes are small on purpose of the test's reach: message 2 is 284 bytes long (389 to 673), so
// with chunks of 48 bytes at least five chunk boundaries fall inside it. Raising them above the
// size of the fixture's messages would leave the joins between chunks largely untested.
const Way kWays[] = {
    {"in order", 1, 0, 0},        {"in windows", 1, 0, 600},
    {"in tiny chunks", 4, 48, 0}, {"in tiny chunks and windows", 3, 64, 700},
    {"by default", 0, 0, 0},
};

// Starts from the shared Options() and replaces just the three settings a Way varies, so whatever
// else the tests need from Options() is kept.
xmbox::ReaderOptions OptionsFor(const Way &way) {
    xmbox::ReaderOptions o = Options();
    o.jobs = way.jobs;
    o.chunkBytes = way.chunkBytes;
    o.windowBytes = way.windowBytes;
    return o;
}

// One filter and its answer. The chosen numbers count from 1 and must be listed in ascending
// order, because they are compared as a whole vector with what the iteration gives in mailbox
// order.
struct FilterCase {
    const char *label;
    xmbox::Filter filter;
    std::vector<uint64_t> chosen;
};

// With one argument the span is open at its end: Since("2024-03-05") takes 3, 4, 6 and 7, up to
// the last dated message. The arguments are taken by value and moved into the filter.
xmbox::Filter Since(std::string since, std::string until = "") {
    xmbox::Filter f;
    f.since = std::move(since);
    f.until = std::move(until);
    return f;
}
xmbox::Filter Until(std::string until) { return Since("", std::move(until)); }
// Each pair is a field name and a pattern, and a message must satisfy all the pairs: "laser" and
// "nozzle" on the subject leave only message 5, though 1 and 2 have "laser" too. ignoreCase is one
// switch for the whole filter, not for a single pair.
xmbox::Filter Match(std::vector<std::pair<std::string, std::string>> matches,
                    bool ignoreCase = false) {
    xmbox::Filter f;
    f.matches = std::move(matches);
    f.ignoreCase = ignoreCase;
    return f;
}
xmbox::Filter Body(std::string pattern, bool ignoreCase = false) {
    xmbox::Filter f;
    f.body = std::move(pattern);
    f.ignoreCase = ignoreCase;
    return f;
}
xmbox::Filter Messages(std::string set) {
    xmbox::Filter f;
    f.messages = std::move(set);
    return f;
}
// Lets a table row combine conditions in one expression: the filter comes in by value, change
// edits that copy, and the copy is returned, so the filter passed in by a caller is not altered.
template <typename Change>
xmbox::Filter With(xmbox::Filter f, Change &&change) {
    change(f);
    return f;
}

// The table that the test below runs under each Way. A new row needs its numbers worked out from
// the fixture's bytes, not copied from a run, or it would only confirm what the reader does
// already.
std::vector<FilterCase> Cases() {
    // The time rows sit on edges. Midnight of 31 March at +09:00 is 15:00 UTC on the 30th, so
    // message 6, at 23:59:59 that day, is in; the same text without a zone is midnight UTC, one
    // second after message 6, and only 7 is left. As an until, 23:59:59Z still takes message 6 and
    // 23:59:58Z does not. Message 5 has no date, so it fails any bound and comes back when the
    // bound is inverted.
    std::vector<FilterCase> c = {
        {"since a day: message 2 is the day before in UTC", Since("2024-03-05"), {3, 4, 6, 7}},
        {"until a day: the whole day", Until("2024-03-04"), {1, 2}},
        {"a month", Since("2024-03", "2024-03"), {1, 2, 3, 4, 6}},
        {"until the last second, inclusive", Until("2024-03-30T23:59:59Z"), {1, 2, 3, 4, 6}},
        {"until the second before", Until("2024-03-30T23:59:58Z"), {1, 2, 3, 4}},
        {"since a time in another zone", Since("2024-03-31T00:00:00+09:00"), {6, 7}},
        {"since a time without a zone is UTC", Since("2024-03-31T00:00"), {7}},
        {"undated", With({}, [](xmbox::Filter &f) { f.undated = true; }), {5}},
        {"a field anywhere", Match({{"subject", "\\[PATCH"}}), {1, 2, 5}},
        {"a field at its start", Match({{"Subject", "^\\[PATCH"}}), {1, 5}},
        {"a field others lack", Match({{"list-id", "makers"}}), {1, 2, 6}},
        {"letter case counts", Match({{"list-id", "MAKERS"}}), {}},
        {"letter case ignored", Match({{"list-id", "MAKERS"}}, true), {1, 2, 6}},
        {"an address field's text", Match({{"from", "^Ada Lindqvist <ada@"}}), {1}},
        {"an address list", Match({{"to", "makers@harbor"}}), {1, 2, 3}},
        {"a decoded word", Match({{"subject", "Zaję"}}), {3}},
        {"a decoded word in any case", Match({{"subject", "ZAJĘ"}}, true), {3}},
        {"the same field twice", Match({{"subject", "laser"}, {"subject", "nozzle"}}), {5}},
        {"an empty pattern: the field is there", Match({{"list-id", ""}}), {1, 2, 6, 7}},
        {"the body", Body("Signed-off-by"), {1, 5}},
        {"the body in any case", Body("Signed-off-by", true), {1, 5, 7}},
        {"the body as extracted: one > taken off", Body("^From the"), {2, 3}},
        {"the body as extracted: of two, one", Body("^>From an older"), {3}},
        {"the body of CR LF lines, line by line",
         Body("^The last second of the month, in UTC\\.$"),
         {6}},
        {"inverted",
         With(Match({{"subject", "\\[PATCH"}}), [](xmbox::Filter &f) { f.invert = true; }),
         {3, 4, 6, 7}},
        {"inverted dates take the undated",
         With(Since("2024-03-05"), [](xmbox::Filter &f) { f.invert = true; }),
         {1, 2, 5}},
        {"dates and a field",
         With(Since("2024-03-04", "2024-03-04"),
              [](xmbox::Filter &f) {
                  // The bound and the pattern must both hold: message 5 has PATCH in its subject
                  // but no date, so it stays out and the answer is 1 and 2.
                  f.matches = {{"subject", "PATCH"}};
              }),
         {1, 2}},
        {"dates, a field and the body",
         With(Since("2024-03-04", "2024-03-04"),
              [](xmbox::Filter &f) {
                  // Adds the conditions one on another: the day leaves 1 and 2, both have PATCH,
                  // and of these only message 1 has the sign-off in its body.
                  f.matches = {{"subject", "PATCH"}};
                  f.body = "Signed-off-by";
              }),
         {1}},
        {"a set", Messages("2-4,$"), {2, 3, 4, 7}},
        {"the last", Messages("$"), {7}},
        {"an open end", Messages("6-"), {6, 7}},
        {"a set and a field",
         With(Messages("1-5"),
              [](xmbox::Filter &f) {
                  // The set alone would give 1 to 5; the subject drops 3 and 4, which have no
                  // PATCH in theirs.
                  f.matches = {{"subject", "PATCH"}};
              }),
         {1, 2, 5}},
        {"a set, inverted: the set is not",
         With(Messages("3-"),
              [](xmbox::Filter &f) {
                  // The list-id is there in 1, 2, 6 and 7. Inverting only the match within the set
                  // 3- gives 3, 4 and 5; inverting the set along with it would bring in 1 and 2 as
                  // well. The row tells these two readings apart.
                  f.matches = {{"list-id", "."}};
                  f.invert = true;
              }),
         {3, 4, 5}},
        {"all", xmbox::Filter{}, {1, 2, 3, 4, 5, 6, 7}},
    };
    return c;
}

// The TEST_P cases run once for each Way, under the suite name Ways/Filters. The plain TEST cases
// further down use Filters as a suite name only: they have no parameter and run once.
class Filters : public ::testing::TestWithParam<Way> {};

// select() has to come before the loop, which then reads from the first chosen message. It leaves
// the filter set on the reader, so a caller that wants the whole mailbox afterwards must call
// selectAll().
std::vector<uint64_t> Iterated(xmbox::Reader &reader, const xmbox::Filter &filter) {
    reader.select(filter);
    std::vector<uint64_t> numbers;
    for (const xmbox::Message &m : reader) numbers.push_back(m.number);
    return numbers;
}

// Puts each case to the reader by three routes, iteration, count and writing, which must agree
// with the table and so with one another.
TEST_P(Filters, ChooseTheMessagesWorkedOut) {
    if (!xmbox::Reader::hasHeaders() || !xmbox::Reader::hasPatterns())
        GTEST_SKIP() << "this build has no header fields or patterns";
    // One reader serves the whole table, so a selection that left anything behind from the case
    // before, a position or a pattern, would show up as a wrong answer in the next one.
    xmbox::Reader reader = xmbox::Reader::open(SelectFixture(), OptionsFor(GetParam()));
    for (const FilterCase &c : Cases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Iterated(reader, c.filter), c.chosen);
        EXPECT_EQ(reader.count(c.filter), c.chosen.size());
        // The mbox of them holds them, in order, with their bytes.
        xmbox::StringSink mbox;
        reader.writeMbox(c.filter, mbox);
        // An empty choice, such as MAKERS with letter case counting, has nothing to read back, so
        // the text written is compared directly and the rest of the round is passed over.
        if (c.chosen.empty()) {
            EXPECT_EQ(mbox.str(), "");
            continue;
        }
        xmbox::Reader back = xmbox::Reader::openMemory(mbox.str(), "mbox", Options());
        std::vector<std::string> subjects, expected;
        for (const xmbox::Message &m : back) subjects.push_back(m.subject);
        // The case's filter must be lifted first: all is indexed by message number, and a list cut
        // down to the chosen ones would be too short. For the choice {3} it would hold one message
        // while all[2] is asked for.
        reader.selectAll();
        std::vector<xmbox::Message> all;
        for (const xmbox::Message &m : reader) all.push_back(m);
        // Numbers count from 1 and the vector from 0, so message 5 is all[4].
        for (uint64_t n : c.chosen) expected.push_back(all[n - 1].subject);
        EXPECT_EQ(subjects, expected);
    }
}

TEST_P(Filters, TheIterationGivesTheRecordsOfTheMessagesChosen) {
    if (!xmbox::Reader::hasHeaders() || !xmbox::Reader::hasPatterns())
        GTEST_SKIP() << "this build has no header fields or patterns";
    xmbox::ReaderOptions o = OptionsFor(GetParam());
    // Two fields the filter does not use, while the filter matches on subject, which is not asked
    // for here. The checks on headers below depend on this order.
    o.fields = {"message-id", "list-id"};
    xmbox::Reader reader = xmbox::Reader::open(SelectFixture(), o);
    xmbox::Filter f = Match({{"subject", "PATCH"}});
    // The bound is what keeps message 5 out: its subject has PATCH but it has no date, so two
    // messages are left instead of three.
    f.since = "2024-03";
    reader.select(f);
    std::vector<xmbox::Message> got(reader.begin(), reader.end());
    // An ASSERT and not an EXPECT, since the lines below index got[1] and would read past the end
    // of a shorter vector.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].number, 2u);
    EXPECT_EQ(got[1].subject, "Re: [PATCH 1/2] laser: a slower first pass");
    // Offsets count from the start of the mailbox, so they must come out the same however the
    // bytes were cut into chunks or windows.
    EXPECT_EQ(got[1].start, 389u);
    EXPECT_EQ(got[1].end, 673u);
    // The caller's fields, in the caller's order, and none of the filter's.
    ASSERT_EQ(got[1].headers.size(), 2u);
    EXPECT_EQ(got[1].headers[0].name, "message-id");
    // A field that was asked for and is missing from the message still takes its place, marked as
    // not present, so headers[i] can be paired with fields[i].
    EXPECT_FALSE(got[1].headers[0].present);
    EXPECT_EQ(got[1].headers[1].text, "Makers <makers.harbor.example>");
    // A message of the iteration copies out as ever.
    EXPECT_EQ(reader.messageBytes(2).substr(0, 36), "From: =?utf-8?q?Bj=C3=B6rn_=C3=98deg");
}

// GoogleTest allows only letters, digits and underscores in these names, so "in tiny chunks"
// becomes in_tiny_chunks. They must also differ from row to row. The TEST_P further down is
// covered too, because GoogleTest joins tests and instantiations when it starts up.
INSTANTIATE_TEST_SUITE_P(Ways, Filters, ::testing::ValuesIn(kWays), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n) {
        if (ch == ' ') ch = '_';
    }
    return n;
});

// ----------------------------------------------------------- failures

struct FailureCase {
    const char *label;
    xmbox::Filter filter;
    xmbox::ErrorKind kind;
    std::string message;  // with {box} for the fixture's path
};

// The texts that open with {box} speak of the mailbox as well as the filter; the others can be
// told from the filter alone. The last row fails only on reaching message 7: a run of four a's can
// be shared out among the nested repeats in 8 ways, each further a doubles that, and the b after
// the run makes them all fail.
std::vector<FailureCase> FailureCases() {
    return {
        {"a part past the last", Messages("2,5-9"), xmbox::ErrorKind::range,
         "{box}: part 5-9 is out of range (it has 7 messages)"},
        {"a number past the last", Messages("8"), xmbox::ErrorKind::range,
         "{box}: message 8 is out of range (it has 7 messages)"},
        {"a pattern that is none", Match({{"subject", "("}}), xmbox::ErrorKind::usage,
         "the pattern for subject '(' is no pattern: missing closing parenthesis (at byte 1)"},
        {"a field that is no header name", Match({{"list id", "x"}}), xmbox::ErrorKind::usage,
         "'list id' is no header name (printable ASCII without blanks or a colon)"},
        {"the date as a field", Match({{"date-utc", "2024"}}), xmbox::ErrorKind::usage,
         "'date-utc' is the date as a time, no header field: bound it with since and until"},
        {"no date", Since("2024-02-30"), xmbox::ErrorKind::usage,
         "the start date '2024-02-30' is no ISO 8601 date or time: give 2024, 2024-03, "
         "2024-03-07, 2024-03-07T14:30, 2024-03-07T14:30:15, with Z or an offset such as "
         "+01:00 after a time (UTC without one)"},
        {"an end before the start", Since("2024-03-05", "2024-03-04"), xmbox::ErrorKind::usage,
         "the end date 2024-03-04 comes before the start date 2024-03-05: no date is between "
         "them"},
        {"undated with a bound",
         With(Since("2024"), [](xmbox::Filter &f) { f.undated = true; }),
         xmbox::ErrorKind::usage,
         "messages without a date are outside every date bound: undated does not go with since "
         "or until"},
        {"a pattern that backtracks without end", Body("(a+)+$"), xmbox::ErrorKind::usage,
         "{box}: message 7: the body pattern '(a+)+$' takes more than PCRE2 allows one match "
         "(10000000 steps, or its memory): it backtracks too much on this text (nested repeats "
         "such as (a+)+ do); write it otherwise"},
    };
}

// Some messages name no mailbox, so finding no mark is normal and leaves the text as it is. The 5
// is the length of {box}, and only the first mark is replaced.
std::string WithBox(std::string text) {
    size_t at = text.find("{box}");
    if (at != std::string::npos) text.replace(at, 5, SelectFixture());
    return text;
}

TEST_P(Filters, FailOneLineNamingWhatIsWrong) {
    if (!xmbox::Reader::hasHeaders() || !xmbox::Reader::hasPatterns())
        GTEST_SKIP() << "this build has no header fields or patterns";
    xmbox::Reader reader = xmbox::Reader::open(SelectFixture(), OptionsFor(GetParam()));
    for (const FailureCase &c : FailureCases()) {
        SCOPED_TRACE(c.label);
        // The three rounds are select with iteration, count, and writing; each must fail with the
        // same kind and the same text.
        for (int call = 0; call < 3; ++call) {
            try {
                if (call == 0) {
                    reader.select(c.filter);
                    // The loop belongs inside the try because some failures come only while
                    // reading. It has no work of its own: the cast just keeps the compiler from
                    // warning of an unused variable.
                    for (const xmbox::Message &m : reader) (void)m;
                } else if (call == 1) {
                    reader.count(c.filter);
                } else {
                    xmbox::StringSink sink;
                    reader.writeMbox(c.filter, sink);
                }
                ADD_FAILURE() << "no failure, call " << call;
            } catch (const xmbox::Error &e) {
                EXPECT_EQ(e.kind(), c.kind) << call;
                EXPECT_EQ(std::string(e.what()), WithBox(c.message)) << call;
            }
        }
    }
    // The reader reads on after them all.
    reader.selectAll();
    EXPECT_EQ(std::distance(reader.begin(), reader.end()), 7);
}

// A reader let go of in the middle of a selection read by several
// instances: their threads, still reading ahead and matching, are gone
// before the patterns they match with (the sanitizers' build tells a use
// after the patterns are freed).
TEST(Filters, AReaderClosedInTheMiddleOfASelectionEndsItsThreadsFirst) {
    // The filter here has a body pattern and nothing else, so header support is not asked for.
    if (!xmbox::Reader::hasPatterns()) GTEST_SKIP() << "this build has no patterns";
    std::string mailbox;
    // A message comes to 180 to 183 bytes, so the mailbox is about 548,000 bytes, or some 268
    // chunks of 2048. That leaves plenty of reading ahead when the first message is handed out.
    for (int n = 1; n <= 3000; ++n) {
        mailbox += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: message " +
                   std::to_string(n) + "\n\n" + std::string(100, 'x') + " Signed-off-by\n\n";
    }
    // Thread timing differs from run to run, so the closing is tried five times, each with a
    // reader of its own.
    for (int round = 0; round < 5; ++round) {
        xmbox::ReaderOptions o = Options();
        o.jobs = 4;
        o.chunkBytes = 2048;
        xmbox::Reader reader = xmbox::Reader::openMemory(mailbox, "many.mbox", o);
        xmbox::Filter f;
        f.body = "Signed-off-by$";
        reader.select(f);
        xmbox::Message m;
        // Just one message is taken. The reader then goes out of scope at the end of the round
        // with nearly 3000 still unread, and its destructor has to deal with the threads.
        ASSERT_TRUE(reader.next(m));
        EXPECT_EQ(m.number, 1u);
    }
}

TEST(Filters, ACostlyPatternFailsAtItsMessageAfterTheOnesBefore) {
    if (!xmbox::Reader::hasPatterns()) GTEST_SKIP() << "this build has no patterns";
    xmbox::Reader reader = xmbox::Reader::open(SelectFixture(), Options());
    // The pattern is matched against the whole message as extracted,
    // header block included: message 6's Subject line ends with an a, and
    // the pattern matches there; every other before the 7th is chosen.
    xmbox::Filter f = Body("(a+)+$");
    // Inverted, so that messages are given before the failure: 1 to 5 do not match and are chosen,
    // 6 matches and is passed over, and 7 ends the reading.
    f.invert = true;
    reader.select(f);
    // Declared outside the try so that the numbers gathered before the exception can still be
    // checked after it.
    std::vector<uint64_t> given;
    try {
        for (const xmbox::Message &m : reader) given.push_back(m.number);
        ADD_FAILURE() << "no failure";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::usage);
    }
    EXPECT_EQ(given, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST(Filters, ABuildWithoutTheirLibrariesRefusesThemByName) {
    xmbox::Reader reader = xmbox::Reader::open(SelectFixture(), Options());
    // A set and an inversion need nothing of GMime or PCRE2.
    xmbox::Filter f = Messages("2-3");
    f.invert = true;
    // Inversion does not touch the set. With no other condition each message of 2-3 passes, so the
    // inverted filter takes none of them, and the plain one takes both.
    EXPECT_EQ(reader.count(f), 0u);
    f.invert = false;
    EXPECT_EQ(reader.count(f), 2u);
    // The skip comes after the counts above, so those are checked in any build.
    if (xmbox::Reader::hasHeaders() && xmbox::Reader::hasPatterns())
        GTEST_SKIP() << "this build has both";
    try {
        // At least one library is absent by now. If header fields are there it must be the
        // patterns, so a body filter is tried; otherwise a date is, also when both are absent.
        reader.select(xmbox::Reader::hasHeaders() ? Body("x") : Since("2024"));
        ADD_FAILURE() << "no failure";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::unsupported);
        EXPECT_EQ(e.exitCode(), 2);
        std::string expected =
            xmbox::Reader::hasHeaders()
                ? "patterns are not in this build of the reader library (it was built without "
                  "PCRE2)"
                : "filters on dates and header fields are not in this build of the reader "
                  "library (it was built without GMime)";
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

// The C API takes the same filter as a structure.
TEST(Filters, TheCApiTakesTheFilterAsAStructure) {
    if (!xmbox::Reader::hasHeaders() || !xmbox::Reader::hasPatterns())
        GTEST_SKIP() << "this build has no header fields or patterns";
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    // The options hold a bare pointer, so the string needs a name of its own to stay alive;
    // c_str() on a temporary would dangle by the time the reader is opened.
    std::string module = ModulePath();
    o.module_path = module.c_str();
    xmbox_reader *r = nullptr;
    ASSERT_EQ(xmbox_reader_open_path(SelectFixture().c_str(), &o, &r), XMBOX_OK);
    xmbox_match matches[] = {{"subject", "PATCH"}, {"list-id", "Makers"}};
    xmbox_filter f;
    // The structure is initialised before any member is set, so those this test leaves alone have
    // defined values.
    xmbox_filter_init(&f);
    f.messages = "1-6";
    f.until = "2024-03-04";
    f.matches = matches;
    f.match_count = 2;
    ASSERT_EQ(xmbox_reader_select(r, &f), XMBOX_OK) << xmbox_reader_errmsg(r);
    xmbox_message m;
    std::vector<uint64_t> numbers;
    // The loop stops at any status but XMBOX_OK, so the status is kept and compared with
    // XMBOX_DONE, to tell the end of the selection from a failure.
    int status;
    while ((status = xmbox_reader_next(r, &m)) == XMBOX_OK) numbers.push_back(m.number);
    EXPECT_EQ(status, XMBOX_DONE);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2}));
    uint64_t count = 0;
    // The count goes by the structure it is handed: with this added, only message 2, which has
    // "From the manual", is left of 1 and 2.
    f.body = "manual";
    ASSERT_EQ(xmbox_reader_count_selected(r, &f, &count), XMBOX_OK);
    EXPECT_EQ(count, 1u);
    // NULL is every message, for every call.
    ASSERT_EQ(xmbox_reader_count_selected(r, nullptr, &count), XMBOX_OK);
    EXPECT_EQ(count, 7u);
    ASSERT_EQ(xmbox_reader_select(r, nullptr), XMBOX_OK);
    numbers.clear();
    while (xmbox_reader_next(r, &m) == XMBOX_OK) numbers.push_back(m.number);
    EXPECT_EQ(numbers.size(), 7u);
    // What is not a filter, with its message.
    xmbox_match bad[] = {{"subject", nullptr}};
    f.matches = bad;
    f.match_count = 1;
    EXPECT_EQ(xmbox_reader_select(r, &f), XMBOX_USAGE);
    EXPECT_STREQ(xmbox_reader_errmsg(r), "xmbox_filter: a match's field or pattern is NULL");
    // match_count is still 1, so this is a list said to have an entry but with no array behind it.
    f.matches = nullptr;
    EXPECT_EQ(xmbox_reader_select(r, &f), XMBOX_USAGE);
    EXPECT_STREQ(xmbox_reader_errmsg(r), "xmbox_filter: matches is NULL");
    EXPECT_EQ(xmbox_reader_count_selected(r, nullptr, nullptr), XMBOX_USAGE);
    xmbox_reader_close(r);
}

}  // namespace
}  // namespace xmbox_reader_test
