// Header fields beyond the summary through the C++ and C APIs, on a
// fixture made for them (tests/reader/data/headers.mbox): folded and
// encoded fields, address lists with groups and encoded names, References
// over several lines, dates in RFC 5322's forms, obsolete ones and
// asctime's, dates that do not parse, and a Subject that is missing,
// empty or reads "None". Every expectation is worked out from the
// fixture's bytes; the readings in order and in parallel, in windows or
// not, give the same.
#include "reader/headers/headers.h"
#include "reader/headers/decode.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace xmbox_reader_test {
namespace {

using xmbox::Address;

std::string HeadersFixture() {
    return std::string(XMBOX_SOURCE_DIR) + "/tests/reader/data/headers.mbox";
}

// Ten header names and "date-utc", which asks for the date and yields no header of its own. That
// is why CheckMessage expects one header fewer than there are names here.
const std::vector<std::string> kFields = {"Subject",    "From",        "To",         "Cc",
                                          "Message-ID", "In-Reply-To", "References", "List-Id",
                                          "X-Mailer",   "Resent-Date", "date-utc"};

// What one message gives.
struct Expected {
    // The summary's Subject and From, and whether each is missing.
    std::string subject;
    // A missing Subject is given as the text "None", the same as a Subject that really reads None.
    // Messages 2 and 4 differ only by this flag.
    bool subjectMissing;
    std::string from;
    bool fromMissing;
    // Fields by name: absent when not listed; text, and the lists.
    struct Field {
        // Written in lower case, because it is compared exactly with the names the reader gives
        // back.
        const char *name;
        std::string text;
        // Filled for In-Reply-To and References. A Message-ID is a single id and stands in text
        // alone, so its items are expected to be empty.
        std::vector<std::string> items;
        // Filled for the address fields; a bare address has an empty name.
        std::vector<Address> addresses;
    };
    std::vector<Field> fields;
    xmbox::DateSource dateSource;
    std::string dateUtc;  // "" for none
    // Minutes east of UTC, and empty where the date writes no zone or writes -0000. It does not
    // enter dateUtc, which already has it applied: message 2's 11:30 EST is 16:30 UTC with -300.
    std::optional<int32_t> offset;
};

// The entries stand in the fixture's order, since the tests match them to messages by position. A
// message added to the fixture needs its entry at the same place here. The vector is built once,
// on the first call.
const std::vector<Expected> &Messages() {
    static const std::vector<Expected> kMessages = {
        // 1: no From line, a separator without a sender.
        {"Caf\xC3\xA9 and th\xC3\xA9 folded",
         false,
         "None",
         true,
         {{"subject", "Caf\xC3\xA9 and th\xC3\xA9 folded", {}, {}},
          {"to",
           "Bj\xC3\xB6rn <bjorn@fjord.example>, ada@harbor.example, \"Doe, John\" "
           "<john@doe.example>",
           {},
           {{"Bj\xC3\xB6rn", "bjorn@fjord.example"},
            {"", "ada@harbor.example"},
            {"Doe, John", "john@doe.example"}}},
          {"cc",
           "Zofia W\xC3\xB3jcik <zofia@krakow.example>",
           {},
           {{"Zofia W\xC3\xB3jcik", "zofia@krakow.example"}}},
          {"message-id", "first@harbor.example", {}, {}},
          {"list-id", "Harbor Street makers <makers.harbor-street.example>", {}, {}}},
         xmbox::DateSource::header,
         "2024-03-07T11:30:45Z",
         60},
        // 2: no Subject line, References over three lines, an obsolete date.
        {"None",
         true,
         "Ada Lindqvist <ada@harbor.example>",
         false,
         {{"from",
           "Ada Lindqvist <ada@harbor.example>",
           {},
           {{"Ada Lindqvist", "ada@harbor.example"}}},
          {"message-id", "second@harbor.example", {}, {}},
          {"in-reply-to", "first@harbor.example", {"first@harbor.example"}, {}},
          {"references",
           "root@harbor.example, first@harbor.example, middle@harbor.example",
           {"root@harbor.example", "first@harbor.example", "middle@harbor.example"},
           {}},
          {"x-mailer", "Harbor Mail \xE2\x9C\x89", {}, {}}},
         xmbox::DateSource::header,
         "2024-03-07T16:30:00Z",
         -300},
        // 3: an empty Subject and From; asctime's form in the Date header.
        {"",
         false,
         "",
         false,
         {{"subject", "", {}, {}}, {"from", "", {}, {}}},
         xmbox::DateSource::header,
         "2024-03-07T14:00:00Z",
         std::nullopt},
        // 4: a Subject that reads None; a Date that does not parse.
        {"None",
         false,
         "None <none@krakow.example>",
         false,
         {{"subject", "None", {}, {}},
          {"from", "None <none@krakow.example>", {}, {{"None", "none@krakow.example"}}}},
         xmbox::DateSource::separator,
         "2024-03-08T09:15:00Z",
         std::nullopt},
        // 5: no Date: the separator's, with its zone.
        {"Date from the separator",
         false,
         "Eleni <eleni@athens.example>",
         false,
         {{"subject", "Date from the separator", {}, {}},
          {"from", "Eleni <eleni@athens.example>", {}, {{"Eleni", "eleni@athens.example"}}}},
         xmbox::DateSource::separator,
         "2024-03-08T08:00:00Z",
         120},
        // 6: CR LF; neither date parses.
        {"Line ends of two bytes",
         false,
         "olga@spb.example",
         false,
         {{"subject", "Line ends of two bytes", {}, {}},
          {"message-id", "sixth@spb.example", {}, {}}},
         xmbox::DateSource::none,
         "",
         std::nullopt},
        // 7: -0000; a zone in a comment of another date.
        {"Minus zero, and a zone name in a comment",
         false,
         "kenji@osaka.example",
         false,
         {{"subject", "Minus zero, and a zone name in a comment", {}, {}},
          {"from", "kenji@osaka.example", {}, {{"", "kenji@osaka.example"}}},
          {"resent-date", "Sat, 9 Mar 2024 17:00:00 +0900 (JST)", {}, {}}},
         xmbox::DateSource::header,
         "2024-03-09T08:00:00Z",
         std::nullopt},
        // 8: a zone name; two Subjects, the last counts.
        {"Pacific time, the second Subject counts",
         false,
         "Sam Okafor <sam@harbor.example>",
         false,
         {{"subject", "Pacific time, the second Subject counts", {}, {}},
          {"from",
           "Sam Okafor <sam@harbor.example>",
           {},
           {{"Sam Okafor", "sam@harbor.example"}}}},
         xmbox::DateSource::header,
         "2024-03-09T20:00:00Z",
         -480},
    };
    return kMessages;
}

// Compares one message with its entry, both the summary and the requested fields. Every requested
// name must come back, present or not, so a field the entry does not list is checked as absent and
// is not passed over.
void CheckMessage(const xmbox::Message &m, const Expected &e) {
    SCOPED_TRACE("message " + std::to_string(m.number));
    EXPECT_EQ(m.subject, e.subject);
    EXPECT_EQ(m.subjectMissing, e.subjectMissing);
    EXPECT_EQ(m.from, e.from);
    EXPECT_EQ(m.fromMissing, e.fromMissing);
    // A failed ASSERT leaves only this function; the caller goes on to the next message.
    ASSERT_EQ(m.headers.size(), kFields.size() - 1);
    for (const xmbox::Header &h : m.headers) {
        // Stays null when the entry does not list the field. The field is then expected with
        // present false and empty text, not with the "None" that the summary uses.
        const Expected::Field *want = nullptr;
        for (const Expected::Field &f : e.fields) {
            if (h.name == f.name) want = &f;
        }
        SCOPED_TRACE(h.name);
        EXPECT_EQ(h.present, want != nullptr);
        EXPECT_EQ(h.text, want != nullptr ? want->text : "");
        EXPECT_EQ(h.items, want != nullptr ? want->items : std::vector<std::string>{});
        EXPECT_EQ(h.addresses, want != nullptr ? want->addresses : std::vector<Address>{});
    }
    EXPECT_EQ(m.dateSource, e.dateSource);
    EXPECT_EQ(m.dateUtc.has_value(), !e.dateUtc.empty());
    // The check above does not stop the test on failure, so the optional is tested again before it
    // is read.
    if (m.dateUtc) {
        EXPECT_EQ(xmbox::internal::UtcText(*m.dateUtc), e.dateUtc);
    }
    EXPECT_EQ(m.dateOffset, e.offset);
    EXPECT_FALSE(m.headerBlockCut);
}

// One way of reading the same file. By the labels, a windowBytes of 0 means reading without
// windows.
struct Way {
    const char *label;
    uint32_t jobs;
    uint64_t chunkBytes;
    uint64_t windowBytes;
};

// Shows the label in GoogleTest's output in place of the struct's bytes.
void PrintTo(const Way &w, std::ostream *os) { *os << w.label; }

class HeadersEveryWay : public ::testing::TestWithParam<Way> {};

// Chunks of 97 and 61 bytes are smaller than a header block such as message 2's, so their edges
// fall inside messages and even inside fields. The results must not depend on where the work is
// split or on how many jobs share it.
INSTANTIATE_TEST_SUITE_P(Readings, HeadersEveryWay,
                         ::testing::Values(Way{"in order", 1, 0, 0},
                                           Way{"in parallel", 4, 97, 0},
                                           Way{"in order in windows", 1, 0, 700},
                                           Way{"in parallel in windows", 3, 61, 500}));

TEST_P(HeadersEveryWay, EveryFieldAsWorkedOut) {
    // Without GMime a request for fields is refused at open, so there would be nothing to compare.
    if (!xmbox::Reader::hasHeaders()) GTEST_SKIP() << "a build without header fields";
    xmbox::ReaderOptions o = Options();
    o.fields = kFields;
    o.jobs = GetParam().jobs;
    o.chunkBytes = GetParam().chunkBytes;
    o.windowBytes = GetParam().windowBytes;
    xmbox::Reader reader = xmbox::Reader::open(HeadersFixture(), o);
    size_t n = 0;
    for (const xmbox::Message &m : reader) {
        // Stops before the index runs past the expected messages if the reader gives too many; the
        // count after the loop catches too few.
        ASSERT_LT(n, Messages().size());
        CheckMessage(m, Messages()[n++]);
    }
    EXPECT_EQ(n, Messages().size());
}

// Leaves o.fields empty, so it runs in builds without GMime as well. The Subject and From texts
// and their missing flags must be the same as with fields requested.
TEST_P(HeadersEveryWay, MissingIsToldWithoutFieldsToo) {
    xmbox::ReaderOptions o = Options();
    o.jobs = GetParam().jobs;
    o.chunkBytes = GetParam().chunkBytes;
    o.windowBytes = GetParam().windowBytes;
    xmbox::Reader reader = xmbox::Reader::open(HeadersFixture(), o);
    size_t n = 0;
    for (const xmbox::Message &m : reader) {
        const Expected &e = Messages()[n++];
        EXPECT_EQ(m.subject, e.subject) << m.number;
        EXPECT_EQ(m.subjectMissing, e.subjectMissing) << m.number;
        EXPECT_EQ(m.from, e.from) << m.number;
        EXPECT_EQ(m.fromMissing, e.fromMissing) << m.number;
        EXPECT_TRUE(m.headers.empty());
        // The date is worked out only on request: message 1 has a Date header that parses, and its
        // source is still none here.
        EXPECT_EQ(m.dateSource, xmbox::DateSource::none);
    }
    EXPECT_EQ(n, Messages().size());
}

TEST(Headers, TheBuildSaysWhetherItReadsThem) {
    // The answer at run time must agree with the macro the tests were compiled with.
    EXPECT_EQ(xmbox::Reader::hasHeaders(), XMBOX_HEADERS_BUILT != 0);
    xmbox::ReaderOptions o = Options();
    o.fields = {"Message-ID"};
    if (xmbox::Reader::hasHeaders()) {
        EXPECT_NO_THROW(xmbox::Reader::open(HeadersFixture(), o));
        return;
    }
    try {
        // The refusal comes at open, so a caller never gets a reader that quietly reports the
        // fields as absent.
        xmbox::Reader::open(HeadersFixture(), o);
        FAIL() << "a build without GMime read header fields";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::unsupported);
        EXPECT_EQ(e.exitCode(), 2);
        EXPECT_NE(std::string(e.what()).find("without GMime"), std::string::npos) << e.what();
    }
}

