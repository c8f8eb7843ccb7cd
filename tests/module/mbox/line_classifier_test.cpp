// Line kinds from the first bytes of a line, and where each kind leaves
// the input.
#include "module/input/line_readers.h"
#include "module/mbox/fixture_input.h"
#include "module/mbox/mbox_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::string_literals;
using mbox_test::FixtureInput;

bool IsKeywordKind(uint16_t kind) {
    return kind >= MBOX_LINE_SUBJECT && kind <= MBOX_LINE_DATE;
}

struct ClassifyCase {
    const char *name;
    std::string bytes;  // the input, classified from its first byte
    uint16_t kind;
    uint32_t positionAfter;
};

void PrintTo(const ClassifyCase &c, std::ostream *os) { *os << c.name; }

const ClassifyCase kClassifyCases[] = {
    // Keywords in any letter case; a keyword line stays unread.
    {"SubjectCapitalised", "Subject: hello\n", MBOX_LINE_SUBJECT, 0},
    {"SubjectUpper", "SUBJECT: hello\n", MBOX_LINE_SUBJECT, 0},
    {"SubjectMixed", "sUbJeCt:x\n", MBOX_LINE_SUBJECT, 0},
    {"SubjectNameOnly", "subject:\n", MBOX_LINE_SUBJECT, 0},
    {"SeparatorCapitalised", "From a@b Mon Jan  1 10:00:00 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"SeparatorUpper", "FROM x\n", MBOX_LINE_SEPARATOR, 0},
    {"SeparatorBareKeyword", "from \n", MBOX_LINE_SEPARATOR, 0},
    {"ContentLengthCapitalised", "Content-Length: 12\n", MBOX_LINE_CONTENT_LENGTH, 0},
    {"ContentLengthUpper", "CONTENT-LENGTH:5\n", MBOX_LINE_CONTENT_LENGTH, 0},
    {"ContentLengthNameOnly", "content-length:\r\n", MBOX_LINE_CONTENT_LENGTH, 0},
    {"FromHeaderCapitalised", "From: a@b\n", MBOX_LINE_FROM, 0},
    {"FromHeaderUpper", "FROM:a\n", MBOX_LINE_FROM, 0},
    {"FromHeaderNameOnly", "from:\n", MBOX_LINE_FROM, 0},
    {"DateCapitalised", "Date: Mon, 1 Jan 2024\n", MBOX_LINE_DATE, 0},
    {"DateUpperCR", "DATE:\rx", MBOX_LINE_DATE, 0},
    {"DateFollowedByZeroByte", "Date:\0x\n"s, MBOX_LINE_DATE, 0},

    // Names that only begin like a keyword.
    {"SubjectWithHyphen", "Subject-X: hi\n", MBOX_LINE_OTHER, 14},
    {"ContentLengthWithoutColon", "Content-Length 5\n", MBOX_LINE_OTHER, 17},
    {"ContentType", "Content-Type: text/plain\n", MBOX_LINE_OTHER, 25},
    {"FromWithHyphen", "From-Address: x\n", MBOX_LINE_OTHER, 16},
    {"FromWithTab", "From\tx\n", MBOX_LINE_OTHER, 7},
    {"QuotedFrom", ">From a@b Mon 10:00\n", MBOX_LINE_OTHER, 20},
    {"DateAfterSpace", " Date: x\n", MBOX_LINE_OTHER, 9},
    // Only A to Z fold: a high byte or a zero byte is itself.
    {"HighByteInDate",
     "\xC4"
     "ATE: x\n",
     MBOX_LINE_OTHER, 8},
    {"ZeroByteAfterF", "F\0rom: x\n"s, MBOX_LINE_OTHER, 9},
    {"ZeroByteLineEndingAtF", "F\0\n"s, MBOX_LINE_OTHER, 3},
    {"ZeroByteInsideFrom", "From\0 a@b 10:00\n"s, MBOX_LINE_OTHER, 16},
    {"ZeroByteFirst", "\0\n"s, MBOX_LINE_OTHER, 2},
    {"ZeroByteInsideSubject", "Subj\0ct: x\n"s, MBOX_LINE_OTHER, 11},

    // Lines shorter than the keyword they begin like.
    {"FourLettersOfFrom", "From\n", MBOX_LINE_OTHER, 5},
    {"FourLettersOfFromCRLF", "from\r\nx", MBOX_LINE_OTHER, 6},
    {"SingleLetter", "F\n", MBOX_LINE_OTHER, 2},
    {"SubjectWithoutColon", "Subject\n", MBOX_LINE_OTHER, 8},
    {"ContentLengthCut", "Content-Lengt\n", MBOX_LINE_OTHER, 14},
    {"DateWithoutColon", "Date\r\n", MBOX_LINE_OTHER, 6},

    // Empty lines: one line-end byte consumed.
    {"BlankLF", "\nx", MBOX_LINE_BLANK, 1},
    {"BlankCRBeforeLF", "\r\nx", MBOX_LINE_BLANK, 1},
    {"BlankLoneCR", "\rx", MBOX_LINE_BLANK, 1},
    {"BlankAtEndOfInput", "\n", MBOX_LINE_BLANK, 1},
    {"SpacesOnly", "   \n", MBOX_LINE_OTHER, 4},
    {"TabOnly", "\t\r\nx", MBOX_LINE_OTHER, 3},

    // Other lines: consumed with their line end, a lone CR's follower
    // pushed back.
    {"TextLF", "text\nnext", MBOX_LINE_OTHER, 5},
    {"TextCRLF", "text\r\nnext", MBOX_LINE_OTHER, 6},
    {"TextLoneCR", "text\rnext", MBOX_LINE_OTHER, 5},
    {"TextLFThenCR", "text\n\rx", MBOX_LINE_OTHER, 5},
    {"LongTextLine", "X-Mailer: a long header line of no interest\nx", MBOX_LINE_OTHER, 44},
    {"FifteenBytesOfText", "abcdefghijklmno\nx", MBOX_LINE_OTHER, 16},
    {"KeywordPastTheWindow", "X-Original-Subject: y\n", MBOX_LINE_OTHER, 22},

    // The end of input.
    {"EmptyInput", "", MBOX_LINE_EOF, 0},
    {"TextWithoutLineEnd", "text", MBOX_LINE_EOF, 4},
    {"TextEndingInCR", "text\r", MBOX_LINE_EOF, 5},
    {"LongTextWithoutLineEnd", "abcdefghijklmnopqrstuvwxyz", MBOX_LINE_EOF, 26},
    {"ShortKeywordLineAtEnd", "Date: x", MBOX_LINE_EOF, 7},
    {"PartOfKeywordAtEnd", "Fro", MBOX_LINE_EOF, 3},
    {"FourteenBytesOfKeywordAtEnd", "Subject: abcde", MBOX_LINE_EOF, 14},
    // From 15 bytes on the window is full before the end is met.
    {"FifteenBytesOfKeywordAtEnd", "Subject: abcdef", MBOX_LINE_SUBJECT, 0},
    {"ContentLengthNameAtEnd", "Content-Length:", MBOX_LINE_CONTENT_LENGTH, 0},
};

class ClassifyLineTest : public ::testing::TestWithParam<std::tuple<ClassifyCase, uint32_t>> {};

TEST_P(ClassifyLineTest, KindAndPositionAfter) {
    const auto &[c, step] = GetParam();
    FixtureInput input(c.bytes, step);
    InputContext *ctx = input.ctx();
    ASSERT_NE(ctx, nullptr);

    EXPECT_EQ(ClassifyMBOXLine(ctx), c.kind);
    EXPECT_EQ(InputTell(ctx), c.positionAfter);
    if (IsKeywordKind(c.kind)) {
        // Back at the first byte: the same line classifies the same again.
        EXPECT_EQ(ClassifyMBOXLine(ctx), c.kind);
        EXPECT_EQ(InputTell(ctx), c.positionAfter);
    }
    EXPECT_EQ(InputGetByte(ctx), input.ByteAt(c.positionAfter));
}

INSTANTIATE_TEST_SUITE_P(Lines, ClassifyLineTest,
                         ::testing::Combine(::testing::ValuesIn(kClassifyCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

// Classifying line after line, skipping each keyword line as the readers
// do: the kind of every line and the position after it.
struct Classified {
    uint16_t kind;
    uint32_t positionAfter;
    bool operator==(const Classified &) const = default;
};

void PrintTo(const Classified &c, std::ostream *os) {
    *os << "{0x" << std::hex << c.kind << std::dec << ", " << c.positionAfter << "}";
}

struct SequenceCase {
    const char *name;
    std::string bytes;
    std::vector<Classified> lines;  // up to and including the end of input
};

void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }

const SequenceCase kSequenceCases[] = {
    {"CRLFMessage",
     "From a@b Mon Jan  1 10:00:00 2024\r\n"  // 0..35
     "Subject: s\r\n"                         // 35..47
     "\r\n"                                   // 47..49
     "body\r\n",                              // 49..55
     {{MBOX_LINE_SEPARATOR, 0},
      {MBOX_LINE_SUBJECT, 35},
      {MBOX_LINE_BLANK, 48},  // the CR
      {MBOX_LINE_BLANK, 49},  // then the LF, as a second empty line
      {MBOX_LINE_OTHER, 55},
      {MBOX_LINE_EOF, 55}}},
    {"LFMessage",
     "From a@b Mon Jan  1 10:00:00 2024\n"  // 0..34
     "Date: d\n"                            // 34..42
     "X-Other: o\n"                         // 42..53
     "Content-Length: 5\n"                  // 53..71
     "From: f\n"                            // 71..79
     "\n"                                   // 79..80
     "body",                                // 80..84
     {{MBOX_LINE_SEPARATOR, 0},
      {MBOX_LINE_DATE, 34},
      {MBOX_LINE_OTHER, 53},
      {MBOX_LINE_CONTENT_LENGTH, 53},
      {MBOX_LINE_FROM, 71},
      {MBOX_LINE_BLANK, 80},
      {MBOX_LINE_EOF, 84}}},
    {"LoneCRLines",
     "a\r\r\rb\r",
     {{MBOX_LINE_OTHER, 2}, {MBOX_LINE_BLANK, 3}, {MBOX_LINE_BLANK, 4}, {MBOX_LINE_EOF, 6}}},
    {"TwoCRLFBlanks",
     "\r\n\r\nx\n",
     {{MBOX_LINE_BLANK, 1},
      {MBOX_LINE_BLANK, 2},
      {MBOX_LINE_BLANK, 3},
      {MBOX_LINE_BLANK, 4},
      {MBOX_LINE_OTHER, 6},
      {MBOX_LINE_EOF, 6}}},
    // A short line right after a longer keyword line: nothing of the
    // earlier line may stand in for the bytes the short one lacks.
    {"ShortLinesAfterKeywordLines",
     "From a@b 10:00\n"  // 0..15
     "From\n"            // 15..20
     "Date: x\n"         // 20..28
     "Date\n",           // 28..33
     {{MBOX_LINE_SEPARATOR, 0},
      {MBOX_LINE_OTHER, 20},
      {MBOX_LINE_DATE, 20},
      {MBOX_LINE_OTHER, 33},
      {MBOX_LINE_EOF, 33}}},
    {"KeywordLineAtEndOfInput",
     "x\nSubject: a long one",
     {{MBOX_LINE_OTHER, 2}, {MBOX_LINE_SUBJECT, 2}, {MBOX_LINE_EOF, 21}}},
};

class ClassifySequenceTest
    : public ::testing::TestWithParam<std::tuple<SequenceCase, uint32_t>> {};

TEST_P(ClassifySequenceTest, EveryLine) {
    const auto &[c, step] = GetParam();
    FixtureInput input(c.bytes, step);
    InputContext *ctx = input.ctx();
    ASSERT_NE(ctx, nullptr);

    std::vector<Classified> lines;
    for (size_t guard = 0; guard <= c.lines.size(); ++guard) {
        uint16_t kind = ClassifyMBOXLine(ctx);
        lines.push_back({kind, InputTell(ctx)});
        if (kind == MBOX_LINE_EOF) break;
        if (IsKeywordKind(kind)) SkipLine(ctx);
    }
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Lines, ClassifySequenceTest,
                         ::testing::Combine(::testing::ValuesIn(kSequenceCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

}  // namespace
