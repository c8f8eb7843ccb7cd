// Telling a real envelope separator from body text that begins "From ".
#include "mbox/fixture_input.h"
#include "mbox/mbox_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using namespace std::string_literals;
using mbox_test::FixtureInput;

struct SeparatorCase {
    const char *name;
    std::string bytes;  // a "From " line first
    uint16_t result;
    uint32_t positionAfter;  // 0 for a separator: back at its first byte
};

void PrintTo(const SeparatorCase &c, std::ostream *os) { *os << c.name; }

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
    {"NeitherMark", "From abc Mon Jan  1 10:00:00 2024\nx", MBOX_LINE_OTHER, 34},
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

class ValidateSeparatorTest
    : public ::testing::TestWithParam<std::tuple<SeparatorCase, uint32_t>> {};

TEST_P(ValidateSeparatorTest, ResultAndPositionAfter) {
    const auto &[c, step] = GetParam();
    FixtureInput input(c.bytes, step);
    InputContext *ctx = input.ctx();
    ASSERT_NE(ctx, nullptr);

    ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_SEPARATOR);
    EXPECT_EQ(ValidateMBOXSeparator(ctx), c.result);
    EXPECT_EQ(InputTell(ctx), c.positionAfter);
    EXPECT_EQ(InputGetByte(ctx), input.ByteAt(c.positionAfter));
}

INSTANTIATE_TEST_SUITE_P(Candidates, ValidateSeparatorTest,
                         ::testing::Combine(::testing::ValuesIn(kSeparatorCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

// Validation starts wherever the candidate line starts, not only at the
// start of the input.
TEST(ValidateSeparator, CandidateAfterOtherLines) {
    for (uint32_t step : mbox_test::kReadSteps) {
        SCOPED_TRACE(mbox_test::StepName(step));
        FixtureInput input("text\nFrom x y\nFrom a@b 10:00\n", step);
        InputContext *ctx = input.ctx();
        ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_OTHER);
        ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_SEPARATOR);
        EXPECT_EQ(ValidateMBOXSeparator(ctx), MBOX_LINE_OTHER);
        EXPECT_EQ(InputTell(ctx), 14u);
        ASSERT_EQ(ClassifyMBOXLine(ctx), MBOX_LINE_SEPARATOR);
        EXPECT_EQ(ValidateMBOXSeparator(ctx), MBOX_LINE_SEPARATOR);
        EXPECT_EQ(InputTell(ctx), 14u);
    }
}

}  // namespace