TEST(Headers, TheCApiTakesNamesAndRefusesWhatIsNoName) {
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    // Kept in a variable of its own because o.module_path points into it for every open in this
    // test.
    std::string module = ModulePath();
    o.module_path = module.c_str();
    const char *fields[] = {"References", "date-utc"};
    o.fields = fields;
    o.field_count = 2;
    xmbox_reader *r = nullptr;
    int status = xmbox_reader_open_path(HeadersFixture().c_str(), &o, &r);
    if (!xmbox_reader_has_headers()) {
        EXPECT_EQ(status, XMBOX_UNSUPPORTED);
        // A failed open leaves no reader behind, so there is nothing to close.
        EXPECT_EQ(r, nullptr);
        return;
    }
    ASSERT_EQ(status, XMBOX_OK) << xmbox_reader_errmsg(nullptr);
    xmbox_message m;
    ASSERT_EQ(xmbox_reader_next(r, &m), XMBOX_OK);
    // The second call overwrites m with message 2, the one whose References hold three ids.
    ASSERT_EQ(xmbox_reader_next(r, &m), XMBOX_OK);
    // Two names were requested and one header comes back, since "date-utc" fills the date members
    // instead.
    ASSERT_EQ(m.header_count, 1u);
    EXPECT_STREQ(m.headers[0].name, "references");
    EXPECT_EQ(m.headers[0].present, 1);
    ASSERT_EQ(m.headers[0].item_count, 3u);
    EXPECT_STREQ(m.headers[0].items[2], "middle@harbor.example");
    EXPECT_EQ(m.headers[0].address_count, 0u);
    EXPECT_EQ(m.date_source, XMBOX_DATE_HEADER);
    // This is 2024-03-07T16:30:00Z, the header's "7 Mar 24 11:30 EST" with its five hours added.
    EXPECT_EQ(m.date_utc, 1709829000);
    EXPECT_EQ(m.date_has_offset, 1);
    EXPECT_EQ(m.date_offset, -300);
    // The C API tells a missing Subject the same way as the C++ one: a flag beside the text
    // "None".
    EXPECT_EQ(m.subject.missing, 1);
    EXPECT_STREQ(m.subject.text, "None");
    xmbox_reader_close(r);

    const char *bad[] = {"Subject:"};
    o.fields = bad;
    o.field_count = 1;
    EXPECT_EQ(xmbox_reader_open_path(HeadersFixture().c_str(), &o, &r), XMBOX_USAGE);
    EXPECT_NE(std::string(xmbox_reader_errmsg(nullptr)).find("no header name"),
              std::string::npos);
    // A null entry in the list is refused with a status, like a malformed name.
    const char *null[] = {nullptr};
    o.fields = null;
    EXPECT_EQ(xmbox_reader_open_path(HeadersFixture().c_str(), &o, &r), XMBOX_USAGE);
    // field_count is still 1 here, so this is a count without a list, which is refused too.
    o.fields = nullptr;
    EXPECT_EQ(xmbox_reader_open_path(HeadersFixture().c_str(), &o, &r), XMBOX_USAGE);
}

