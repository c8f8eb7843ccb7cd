// Passing over a message body: the Content-Length skip, then line by line
// to the next real separator or the end of input.
#include "module/mbox/fixture_input.h"
#include "module/mbox/mbox_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using mbox_test::FixtureInput;

// The expected position of a scan that meets the end of input: the size
// of the input, whatever the skip aimed at.
constexpr uint32_t kEndOfInput = UINT32_MAX;

struct BodyCase {
    const char *name;
    std::string bytes;
    uint32_t bodyStart;  // just after the header block's empty line
    uint32_t contentLength;
    uint16_t result;
    uint32_t position;  // kEndOfInput: the input's size
};

void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

uint32_t Size(const std::string &s) { return static_cast<uint32_t>(s.size()); }

std::vector<BodyCase> MakeBodyCases() {
    // A message's separator and header block, ended by its empty line.
    const std::string head = "From a@b Mon Jan  1 10:00:00 2024\nSubject: s\n\n";
    const std::string headCRLF = "From a@b Mon Jan  1 10:00:00 2024\r\nSubject: s\r\n\r\n";
    const std::string headCR = "From a@b Mon Jan  1 10:00:00 2024\rSubject: s\r\r";
    // Separators of the following messages.
    const std::string next = "From c@d Tue Jan  2 11:00:00 2024\n";
    const std::string nextCRLF = "From c@d Tue Jan  2 11:00:00 2024\r\n";
    const std::string nextCR = "From c@d Tue Jan  2 11:00:00 2024\r";
    const std::string later = "From e@f Wed Jan  3 12:00:00 2024\n";
    const std::string spool = "From root Mon Mar  4 10:00:00 2024\n";
    const std::string archive = "From jgb at example.com  Thu Apr 14 08:04:41 2015\n";
    // A body line that would pass for a separator at the start of a body.
    const std::string inner = "From x@y Mon Jan  1 09:00:00 2024 inside\n";
    const std::string innerCRLF = "From x@y Mon Jan  1 09:00:00 2024 inside\r\n";
    const std::string innerCR = "From x@y Mon Jan  1 09:00:00 2024 inside\r";
    // A "From " line that never passes validation.
    const std::string nobody = "From nobody here\n";

    const uint32_t h = Size(head);
    // With CR LF the classification of the empty line took only its CR:
    // the scan starts at the LF.
    const uint32_t hCRLF = Size(headCRLF) - 1;
    const uint32_t body = Size(inner);
    constexpr uint64_t k2To32 = uint64_t{1} << 32;
    auto wrapTo = [&](uint32_t target) { return static_cast<uint32_t>(k2To32 - h + target); };

    const uint16_t SEP = MBOX_LINE_SEPARATOR;
    const uint16_t END = MBOX_LINE_EOF;
    return {
        // The candidate flag, without a Content-Length.
        {"EmptyBody", head + next + "Subject: t\n\nbody\n", h, 0, SEP, h},
        {"EmptyBodyAtEndOfInput", head, h, 0, END, kEndOfInput},
        {"SeparatorAfterBlank", head + "text\n\n" + next, h, 0, SEP, h + 6},
        {"FromAfterTextIsSkipped", head + "text\n" + next, h, 0, END, kEndOfInput},
        {"FromAfterTextSkippedUntilBlank", head + "text\n" + next + "more\n\n" + later, h, 0,
         SEP, h + 5 + Size(next) + 6},
        {"FromAfterBlankAndDateIsValidated", head + "text\n\nDate: x\n" + next, h, 0, SEP,
         h + 14},
        {"FromAfterBlankAndHeaderKindsIsValidated",
         head + "text\n\nSubject: a\nContent-Length: 3\nFrom: b\nDate: c\n" + next, h, 0, SEP,
         h + 51},
        {"HeaderKindsAfterTextKeepFlagClear", head + "text\nDate: x\nSubject: y\n" + next, h, 0,
         END, kEndOfInput},
        {"DateAtBodyStartThenFrom", head + "Date: x\n" + next, h, 0, SEP, h + 8},
        {"RejectedCandidateClearsFlag", head + "From nobody here\n" + next, h, 0, END,
         kEndOfInput},
        {"RejectedCandidateThenBlank", head + "From nobody here\n\n" + next, h, 0, SEP, h + 18},
        {"SpacesOnlyLineClearsFlag", head + "text\n\n \t \n" + next, h, 0, END, kEndOfInput},
        {"QuotedFromIsText", head + "\n>" + next, h, 0, END, kEndOfInput},
        {"CRLFSeparatorAfterBlank", headCRLF + "text\r\n\r\n" + nextCRLF, hCRLF, 0, SEP,
         hCRLF + 1 + 8},
        {"CRLFEmptyBody", headCRLF + nextCRLF, hCRLF, 0, SEP, hCRLF + 1},
        {"CRLFFromAfterTextIsSkipped", headCRLF + "text\r\n" + nextCRLF, hCRLF, 0, END,
         kEndOfInput},
        {"LoneCRSeparatorAfterBlank", headCR + "text\r\r" + nextCR, h, 0, SEP, h + 6},
        {"SeparatorWithoutLineEnd", head + "text\n\nFrom c@d 11:00:00", h, 0, SEP, h + 6},
        {"CandidateRunsIntoEndOfInput", head + "text\n\nFrom c@d 1100 2024", h, 0, END,
         kEndOfInput},
        // Senders without an at-sign or hyphen, dated as envelopes are.
        {"SpoolSeparatorAfterBlank", head + "text\n\n" + spool, h, 0, SEP, h + 6},
        {"ArchiveSeparatorAfterBlank", head + "text\n\n" + archive, h, 0, SEP, h + 6},
        {"SpoolSeparatorAtBodyStart", head + spool, h, 0, SEP, h},
        {"SpoolLineAfterTextIsSkipped", head + "text\n" + spool, h, 0, END, kEndOfInput},
        {"ProseAfterBlankIsText", head + "text\n\nFrom here on, we meet at 10:00.\n", h, 0, END,
         kEndOfInput},

        // The Content-Length skip, taken where it lands on the next
        // message: exactly at the end of input, or at a line start or on a
        // line end from which, after at most two line ends, a line begins
        // "From " (a separator on the length's word, not validated).
        {"LengthZeroReadsLineByLine", head + inner + next, h, 0, SEP, h},
        {"LengthRight", head + inner + next, h, body, SEP, h + body},
        // The skip lands on the LF of the body's last line end.
        {"LengthRightCRLF", headCRLF + innerCRLF + nextCRLF, hCRLF, Size(innerCRLF), SEP,
         hCRLF + 1 + Size(innerCRLF)},
        {"LengthToEndOfInput", head + inner, h, body, END, kEndOfInput},
        {"LengthToEndOfInputWithoutLineEnd", head + "abc", h, 3, END, kEndOfInput},
        {"LengthToEndOfInputAfterBlank", head + "abc\n\n", h, 5, END, kEndOfInput},
        {"LengthVouchesForUnvalidatedFrom", head + "abc\n" + nobody + "x\n", h, 4, SEP, h + 4},
        {"LengthVouchesInAnyLetterCase", head + "abc\nfROM nobody here\n", h, 4, SEP, h + 4},
        {"LengthVouchesAfterOneLineEnd", head + "abc\n\n" + nobody, h, 4, SEP, h + 5},
        {"LengthVouchesAfterTwoLineEnds", head + "abc\n\n\n" + nobody, h, 4, SEP, h + 6},
        {"LengthOnTheLineEndVouches", head + "abc\n\n" + nobody, h, 3, SEP, h + 5},
        {"LengthOnFromCutByEndOfInput", head + "abc\nFrom x", h, 4, SEP, h + 4},
        {"LengthCRLFOnTheCR", headCRLF + "abc\r\n" + nobody, hCRLF, 4, SEP, hCRLF + 6},
        {"LengthCRLFOnTheLF", headCRLF + "abc\r\n" + nobody, hCRLF, 5, SEP, hCRLF + 6},
        {"LengthCRLFTwoLineEnds", headCRLF + "abc\r\n\r\n\r\n" + nobody, hCRLF, 6, SEP,
         hCRLF + 10},
        {"LengthLoneCRs", headCR + "abc\r\r" + nobody, h, 3, SEP, h + 5},

        // ... or from which, after at most two line ends, the input ends:
        // the scan ends there. A CR LF mailbox whose last length leaves
        // out the final line end lands on its CR or LF. The body's first
        // line passes validation, so a length taken for wrong would stop
        // there instead.
        {"LengthOnTheLastLineEnd", head + inner, h, body - 1, END, kEndOfInput},
        {"LengthOnTheLastLineEndOfTwo", head + inner + "\n", h, body - 1, END, kEndOfInput},
        {"LengthOnTheLastEmptyLine", head + inner + "\n", h, body, END, kEndOfInput},
        {"LengthCRLFOnTheLastLF", headCRLF + innerCRLF, hCRLF, Size(innerCRLF), END,
         kEndOfInput},
        {"LengthCRLFOnTheLastCR", headCRLF + innerCRLF, hCRLF, Size(innerCRLF) - 1, END,
         kEndOfInput},
        {"LengthCRLFOnTheLastCROfTwo", headCRLF + innerCRLF + "\r\n", hCRLF,
         Size(innerCRLF) - 1, END, kEndOfInput},
        {"LengthCRLFOnTheLastEmptyLine", headCRLF + innerCRLF + "\r\n", hCRLF,
         Size(innerCRLF) + 1, END, kEndOfInput},
        {"LengthLoneCROnTheLastCROfTwo", headCR + innerCR + "\r", h, Size(innerCR) - 1, END,
         kEndOfInput},

        // Anywhere else the length is wrong: the scan goes back to the
        // body's start and reads it line by line. The body's first line
        // here passes validation, so a scan from the start stops there.
        {"LengthThreeLineEndsIsWrong", head + "abc\n\n\n\n" + nobody, h, 4, END, kEndOfInput},
        {"LengthOnLineEndThenThreeIsWrong", head + "abc\n\n\n" + nobody, h, 3, END,
         kEndOfInput},
        {"LengthCRLFThreeLineEndsIsWrong", headCRLF + "abc\r\n\r\n\r\n" + nobody, hCRLF, 4, END,
         kEndOfInput},
        {"LengthOnFromWithoutSpaceIsWrong", head + "abc\nFrom\n", h, 4, END, kEndOfInput},
        {"LengthOnTextLineIsWrong", head + inner + "text\n", h, body, SEP, h},
        {"LengthShortByThree", head + inner + next, h, body - 3, SEP, h},
        {"LengthShortIntoBlank", head + "abcdef\n\n" + next, h, 5, SEP, h + 8},
        {"LengthLongByThree", head + inner + next + "\n" + later, h, body + 3, SEP, h},
        {"LengthLongMissesSeparator", head + inner + next + "Subject: t\n\nbody\n", h, body + 3,
         SEP, h},
        // Three line ends before the end of input, or inside the last line.
        {"LengthOnTheLastLineEndOfThreeIsWrong", head + inner + "\n\n", h, body - 1, SEP, h},
        {"LengthCRLFThreeLineEndsToTheEndIsWrong", headCRLF + innerCRLF + "\r\n\r\n", hCRLF,
         Size(innerCRLF) - 1, SEP, hCRLF + 1},
        {"LengthInsideTheLastLineIsWrong", head + inner, h, body - 2, SEP, h},
        {"LengthPastEndByOne", head + inner, h, body + 1, SEP, h},
        {"LengthPastEndByThree", head + "abc\n", h, 7, END, kEndOfInput},
        {"LengthFarPastEnd", head + inner + next, h, 0x10000, SEP, h},
        {"Length2To31", head + inner + next, h, 0x80000000u, SEP, h},
        // Near 2^32 the target lies at or beyond the last position; added
        // in 32 bits it would wrap back into this very message.
        {"LengthToLastPosition", head + inner + next, h, UINT32_MAX - h, SEP, h},
        {"LengthAllOnes", head + inner + next, h, UINT32_MAX, SEP, h},
        {"LengthWrapsToOwnSeparator", head + inner + next, h, wrapTo(0), SEP, h},
        {"LengthWrapsIntoHeader", head + inner + next, h, wrapTo(34), SEP, h},
        {"LengthWrapsToBlank", head + inner + next, h, wrapTo(h - 1), SEP, h},
    };
}

