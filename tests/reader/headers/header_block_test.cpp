// The header block and the separator line as the header work reads them
// from a mailbox's bytes: where the block ends, how fields unfold, which
// of two fields counts, and the separator's sender and date.
#include "reader/headers/header_block.h"

#include "reader/errors.h"
#include "reader/headers/decode.h"
#include "reader/headers/headers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xmbox::internal {
namespace {

// A source over bytes of its own (a memory source does not copy them).
struct Memory {
    // The string is moved into bytes before OpenMemory takes its address, because the source reads
    // from that storage for as long as it lives. A Memory therefore has to stay where it was
    // built: moving a short string can move its characters too, and source would still point at
    // the old place.
    explicit Memory(std::string b) : bytes(std::move(b)) {
        Intake unchecked;
        // Several tests open bytes that begin with a header and no "From " line, such as "A: 1\nB:
        // 2", so the check that the input is a mailbox has to be off.
        unchecked.checked = false;
        source = OpenMemory(bytes.data(), bytes.size(), "memory", unchecked);
    }
    Source &operator*() { return *source; }
    // Declared before source so that it is destroyed after it; members go in reverse order.
    std::string bytes;
    std::unique_ptr<Source> source;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Gives the fields in block order with duplicates kept, so a comparison checks names, values,
// order and count at once. One string serves for every value, which relies on Value replacing what
// it held.
Fields FieldsOf(const HeaderBlock &block) {
    Fields fields;
    std::string value;
    for (size_t i = 0; i < block.size(); ++i) {
        block.Value(i, &value);
        fields.emplace_back(std::string(block.name(i)), value);
    }
    return fields;
}

// The bytes leave out the separator line, since the test puts one in front for Read and hands them
// to Parse as they are.
struct BlockCase {
    const char *label;
    std::string bytes;  // from the message's first header to its end
    Fields fields;
};

// GoogleTest finds this by argument type and prints the label where it would otherwise dump the
// struct's bytes.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.label; }

class BlockRows : public ::testing::TestWithParam<BlockCase> {};

// Values are compared raw: the blank after the colon stays, so "A: 1" gives " 1". Unfolding
// removes the line end and nothing else, which is why a line of two blanks after "A: 1" adds both
// of them and gives " 1  ". Decoding and trimming belong to later steps.
const BlockCase kBlockCases[] = {
    {"ends at the empty line", "A: 1\nB: 2\n\nC: body\n", {{"A", " 1"}, {"B", " 2"}}},
    {"folds keep their blanks, lose their line ends",
     "Subject: one\n two\n\tthree\nX: y\n\n",
     {{"Subject", " one two\tthree"}, {"X", " y"}}},
    {"CR LF line ends", "A: 1\r\n 2\r\nB: 3\r\n\r\nbody\r\n", {{"A", " 1 2"}, {"B", " 3"}}},
    {"lone CR line ends", "A: 1\r 2\rB: 3\r\rbody", {{"A", " 1 2"}, {"B", " 3"}}},
    {"no empty line: the message's end", "A: 1\nB: 2", {{"A", " 1"}, {"B", " 2"}}},
    {"no header at all", "\nbody\n", {}},
    {"a line without a colon is passed over, and its continuation",
     "A: 1\nnot a field\n more\nB: 2\n\n",
     {{"A", " 1"}, {"B", " 2"}}},
    {"a continuation before any field is passed over", " lost\nA: 1\n\n", {{"A", " 1"}}},
    {"blanks before the colon (obsolete syntax)", "Subject \t: x\n\n", {{"Subject", " x"}}},
    {"an empty name is no field", ": x\nA:\n\n", {{"A", ""}}},
    {"a line of blanks does not end the block",
     "A: 1\n  \nB: 2\n\n",
     {{"A", " 1  "}, {"B", " 2"}}},
};

INSTANTIATE_TEST_SUITE_P(Blocks, BlockRows, ::testing::ValuesIn(kBlockCases));

// Runs each row through both entrances, Read over a range of a source and Parse over a string, and
// holds them to the same fields.
TEST_P(BlockRows, FromTheMailboxAndFromACopyAlike) {
    const BlockCase &c = GetParam();
    // The message after a separator line, and another message after it.
    std::string mailbox = "From a@b Thu Mar  7 12:00:00 2024\n" + c.bytes;
    // Taken before the second message is appended, so it marks the end of the first. In the row
    // without an empty line only this bound stops the block, and a Read that ignored it would
    // bring in the field E.
    size_t end = mailbox.size();
    mailbox += "\nFrom c@d Thu Mar  7 12:00:00 2024\nE: f\n";
    Memory source(mailbox);
    HeaderBlock block;
    // The separator line is 34 bytes long with its line end, so the message's first header begins
    // at offset 34.
    block.Read(*source, 34, end);
    EXPECT_EQ(FieldsOf(block), c.fields);
    // Reaching the message's end without an empty line is not a cut; only the size limit makes
    // one.
    EXPECT_FALSE(block.cut());
    HeaderBlock copy;
    copy.Parse(c.bytes, true);
    EXPECT_EQ(FieldsOf(copy), c.fields);
}

TEST(HeaderBlock, TheLastOfTwoFieldsCountsWhateverItsCase) {
    HeaderBlock block;
    block.Parse("Subject: first\nX: y\nSUBJECT: second\n\n", true);
    // Last gives an index into the block, here 2 for the third field, and size() when no field has
    // the name. Whole names are compared, so neither "sub" nor "subjects" finds "Subject".
    ASSERT_EQ(block.Last("subject"), 2u);
    EXPECT_EQ(block.Last("x"), 1u);
    EXPECT_EQ(block.Last("sub"), block.size());
    EXPECT_EQ(block.Last("subjects"), block.size());
}

// Fills a block past kMostHeaderBytes and puts a second Subject after that point. Last would pick
// the second one if reading went on, so the value " first" shows where it stopped.
TEST(HeaderBlock, ABlockLargerThanTheMostIsReadUpToThereAndSaysSo) {
    std::string line = "X-Long: " + std::string(1000, 'x') + "\n";
    std::string bytes = "Subject: first\n";
    while (bytes.size() <= kMostHeaderBytes) bytes += line;
    bytes += "Subject: past the most\n\nbody\n";
    Memory source(bytes);
    HeaderBlock block;
    block.Read(*source, 0, bytes.size());
    EXPECT_TRUE(block.cut());
    std::string value;
    block.Value(block.Last("subject"), &value);
    EXPECT_EQ(value, " first");
    // Every field kept is a whole line: the one cut at the most is left out.
    block.Value(block.size() - 1, &value);
    // The blank after the colon and the 1000 letters make 1001 bytes; a shorter value would be a
    // line cut in its middle.
    EXPECT_EQ(value.size(), 1001u);
    HeaderBlock copy;
    // The limit holds for a string already in memory as well, and keeps the same number of fields.
    copy.Parse(bytes, true);
    EXPECT_TRUE(copy.cut());
    EXPECT_EQ(copy.size(), block.size());
    // Exactly at the most, with its empty line there, it is whole.
    std::string fits = "A: " + std::string(kMostHeaderBytes - 5, 'a') + "\n\n";
    // "A: " is 3 bytes, the letters are kMostHeaderBytes - 5 and the two line ends are 2, which
    // makes the block exactly the most.
    Memory fitting(fits + "body\n");
    // The block object was cut by its earlier Read, so this also shows that a new Read starts
    // afresh, with neither the flag nor the old fields left over.
    block.Read(*fitting, 0, fits.size() + 5);
    EXPECT_FALSE(block.cut());
    EXPECT_EQ(block.size(), 1u);
}

TEST(HeaderBlock, AMailboxThatShrankGivesWhatThereIs) {
    Memory source("A: 1\nB: 2");
    HeaderBlock block;
    // The range runs to 1000 while the source holds 9 bytes. A short read is taken as the end, and
    // the last line counts as a field though it has no line end.
    block.Read(*source, 0, 1000);
    EXPECT_EQ(FieldsOf(block), (Fields{{"A", " 1"}, {"B", " 2"}}));
}

struct SeparatorCase {
    const char *line;
    const char *sender;
    const char *date;
};

// The sender is the first word after "From ", in any case of letters. The date is not simply the
// rest of the line: in "ada at harbor.example  Thu Mar 7 12:00 2024" the words between are
// skipped, and blanks at the end are dropped. A line that is no separator gives two empty strings.
TEST(Separator, SenderAndDate) {
    const SeparatorCase cases[] = {
        {"From ada@harbor.example Thu Mar  7 12:00:00 2024", "ada@harbor.example",
         "Thu Mar  7 12:00:00 2024"},
        {"FROM ada@x Thu Mar  7 12:00:00 +0100 2024  ", "ada@x",
         "Thu Mar  7 12:00:00 +0100 2024"},
        {"From ada at harbor.example  Thu Mar 7 12:00 2024", "ada", "Thu Mar 7 12:00 2024"},
        {"From ", "", ""},
        {"From - Thu Mar  7 12:00:00 2024", "-", "Thu Mar  7 12:00:00 2024"},
        {"Subject: no separator", "", ""},
    };
    for (const SeparatorCase &c : cases) {
        EXPECT_EQ(SeparatorSender(c.line), c.sender) << c.line;
        EXPECT_EQ(SeparatorDate(c.line), c.date) << c.line;
    }
}

TEST(Separator, TheLineThatEndsWhereTheMessageStarts) {
    std::string mailbox =
        "From a@b Mon Mar  4 09:00:00 2024\nA: 1\n\nFrom c@d Tue Mar  5 10:00:00 2024\r\nB: "
        "2\n";
    Memory source(mailbox);
    std::string line;
    ReadSeparatorLine(*source, 0, 34, &line);
    EXPECT_EQ(line, "From a@b Mon Mar  4 09:00:00 2024");
    size_t second = mailbox.find("B: 2");
    // Reading goes back from the message's start to the nearest line start, so the earlier
    // separator is not taken up, and the CR goes with the LF.
    ReadSeparatorLine(*source, 0, second, &line);
    EXPECT_EQ(line, "From c@d Tue Mar  5 10:00:00 2024");
    // No further back than the mailbox's first line.
    ReadSeparatorLine(*source, 5, 34, &line);
    // With 5 as the lower bound the line begins after "From ", although the mailbox holds those
    // bytes.
    EXPECT_EQ(line, "a@b Mon Mar  4 09:00:00 2024");
    // Nothing stands before offset 0, and the string is emptied; it does not keep the line from
    // the call before.
    ReadSeparatorLine(*source, 0, 0, &line);
    EXPECT_EQ(line, "");
    // A longer line is read from its end, as far as the most goes.
    std::string longLine =
        "From " + std::string(2 * kMostSeparatorBytes, 'x') + " Mon Mar  4 09:00:00 2024\n";
    Memory longSource(longLine + "A: 1\n");
    ReadSeparatorLine(*longSource, 0, longLine.size(), &line);
    // The line end counts among the bytes read and is then dropped, hence one less than the most.
    EXPECT_EQ(line.size(), kMostSeparatorBytes - 1);
    // What is left is the tail of the line without its "From ", so it no longer reads as a
    // separator.
    EXPECT_EQ(SeparatorSender(line), "");
}

// An offset becomes signed minutes: -0330 is -(3 * 60 + 30) = -210. By RFC 5322 -0000 says that
// the local zone is not known, so it counts as not written while +0000 counts as zero. Unknown
// names, zones inside comments, 24 hours and 60 minutes are not accepted either.
TEST(Dates, TheZoneAsWritten) {
    struct Case {
        const char *date;
        bool written;
        int32_t minutes;
    };
    const Case cases[] = {
        {"Thu, 7 Mar 2024 12:30:45 +0100", true, 60},
        {"Thu, 7 Mar 2024 12:30:45 -0330", true, -210},
        {"Thu, 7 Mar 2024 12:30:45 +0000", true, 0},
        {"Thu, 7 Mar 2024 12:30:45 -0000", false, 0},
        {"Thu, 7 Mar 2024 12:30:45", false, 0},
        {"7 Mar 24 11:30 EST", true, -300},
        {"Sat, 9 Mar 2024 12:00:00 pdt", true, -420},
        {"Thu, 7 Mar 2024 12:30:45 GMT", true, 0},
        {"Thu, 7 Mar 2024 12:30:45 +0100 (CET)", true, 60},
        {"Thu, 7 Mar 2024 12:30:45 (+0200) CET", false, 0},
        {"Thu, 7 Mar 2024 12:30:45 XYZ", false, 0},
        {"Thu, 7 Mar 2024 12:30:45 +2400", false, 0},
        {"Thu, 7 Mar 2024 12:30:45 +0160", false, 0},
        {"Mon Mar  4 09:12:03 +0100 2024", true, 60},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        // No row expects 12345, so a call that returns true without setting the minutes fails.
        int32_t minutes = 12345;
        EXPECT_EQ(WrittenZone(c.date, &minutes), c.written) << c.date;
        if (c.written) {
            EXPECT_EQ(minutes, c.minutes) << c.date;
        }
    }
}

// The edges are a leap day in a century year, the second before 1970, which must round down into
// the day before, and the first and last seconds of the years 0001 to 9999.
TEST(Dates, AsText) {
    EXPECT_EQ(UtcText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcText(1709811045), "2024-03-07T11:30:45Z");
    EXPECT_EQ(UtcText(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(UtcText(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(UtcText(253402300799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(UtcText(-62135596800), "0001-01-01T00:00:00Z");
    EXPECT_EQ(OffsetText(60), "+0100");
    EXPECT_EQ(OffsetText(-210), "-0330");
    EXPECT_EQ(OffsetText(0), "+0000");
}

TEST(Request, NamesAreHeaderNamesAndCountOnce) {
    if (!HeaderFieldsBuilt()) {
        try {
            // The refusal comes from the constructor, so such a build fails before any mailbox is
            // read.
            HeaderRequest request({"Message-ID"});
            FAIL() << "a build without GMime took a field";
        } catch (const Failure &f) {
            EXPECT_EQ(f.status(), XMBOX_UNSUPPORTED);
            EXPECT_NE(std::string(f.what()).find("without GMime"), std::string::npos);
        }
        // An empty request stays valid there, since it needs no decoding.
        HeaderRequest none(std::vector<std::string>{});
        EXPECT_TRUE(none.empty());
        return;
    }
    HeaderRequest request({"Message-ID", "TO", "date-utc", "message-id", "X-Mailer"});
    // Five names go in and three come out: "message-id" repeats the first apart from case, and
    // "date-utc" is no header but switches wantsDate on. The rest are lower-cased and keep the
    // order of their first mention, which kind() follows.
    EXPECT_EQ(request.names(), (std::vector<std::string>{"message-id", "to", "x-mailer"}));
    EXPECT_EQ(request.kind(0), FieldKind::kMessageId);
    EXPECT_EQ(request.kind(1), FieldKind::kAddresses);
    EXPECT_EQ(request.kind(2), FieldKind::kText);
    EXPECT_TRUE(request.wantsDate());
    for (const char *bad : {"", "Sub ject", "Subject:", "X\tY", "Caf\xC3\xA9"}) {
        try {
            HeaderRequest refused({bad});
            // A non-fatal failure, so the remaining names are still tried.
            ADD_FAILURE() << "took '" << bad << "'";
        } catch (const Failure &f) {
            EXPECT_EQ(f.status(), XMBOX_USAGE) << bad;
        }
    }
}

}  // namespace
}  // namespace xmbox::internal

namespace xmbox::internal {
namespace {

// Reads served from blocks read ahead are the source's own, in order or
// not, across the blocks' edges and at the source's end.
TEST(ReadAhead, GivesWhatTheSourceGives) {
    std::string bytes;
    // Numbered lines make the content differ from place to place, so bytes served from a wrong
    // offset do not match by chance.
    for (int i = 0; bytes.size() < 600 * 1024; ++i) bytes += "line " + std::to_string(i) + "\n";
    Memory source(bytes);
    ReadAhead ahead(*source);
    EXPECT_EQ(ahead.size(), bytes.size());
    struct Read {
        uint64_t offset;
        size_t size;
    };
    std::vector<Read> reads;
    // Steps of 2700 with reads of 2048 skip 652 bytes each time, going forward through the whole
    // source.
    for (uint64_t at = 0; at < bytes.size(); at += 2700) reads.push_back({at, 2048});
    // Starts again at 0, so the first of these large reads jumps back from the end.
    for (uint64_t at = 0; at < bytes.size(); at += 300000) reads.push_back({at, 100000});
    reads.push_back({bytes.size() - 10, 2048});  // short at the end
    reads.push_back({bytes.size(), 16});         // nothing past it
    reads.push_back({5, 3});                     // back at the start
    for (const Read &r : reads) {
        std::string got(r.size, '\0'), want(r.size, '\0');
        size_t n = 99, m = 99;
        ASSERT_EQ(ahead.ReadAt(r.offset, got.data(), r.size, &n), 0);
        // The plain source is the reference: status, count and bytes of each read must agree with
        // it.
        ASSERT_EQ(source.source->ReadAt(r.offset, want.data(), r.size, &m), 0);
        ASSERT_EQ(n, m) << r.offset;
        EXPECT_EQ(got.substr(0, n), want.substr(0, m)) << r.offset;
    }
}

}  // namespace
}  // namespace xmbox::internal