// headersOf takes a message number counted from 1 and gives the fields in the order of the block,
// with their names as written. The values are decoded as text only: ids keep their angle brackets
// and the Date stays as it was, unlike the typed fields of a request.
TEST(Headers, ShowGivesEveryFieldDecoded) {
    xmbox::Reader reader = xmbox::Reader::open(HeadersFixture(), Options());
    auto fields = reader.headersOf(2);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    if (xmbox::Reader::hasHeaders()) {
        EXPECT_EQ(
            fields,
            (Fields{{"From", "Ada Lindqvist <ada@harbor.example>"},
                    {"Date", "7 Mar 24 11:30 EST"},
                    {"Message-ID", "<second@harbor.example>"},
                    {"In-Reply-To", "<first@harbor.example>"},
                    {"References",
                     "<root@harbor.example> <first@harbor.example> <middle@harbor.example>"},
                    {"X-Mailer", "Harbor Mail \xE2\x9C\x89"}}));
    } else {
        EXPECT_EQ(fields[1],
                  (std::pair<std::string, std::string>{"Date", "7 Mar 24 11:30 EST"}));
        // Without GMime the value is only unfolded, so the blanks and the tab that began the
        // continuation lines remain. The decoded form above has single blanks there.
        EXPECT_EQ(fields[4].second,
                  "<root@harbor.example>  <first@harbor.example>\t<middle@harbor.example>");
    }
    EXPECT_EQ(reader.headersOf(6).size(), 3u);
    // The fixture has eight messages, so 9 is the first number out of range.
    EXPECT_THROW(reader.headersOf(9), xmbox::Error);
}