const std::vector<BodyCase> &BodyCases() {
    static const std::vector<BodyCase> cases = MakeBodyCases();
    return cases;
}

class ScanBodyTest : public ::testing::TestWithParam<std::tuple<BodyCase, uint32_t>> {};

TEST_P(ScanBodyTest, StopsAtSeparatorOrEndOfInput) {
    const auto &[c, step] = GetParam();
    FixtureInput input(c.bytes, step);
    InputContext *ctx = input.ctx();
    ASSERT_NE(ctx, nullptr);
    input.Consume(c.bodyStart);
    uint32_t position = c.position == kEndOfInput ? input.size() : c.position;

    EXPECT_EQ(ScanMBOXBody(ctx, c.contentLength), c.result);
    EXPECT_EQ(InputTell(ctx), position);
    EXPECT_EQ(InputGetByte(ctx), input.ByteAt(position));
    if (c.result == MBOX_LINE_SEPARATOR) {
        EXPECT_EQ(input.ByteAt(position) | 0x20, 'f');
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ScanBodyTest,
                         ::testing::Combine(::testing::ValuesIn(BodyCases()),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

// An input longer than the positions reach. A length that lands exactly
// on the last position ends the message there, the end of input as the
// module sees it; one that lands on a "From " line far on is taken; one
// beyond the last position, or landing on body text, is wrong and the
// body is read from its start, where a separator follows its first empty
// line. None of them reads more than the bytes around the target and the
// body's start.
TEST(ScanBody, LengthsNearTheLastPositionOfALongInput) {
    const std::string head = "From a@b Mon Jan  1 10:00:00 2024\nSubject: s\n\n";
    const std::string start = "text\n\nFrom c@d Tue Jan  2 11:00:00 2024\n";
    const std::string far = "From far away\n";
    const uint32_t h = Size(head);
    const uint32_t farAt = UINT32_MAX - 255;  // after a line end: 64 divides it
    auto generate = [&](uint64_t offset, uint8_t *buffer, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++offset) {
            if (offset < h)
                buffer[i] = static_cast<uint8_t>(head[offset]);
            else if (offset < h + start.size())
                buffer[i] = static_cast<uint8_t>(start[offset - h]);
            else if (offset >= farAt && offset < farAt + far.size())
                buffer[i] = static_cast<uint8_t>(far[offset - farAt]);
            else
                buffer[i] = offset % 64 == 63 ? '\n' : 'x';
        }
    };
    struct Case {
        uint32_t contentLength;
        uint16_t result;
        uint32_t position;
    };
    const Case cases[] = {
        {UINT32_MAX - h, MBOX_LINE_EOF, UINT32_MAX},
        {farAt - h, MBOX_LINE_SEPARATOR, farAt},
        {farAt - h + 64, MBOX_LINE_SEPARATOR, h + 6},  // on an x line
        {UINT32_MAX - h + 1, MBOX_LINE_SEPARATOR, h + 6},
        {UINT32_MAX, MBOX_LINE_SEPARATOR, h + 6},
    };
    for (const Case &c : cases) {
        for (uint32_t step : {0u, 7u}) {
            SCOPED_TRACE(std::to_string(c.contentLength) + " " + mbox_test::StepName(step));
            xmbox_test::ScriptedInput host((uint64_t{1} << 32) + 1000, generate);
            host.ShortReads(step);
            InputContext *ctx = AllocateInputContext(host.io());
            ASSERT_NE(ctx, nullptr);
            for (uint32_t i = 0; i < h; ++i) ASSERT_EQ(InputGetByte(ctx), uint8_t(head[i]));
            host.ClearLog();

            EXPECT_EQ(ScanMBOXBody(ctx, c.contentLength), c.result);
            EXPECT_EQ(InputTell(ctx), c.position);
            uint16_t next = c.result == MBOX_LINE_EOF ? INPUT_EOF : uint16_t{'F'};
            EXPECT_EQ(InputGetByte(ctx), next);
            EXPECT_LE(host.Count(xmbox_test::IoSlot::kRead), step == 0 ? 4u : 2 * 64u / 7 + 8);
            FreeInputContext(ctx);
        }
    }
}

}  // namespace
