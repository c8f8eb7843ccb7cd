// Telling a real envelope separator from body text that begins "From ".
#include "module/mbox/fixture_input.h"
#include "module/mbox/mbox_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using namespace std::string_literals;
using mbox_test::FixtureInput;

// One candidate line and what validating it must give. `result` is the expected answer of
// ValidateMBOXSeparator and `positionAfter` the offset InputTell must report afterwards: 0 for an
// accepted line, since each case's candidate starts the input; the offset just past the line end
// for a rejected one; and the full length of `bytes` when the input ends first. `bytes` is a
// std::string so that a case can hold a zero byte, which needs the `s` suffix on its literal, as a
// plain literal would be cut at the zero.
struct SeparatorCase {
    const char *name;
    std::string bytes;  // a "From " line first
    uint16_t result;
    uint32_t positionAfter;  // 0 for a separator: back at its first byte
};

// Found by GoogleTest through argument-dependent lookup, so a failing parameter shows its case
// name instead of a dump of the object's bytes.
void PrintTo(const SeparatorCase &c, std::ostream *os) { *os << c.name; }

// Cases settled by the marks in the first word and a later colon. The "x" after many line ends
// shows that exactly one line was consumed: in WordToCRLF the CR is at 12 and the LF at 13, so
// reading goes on at 14, while WordToLoneCR goes on at 13. In NoColonCRLF the following line does
// hold a colon, so a search running past the line end would wrongly accept the candidate.
const SeparatorCase kSeparatorCases[] = {
    // One at-sign, or a hyphen before any at-sign, then a colon later on.
    {"Address", "From a@b Mon Jan  1 10:00:00 2024\nx", MBOX_LINE_SEPARATOR, 0},
    {"AddressUpperKeyword", "FROM a@b Mon Jan  1 10:00:00 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"AddressLowerKeyword", "from a@b 10:00\r\n", MBOX_LINE_SEPARATOR, 0},
    {"HyphenatedSystemSender", "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n",
     MBOX_LINE_SEPARATOR, 0},
    {"LoneHyphen", "From - Mon 10:00\n", MBOX_LINE_SEPARATOR, 0},
    {"HyphenAfterAtSign", "From a@b-c 10:00\n", MBOX_LINE_SEPARATOR, 0},
    {"HyphenBeforeAtSign", "From a-b@c 10:00\n", MBOX_LINE_SEPARATOR, 0},
    {"ColonRightAfterWord", "From a@b :\n", MBOX_LINE_SEPARATOR, 0},
    {"ColonBeforeEndOfInput", "From a@b 10:00:00", MBOX_LINE_SEPARATOR, 0},
    {"ZeroByteInWord", "From a\0@b 10:00\n"s, MBOX_LINE_SEPARATOR, 0},

    // Rejected: the line is consumed through its line end.
    {"TwoAtSigns", "From a@b@c 10:00\nx", MBOX_LINE_OTHER, 17},
    {"TwoAtSignsWithHyphen", "From a-b@c@d 10:00\nx", MBOX_LINE_OTHER, 19},
    {"AdjacentAtSigns", "From a@@b 10:00\r\nx", MBOX_LINE_OTHER, 17},
    {"NeitherMarkNoDate", "From abc Mon Jan  1 2024\nx", MBOX_LINE_OTHER, 25},
    {"EmptyWord", "From  a@b 10:00\nx", MBOX_LINE_OTHER, 16},
    {"WordToLF", "From abc@def\nx", MBOX_LINE_OTHER, 13},
    {"WordToCRLF", "From abc@def\r\nx", MBOX_LINE_OTHER, 14},
    {"WordToLoneCR", "From abc@def\rx", MBOX_LINE_OTHER, 13},
    {"WordToCRAtEndOfInput", "From abc@def\r", MBOX_LINE_OTHER, 13},
    {"TabIsPartOfWord", "From a@b\t10:00\nx", MBOX_LINE_OTHER, 15},
    {"NoColon", "From a@b Mon Jan  1 2024\nx", MBOX_LINE_OTHER, 25},
    // The colon must be on the candidate's own line.
    {"NoColonCRLF", "From a@b no time\r\nNext: x\n", MBOX_LINE_OTHER, 18},
    {"NoColonLoneCR", "From a@b no time\rNext: x\n", MBOX_LINE_OTHER, 17},
    {"NoColonCRAtEndOfInput", "From a@b 1000\r", MBOX_LINE_OTHER, 14},

    // The end of input first.
    // (A last line needs 15 bytes to classify as a candidate at all.)
    {"EndInWord", "From abcdefghij@k", MBOX_LINE_EOF, 17},
    {"EndBeforeColon", "From a@b 1000 2024", MBOX_LINE_EOF, 18},
    {"EndAfterNeitherMark", "From abc def ghij", MBOX_LINE_EOF, 17},
    {"EndAfterTwoAtSigns", "From a@b@c 10:00", MBOX_LINE_EOF, 16},
};

// Rejected by the at-sign, hyphen and colon test, yet ending at a line end
// with the shape of an envelope's sender and date: real separators. The
// neighbours that miss the shape by one detail stay body text.
const std::string kSpool = "From root Mon Mar  4 10:00:00 2024";

// A candidate that is body text: consumed through its first line end.
SeparatorCase Rejected(const char *name, const std::string &bytes) {
    // `bytes` must contain a CR or LF. Without one the search gives npos, which is no valid index
    // for the next line.
    size_t end = bytes.find_first_of("\r\n");
    // CRLF counts as one line end, so `end` moves on to the LF; a CR followed by anything else, or
    // by nothing, ends the line by itself. NoSenderCRLF has its CR at 25 and LF at 26, which gives
    // a position of 27.
    if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
    // One past the line end is where the next line begins: 31 for Prose, whose LF is at 30. The
    // cast is required because braces do not allow narrowing from size_t.
    return {name, bytes, MBOX_LINE_OTHER, static_cast<uint32_t>(end + 1)};
}

// Cases that need the sender and date shape. A near miss must keep at-signs and hyphens out of its
// first word: with "a@b" in place of "root", MonthInCapitals would pass the at-sign and colon
// test, and its wrong month would no longer matter. kSpool has to stay defined above this table,
// because objects in one source file are initialised in order of definition. It is 34 bytes long,
// hence the 34 and 35 of the two cases without a line end.
const SeparatorCase kShapeCases[] = {
    {"LocalSpool", kSpool + "\nx", MBOX_LINE_SEPARATOR, 0},
    {"PatchSeries", "From 0123456789abcdef0123456789abcdef01234567 Mon Sep 17 00:00:00 2001\n",
     MBOX_LINE_SEPARATOR, 0},
    {"WebArchive", "From jgb at example.com  Thu Apr 14 08:04:41 2015\nx", MBOX_LINE_SEPARATOR,
     0},
    {"NeitherMarkWithDate", "From abc Mon Jan  1 10:00:00 2024\nx", MBOX_LINE_SEPARATOR, 0},
    {"TwoAtSignsWithDate", "From a@b@c Tue Jan  2 10:00:00 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"ZeroByteInSender", "From a\0b Wed Feb 29 23:59:59 2024\n"s, MBOX_LINE_SEPARATOR, 0},
    {"TimeWithoutSeconds", "From root Thu Mar 4 10:00 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"OneDigitHour", "From root Fri Apr  4 1:02:03 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"OneDigitHourNoSeconds", "From root Sat May 4 1:02 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"NumericZone", "From root Sun Jun  4 10:00:00 +0100 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"NegativeZone", "From root Mon Jul  4 10:00:00 -0800 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"ThreeLetterZone", "From root Mon Aug  4 10:00:00 PST 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"FiveLetterZone", "From root Mon Oct  4 10:00:00 ABCDE 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"ManySpaces", "From root   Mon   Nov   4   10:00:00   2024\n", MBOX_LINE_SEPARATOR, 0},
    {"TrailingBlanks", "From root Mon Dec  4 10:00:00 2024 \t \n", MBOX_LINE_SEPARATOR, 0},
    {"AtFormWithOneSpaceBeforeTheDay", "From x at y Mon Jan 1 10:00 2024\n",
     MBOX_LINE_SEPARATOR, 0},
    {"SenderNamedAt", "From at Mon Jan 1 10:00 2024\n", MBOX_LINE_SEPARATOR, 0},
    {"ShapeCRLF", kSpool + "\r\nx", MBOX_LINE_SEPARATOR, 0},
    {"ShapeLoneCR", kSpool + "\rx", MBOX_LINE_SEPARATOR, 0},
    {"ShapeCRAtEndOfInput", kSpool + "\r", MBOX_LINE_SEPARATOR, 0},

    // Prose and near misses: the line is consumed through its line end.
    Rejected("Prose", "From here on, the text goes on\nx"),
    Rejected("ProseWithTimes", "From 10:00 to 11:00 we met\nx"),
    Rejected("DayInLowerCase", "From root mon Mar  4 10:00:00 2024\nx"),
    Rejected("MonthInCapitals", "From root Mon MAR  4 10:00:00 2024\nx"),
    Rejected("NoSuchMonth", "From root Mon Mrz  4 10:00:00 2024\nx"),
    Rejected("ThreeDigitDay", "From root Mon Mar 104 10:00:00 2024\nx"),
    Rejected("TwoDigitYear", "From root Mon Mar  4 10:00:00 24\nx"),
    Rejected("FiveDigitYear", "From root Mon Mar  4 10:00:00 20245\nx"),
    Rejected("NoYear", "From root Mon Mar  4 10:00:00\nx"),
    Rejected("WordsAfterTheYear", "From root Mon Mar  4 10:00:00 2024 remote from x\nx"),
    Rejected("ZoneAfterTheYear", "From root Mon Mar  4 10:00:00 2024 +0100\nx"),
    Rejected("ZoneInLowerCase", "From root Mon Mar  4 10:00:00 pst 2024\nx"),
    Rejected("ZoneOfTwoLetters", "From root Mon Mar  4 10:00:00 PS 2024\nx"),
    Rejected("ZoneOfSixLetters", "From root Mon Mar  4 10:00:00 ABCDEF 2024\nx"),
    Rejected("ZoneOfThreeDigits", "From root Mon Mar  4 10:00:00 +010 2024\nx"),
    Rejected("MinutesOfOneDigit", "From root Mon Mar  4 10:0 2024\nx"),
    Rejected("HourOfThreeDigits", "From root Mon Mar  4 100:00 2024\nx"),
    Rejected("SecondsOfOneDigit", "From root Mon Mar  4 10:00:0 2024\nx"),
    Rejected("ThreeTimeParts", "From root Mon Mar  4 10:00:00:00 2024\nx"),
    Rejected("TabAfterTheSender", "From root\tMon Mar  4 10:00:00 2024\nx"),
    Rejected("TabBeforeTheYear", "From root Mon Mar  4 10:00:00\t2024\nx"),
    Rejected("SecondSpaceAfterFrom", "From  root Mon Mar  4 10:00:00 2024\nx"),
    Rejected("AtWithTwoSpacesBefore", "From jgb  at example.com Thu Apr 14 08:04:41 2015\nx"),
    Rejected("AtWithTwoSpacesAfter", "From jgb at  example.com Thu Apr 14 08:04:41 2015\nx"),
    Rejected("AtTwice", "From a at b at c Mon Jan 1 10:00 2024\nx"),
    Rejected("NoSender", "From Mon Jan 1 10:00 2024\nx"),
    Rejected("NoSenderCRLF", "From Mon Jan 1 10:00 2024\r\nx"),
    Rejected("DayAfterAtSender", "From jgb at example.com\nx"),
    // A line that meets the end of input is decided by the at-sign, hyphen
    // and colon test alone.
    {"ShapeAtEndOfInput", kSpool, MBOX_LINE_EOF, 34},
    {"ShapeWithTrailingSpaceAtEndOfInput", kSpool + " ", MBOX_LINE_EOF, 35},
};

// Pairs a case with a read step. The expectations hold no step, so the answer must be the same for
// all of them.
class ValidateSeparatorTest
    : public ::testing::TestWithParam<std::tuple<SeparatorCase, uint32_t>> {};

TEST_P(ValidateSeparatorTest, ResultAndPositionAfter) {
    const auto &[c, step] = GetParam();
    FixtureInput input(c.bytes, step);
    InputContext *ctx = input.ctx();
    ASSERT_NE(ctx, nullptr);

    // Here MBOX_LINE_SEPARATOR means no more than a candidate: lines that validation goes on to
    // reject must classify this way too. A case that fails here never reaches validation, so its
    // other expectations would say nothing.
    ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_SEPARATOR);
    EXPECT_EQ(ValidateMBOXSeparator(ctx), c.result);
    EXPECT_EQ(InputTell(ctx), c.positionAfter);
    // Checks that the next byte really comes from the reported offset: the first letter of the
    // keyword after an accepted line, the "x" at 17 after TwoAtSigns. It follows the InputTell
    // check so that reading a byte cannot disturb the position being tested.
    EXPECT_EQ(InputGetByte(ctx), input.ByteAt(c.positionAfter));
}

// Combine runs each case with each read step, so a new table row is tested at all of them without
// further code.
INSTANTIATE_TEST_SUITE_P(Candidates, ValidateSeparatorTest,
                         ::testing::Combine(::testing::ValuesIn(kSeparatorCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());
// The same test body over the second table. The prefix must differ from the one above, as
// GoogleTest needs a unique one for each instantiation of a suite.
INSTANTIATE_TEST_SUITE_P(Shapes, ValidateSeparatorTest,
                         ::testing::Combine(::testing::ValuesIn(kShapeCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

// Validation starts wherever the candidate line starts, not only at the
// start of the input.
TEST(ValidateSeparator, CandidateAfterOtherLines) {
    for (uint32_t step : mbox_test::kReadSteps) {
        // Names the step in any failure below, which a plain loop would otherwise not reveal.
        SCOPED_TRACE(mbox_test::StepName(step));
        // The lines start at offsets 0, 5 and 14. The second has neither a mark nor a date and is
        // rejected; the third has an at-sign and a colon.
        FixtureInput input("text\nFrom x y\nFrom a@b 10:00\n", step);
        InputContext *ctx = input.ctx();
        ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_OTHER);
        ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_SEPARATOR);
        EXPECT_EQ(ValidateMBOXSeparator(ctx), MBOX_LINE_OTHER);
        // Rejection consumes the second line through its LF at 13.
        EXPECT_EQ(InputTell(ctx), 14u);
        ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_SEPARATOR);
        EXPECT_EQ(ValidateMBOXSeparator(ctx), MBOX_LINE_SEPARATOR);
        // Again 14, but for the opposite reason: an accepted candidate is returned to its own
        // first byte, not to the start of the input.
        EXPECT_EQ(InputTell(ctx), 14u);
    }
}

}  // namespace