// Puts Message-ID ahead of more than 1 MiB of filler and Subject behind it, so one requested field
// lies before the cut and the other past it.
TEST(Headers, ABlockLargerThanTheMostSaysSo) {
    if (!xmbox::Reader::hasHeaders()) GTEST_SKIP() << "a build without header fields";
    std::string mailbox = "From a@b Thu Mar  7 12:00:00 2024\nMessage-ID: <early@x>\n";
    while (mailbox.size() < (1u << 20) + 100)
        mailbox += "X-Filler: " + std::string(200, 'f') + "\n";
    mailbox += "Subject: late\n\nbody\n\nFrom c@d Thu Mar  7 12:00:00 2024\nSubject: small\n\n";
    xmbox::ReaderOptions o = Options();
    o.fields = {"Message-ID", "Subject"};
    xmbox::Reader reader = xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "big", o);
    xmbox::Message m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_TRUE(m.headerBlockCut);
    EXPECT_EQ(m.header("message-id")->text, "early@x");
    // The Subject exists but lies past the cut, so it is reported as absent. headerBlockCut is
    // what tells a caller that this absence is not certain.
    EXPECT_FALSE(m.header("Subject")->present);
    // A null pointer means the field was never requested, while a requested field that is not
    // found gives a header with present false. Lookup ignores case, as "message-id" and "Subject"
    // show.
    EXPECT_EQ(m.header("to"), nullptr);
    ASSERT_TRUE(reader.next(m));
    // The flag belongs to one message and must not carry over to the next, even though m is
    // reused.
    EXPECT_FALSE(m.headerBlockCut);
    EXPECT_EQ(m.header("subject")->text, "small");
}

// The decoders on values the fixture does not hold.
TEST(Decoders, Rows) {
    using namespace xmbox::internal;
    if (!HeaderFieldsBuilt()) GTEST_SKIP() << "a build without GMime";
    std::string text;
    // The length is given because the literal holds a zero byte; without it the string would end
    // after "a".
    DecodeText(std::string("a\0b", 3), &text);
    // The zero byte becomes U+FFFD. The expected literal is in two pieces because a "b" straight
    // after \xBD would be read as another hex digit.
    EXPECT_EQ(text,
              "a\xEF\xBF\xBD"
              "b");
    // "w6k=" is base64 for the bytes C3 A9, and the blanks around the encoded word are dropped.
    DecodeText("  =?utf-8?b?w6k=?=  ", &text);
    EXPECT_EQ(text, "\xC3\xA9");
    DecodeMessageId("no brackets@all", &text);
    // An id without brackets must still give something; the exact text is left open.
    EXPECT_FALSE(text.empty());
    std::vector<xmbox::internal::Address> addresses;
    // A group with no members is valid syntax and holds no address.
    DecodeAddresses("undisclosed-recipients:;", &addresses);
    EXPECT_TRUE(addresses.empty());
    DecodeAddresses("", &addresses);
    EXPECT_TRUE(addresses.empty());
    std::vector<std::string> ids;
    DecodeIdList("no ids here", &ids);
    EXPECT_TRUE(ids.empty());
    ParsedDate d;
    // Each has one fault: no date at all, an unknown month, hour 25, or 29 February in a year that
    // is not a leap year. None may be bent into a nearby valid date.
    for (const char *junk :
         {"", "yesterday", "Thu, 7 Foo 2024 12:30:45 +0100", "Thu, 7 Mar 2024 25:30:45 +0100",
          "Thu, 29 Feb 2023 10:00:00 +0000"})
        EXPECT_FALSE(DecodeDate(junk, &d)) << junk;
    // An unknown zone name does not spoil the date: the time is taken as UTC and no offset is
    // reported.
    ASSERT_TRUE(DecodeDate("Thu, 7 Mar 2024 12:30:45 XYZ", &d));
    EXPECT_EQ(UtcText(d.utc), "2024-03-07T12:30:45Z");
    EXPECT_FALSE(d.hasOffset);
    // -0100 is an hour behind UTC, so 23:30 becomes 00:30 on the next day, which after 29 February
    // is 1 March.
    ASSERT_TRUE(DecodeDate("Thu, 29 Feb 2024 23:30:00 -0100", &d));
    EXPECT_EQ(UtcText(d.utc), "2024-03-01T00:30:00Z");
    EXPECT_EQ(d.offsetMinutes, -60);
}

}  // namespace
}  // namespace xmbox_reader_test
