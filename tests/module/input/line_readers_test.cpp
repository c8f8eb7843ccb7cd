// The line readers over every way the host may cut the input: each case
// runs with whole-buffer reads and with reads of 1, 2, 3 and 7 bytes, so
// that line ends, CR LF pairs, fold points and rewinds fall on refill
// boundaries, and must give the same results every time.
#include "module/input/line_readers.h"

#include "platform/heap_control.h"
#include "support/heap_guard.h"
#include "support/scripted_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using xmbox_test::HeapCheckedTest;
using xmbox_test::IoSlot;
using xmbox_test::ScriptedInput;

constexpr uint16_t kEnd = LINE_END_OF_INPUT;
constexpr uint32_t kUnchecked = UINT32_MAX;
// What the buffer holds beyond what a reader wrote.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

enum class Op { kReadLine, kReadHeaderLine, kSkipLine, kReadDecimal, kGet };

// One call and what it must give. For the line readers `answer` is the
// result, `count` the count and `held` the buffer's bytes from its start
// (with the NUL when `nul`); everything after them must still be the guard.
// For SkipLine `answer` is the result, for ReadDecimal the value, for a get
// the byte or INPUT_EOF. `tell` is the position afterwards.
struct Step {
    Op op;
    uint32_t capacity;
    uint32_t answer;
    uint32_t count;
    std::string held;
    bool nul;
    uint32_t tell;
};

Step Line(uint32_t capacity, uint16_t result, uint32_t count, std::string held, bool nul,
          uint32_t tell) {
    return {Op::kReadLine, capacity, result, count, std::move(held), nul, tell};
}
Step Header(uint32_t capacity, uint16_t result, uint32_t count, std::string held,
            uint32_t tell) {
    return {Op::kReadHeaderLine, capacity, result, count, std::move(held), false, tell};
}
Step Skip(uint16_t result, uint32_t tell) {
    return {Op::kSkipLine, 0, result, 0, {}, false, tell};
}
Step Decimal(uint32_t value, uint32_t tell) {
    return {Op::kReadDecimal, 0, value, 0, {}, false, tell};
}
Step Get(uint16_t byte) { return {Op::kGet, 0, byte, 0, {}, false, kUnchecked}; }

struct LineCase {
    const char *label;
    std::string input;
    std::vector<Step> steps;
};

void PrintTo(const LineCase &lineCase, std::ostream *out) { *out << lineCase.label; }

const std::string k20 = "0123456789abcdefghij";
const std::string k30 = k20 + "ABCDEFGHIJ";

const LineCase kLineCases[] = {
    // ReadLine: the line end exactly as it stood.
    {"LineCrLf", "abc\r\nd", {Line(10, 0, 5, "abc\r\n", true, 5), Get('d'), Get(INPUT_EOF)}},
    {"LineLoneCr", "abc\rd", {Line(10, 0, 4, "abc\r", true, 4), Get('d')}},
    {"LineLfThenCr",
     "abc\n\rx",
     {Line(10, 0, 4, "abc\n", true, 4), Line(10, 0, 1, "\r", true, 5), Get('x')}},
    {"LineCrCr",
     "a\r\rb\n",
     {Line(10, 0, 2, "a\r", true, 2), Line(10, 0, 1, "\r", true, 3),
      Line(10, 0, 2, "b\n", true, 5), Line(10, kEnd, 0, "", false, 5)}},
    {"LineTooSmallThenFits",
     "abc\r\n",
     {Line(5, 1, 6, "abc\r\n", false, 0), Line(6, 0, 5, "abc\r\n", true, 5),
      Line(6, kEnd, 0, "", false, 5)}},
    {"LineNulNeedsRoomToo",
     "abcdefghi\nz",
     {Line(10, 1, 11, "abcdefghi\n", false, 0), Line(11, 0, 10, "abcdefghi\n", true, 10),
      Get('z')}},
    {"LineLongAcrossRefills",
     k30 + "\nz",
     {Line(10, 1, 32, k30.substr(0, 10), false, 0), Line(32, 0, 31, k30 + "\n", true, 31),
      Get('z')}},
    {"LineNoCapacity", "ab\n", {Line(0, 1, 4, "", false, 0), Line(4, 0, 3, "ab\n", true, 3)}},
    {"LineEndsWithoutLineEnd", "abc", {Line(10, kEnd, 3, "abc", false, 3), Get(INPUT_EOF)}},
    {"LineEndsAfterCr", "abc\r", {Line(10, kEnd, 4, "abc\r", true, 4), Get(INPUT_EOF)}},
    {"LineEndsAfterCrTooSmall",
     "abc\r",
     {Line(4, 1, 5, "abc\r", false, 0), Line(5, kEnd, 4, "abc\r", true, 4)}},
    {"LineEmptyInput", "", {Line(10, kEnd, 0, "", false, 0)}},
    {"LineEmptyLines",
     "\n\r\n\r",
     {Line(10, 0, 1, "\n", true, 1), Line(10, 0, 2, "\r\n", true, 3),
      Line(10, kEnd, 1, "\r", true, 4)}},

    // ReadHeaderLine: continuation lines folded in, each fold one space,
    // line ends dropped.
    {"HeaderFoldCrLf",
     "a\r\n b\r\n\r\n",
     {Header(64, 0, 3, "a b", 7), Get('\r'), Get('\n'), Get(INPUT_EOF)}},
    {"HeaderFoldTabsAndSpaces", "a\n\t \tb\n\n", {Header(64, 0, 3, "a b", 7), Get('\n')}},
    {"HeaderBlankContinuationAddsNothing",
     "Subject: x\n   \nDate: y\n",
     {Header(64, 0, 10, "Subject: x", 15), Header(64, 0, 7, "Date: y", 23),
      Header(64, kEnd, 0, "", 23)}},
    {"HeaderExactlyCapacity", "abcdefgh\r\nX", {Header(8, 0, 8, "abcdefgh", 10), Get('X')}},
    // The fold's space counts: 20 bytes, the space and 4 bytes need 25.
    {"HeaderFoldTooSmallThenFits",
     k20 + "\r\n wxyz\r\nNext\n",
     {Header(8, 1, 25, k20.substr(0, 8), 0), Header(24, 1, 25, k20 + " wxy", 0),
      Header(25, 0, 25, k20 + " wxyz", 29), Get('N')}},
    {"HeaderOneTooMany",
     "abcdefghi\nX",
     {Header(8, 1, 9, "abcdefgh", 0), Header(9, 0, 9, "abcdefghi", 10)}},
    {"HeaderEndsAtLastCr", "abc\r", {Header(64, 0, 3, "abc", 4), Header(64, kEnd, 0, "", 4)}},
    {"HeaderRunsIntoEnd", "abcdef", {Header(4, kEnd, 6, "abcd", 6), Get(INPUT_EOF)}},
    {"HeaderEndAfterFoldBlanks", "ab\n  ", {Header(64, kEnd, 2, "ab", 5)}},
    {"HeaderEndWinsOverFullBuffer", "abcdef\n gh", {Header(4, kEnd, 9, "abcd", 10)}},
    {"HeaderLoneCrEndsLine",
     "ab\rcd\n",
     {Header(64, 0, 2, "ab", 3), Header(64, 0, 2, "cd", 6)}},
    {"HeaderLoneCrThenBlankFolds", "ab\r cd\n", {Header(64, 0, 5, "ab cd", 7)}},
    {"HeaderEmptyLine", "\r\nx\n", {Header(64, 0, 0, "", 2), Get('x')}},
    {"HeaderNoCapacity", "ab\n", {Header(0, 1, 2, "", 0), Header(2, 0, 2, "ab", 3)}},

    // A fold, its line end and the blanks that begin the continuation, reads
    // as one space put before the continuation's first byte, whatever the
    // line end and the blanks; blanks on either side of the fold stay. A
    // continuation of blanks only adds nothing, and folds with nothing
    // between them give one space.
    {"FoldLf", "a\n b\nX", {Header(64, 0, 3, "a b", 5), Get('X')}},
    {"FoldTab", "a\n\tb\nX", {Header(64, 0, 3, "a b", 5), Get('X')}},
    {"FoldManyBlanks", "a\r\n \t \t b\r\nX", {Header(64, 0, 3, "a b", 11), Get('X')}},
    {"FoldLoneCr", "a\r b\rX", {Header(64, 0, 3, "a b", 5), Get('X')}},
    {"FoldLoneCrTabAtEnd",
     "a\r\tb\r",
     {Header(64, 0, 3, "a b", 5), Header(64, kEnd, 0, "", 5)}},
    {"FoldSeveral",
     "Subject: one\n two\r\n\tthree\r   four\nX",
     {Header(64, 0, 27, "Subject: one two three four", 34), Get('X')}},
    {"FoldBlankBeforeLineEndStays", "a \n b\nX", {Header(64, 0, 4, "a  b", 6), Get('X')}},
    {"FoldBlankAfterContinuationStays", "a\n b \nX", {Header(64, 0, 4, "a b ", 6), Get('X')}},
    {"FoldBlankLineBetween", "a\n \t\n b\nX", {Header(64, 0, 3, "a b", 8), Get('X')}},
    {"FoldBlankLinesBetween", "a\n \n\t\n  b\nX", {Header(64, 0, 3, "a b", 10), Get('X')}},
    {"FoldBlankLineLast",
     "a\r\n\t\t\r\nB: c\n",
     {Header(64, 0, 1, "a", 7), Header(64, 0, 4, "B: c", 12)}},
    {"FoldThenEndOfInput", "ab\n c", {Header(64, kEnd, 4, "ab c", 5), Get(INPUT_EOF)}},
    {"FoldAfterEmptyLine", "\n b\nX", {Header(64, 0, 2, " b", 4), Get('X')}},
    // The space is a byte like the others: it may be the one that does not
    // fit.
    {"FoldSpaceDoesNotFit",
     "abcd\n e\nX",
     {Header(4, 1, 6, "abcd", 0), Header(5, 1, 6, "abcd ", 0), Header(6, 0, 6, "abcd e", 8),
      Get('X')}},

    // SkipLine.
    {"SkipCrLf", "xyz\r\nn", {Skip(0, 5), Get('n')}},
    {"SkipLoneCr", "xyz\rn", {Skip(0, 4), Get('n')}},
    {"SkipRunsIntoEnd", "xyz", {Skip(kEnd, 3)}},
    {"SkipCrAtEnd", "xyz\r", {Skip(0, 4), Get(INPUT_EOF)}},
    {"SkipEmptyLines", "\n\r\n", {Skip(0, 1), Skip(0, 3), Skip(kEnd, 3)}},

    // ReadDecimal.
    {"DecimalSpacesCrLf", "   123\r\nX", {Decimal(123, 8), Get('X')}},
    {"DecimalTabIsNoSpace", "\t5\nY", {Decimal(0, 3), Get('Y')}},
    {"DecimalTrailingText", "12abc\nZ", {Decimal(12, 6), Get('Z')}},
    {"DecimalSecondNumberIgnored", "  12 34\r7", {Decimal(12, 8), Get('7')}},
    {"DecimalLargest", "4294967295\n", {Decimal(4294967295u, 11)}},
    {"DecimalWraps", "4294967296\n", {Decimal(0, 11)}},
    {"DecimalWrapsFurther", "4294967306\n", {Decimal(10, 11)}},
    {"DecimalAtEnd", "99", {Decimal(99, 2), Get(INPUT_EOF)}},
    {"DecimalCrAtEnd", "42\r", {Decimal(42, 3), Get(INPUT_EOF)}},
    {"DecimalNoDigits", "  \nQ", {Decimal(0, 3), Get('Q')}},
    {"DecimalEmptyInput", "", {Decimal(0, 0)}},
};

const uint32_t kShortReads[] = {0, 1, 2, 3, 7};

class LineReaderCases : public HeapCheckedTest,
                        public ::testing::WithParamInterface<std::tuple<LineCase, uint32_t>> {};

void RunStep(InputContext *ctx, const Step &step, size_t index) {
    SCOPED_TRACE(testing::Message() << "step " << index);
    switch (step.op) {
    case Op::kReadLine:
    case Op::kReadHeaderLine: {
        std::vector<uint8_t> buffer(step.capacity + kGuardBytes, kGuard);
        uint32_t count = 12345;
        uint16_t result = step.op == Op::kReadLine
                              ? ReadLine(ctx, buffer.data(), step.capacity, &count)
                              : ReadHeaderLine(ctx, buffer.data(), step.capacity, &count);
        EXPECT_EQ(result, step.answer);
        EXPECT_EQ(count, step.count);
        std::string expected = step.held;
        if (step.nul) expected += '\0';
        expected.resize(buffer.size(), static_cast<char>(kGuard));
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
        break;
    }
    case Op::kSkipLine: EXPECT_EQ(SkipLine(ctx), step.answer); break;
    case Op::kReadDecimal: EXPECT_EQ(ReadDecimal(ctx), step.answer); break;
    case Op::kGet: EXPECT_EQ(InputGetByte(ctx), step.answer); break;
    }
    if (step.tell != kUnchecked) {
        EXPECT_EQ(InputTell(ctx), step.tell);
    }
}

TEST_P(LineReaderCases, GiveTheSameResultsWhereverRefillsFall) {
    const auto &[lineCase, shortRead] = GetParam();
    ScriptedInput input(lineCase.input);
    input.ShortReads(shortRead);
    InputContext *ctx = AllocateInputContext(input.io());
    ASSERT_NE(ctx, nullptr);
    uint64_t heapCalls = HeapCallCount();
    for (size_t i = 0; i < lineCase.steps.size(); ++i) RunStep(ctx, lineCase.steps[i], i);
    EXPECT_EQ(HeapCallCount(), heapCalls) << "the readers allocate nothing";
    FreeInputContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineReaderCases,
                         ::testing::Combine(::testing::ValuesIn(kLineCases),
                                            ::testing::ValuesIn(kShortReads)),
                         [](const auto &info) {
                             uint32_t shortRead = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    (shortRead == 0 ? std::string("Whole")
                                                    : "Short" + std::to_string(shortRead));
                         });

// A caller that grows its buffer to the reported count reads the line in
// one more call, for each reader and wherever the refills fall; the lines
// it collects are the input's lines.
class LineReaderGrowth : public HeapCheckedTest,
                         public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LineReaderGrowth, OneGrowthAlwaysSuffices) {
    const std::string text =
        "short\r\n" + k30 + k30 + "\n\nmid line\rX: " + k20 + "\r\n\t" + k20 + "\nlast";
    for (Op op : {Op::kReadLine, Op::kReadHeaderLine}) {
        SCOPED_TRACE(op == Op::kReadLine ? "ReadLine" : "ReadHeaderLine");
        ScriptedInput input(text);
        input.ShortReads(GetParam());
        InputContext *ctx = AllocateInputContext(input.io());
        ASSERT_NE(ctx, nullptr);
        auto read = [&](std::vector<uint8_t> &buffer, uint32_t *count) {
            uint32_t capacity = static_cast<uint32_t>(buffer.size());
            return op == Op::kReadLine ? ReadLine(ctx, buffer.data(), capacity, count)
                                       : ReadHeaderLine(ctx, buffer.data(), capacity, count);
        };
        std::vector<std::string> lines;
        std::vector<uint8_t> buffer(1);
        for (uint16_t result = 0; result != kEnd;) {
            ASSERT_LT(lines.size(), 20u) << "the input has seven lines";
            uint32_t count = 0;
            uint32_t start = InputTell(ctx);
            result = read(buffer, &count);
            if (result == LINE_TOO_LONG) {
                EXPECT_EQ(InputTell(ctx), start);
                buffer.resize(count);
                result = read(buffer, &count);
                ASSERT_NE(result, LINE_TOO_LONG) << "at " << start;
            }
            size_t stored = count < buffer.size() ? count : buffer.size();
            if (op == Op::kReadLine && result == 0) {
                EXPECT_EQ(buffer[count], 0);
            }
            lines.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(stored));
        }
        std::vector<std::string> expected =
            op == Op::kReadLine
                ? std::vector<std::string>{"short\r\n",
                                           k30 + k30 + "\n",
                                           "\n",
                                           "mid line\r",
                                           "X: " + k20 + "\r\n",
                                           "\t" + k20 + "\n",
                                           "last"}
                : std::vector<std::string>{
                      "short", k30 + k30, "", "mid line", "X: " + k20 + " " + k20, "last"};
        EXPECT_EQ(lines, expected);
        FreeInputContext(ctx);
    }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, LineReaderGrowth, ::testing::ValuesIn(kShortReads));

// The rewind after a line that did not fit stays inside the input buffer
// and costs no host call; across a refill it is one seek.
TEST(LineReaderRewind, CostsNoHostCallWhileTheLineIsBuffered) {
    ScriptedInput input("abcdefghij\nk");
    InputContext *ctx = AllocateInputContext(input.io());
    ASSERT_NE(ctx, nullptr);
    uint8_t buffer[4];
    uint32_t count = 0;
    EXPECT_EQ(ReadLine(ctx, buffer, sizeof buffer, &count), LINE_TOO_LONG);
    EXPECT_EQ(ReadHeaderLine(ctx, buffer, sizeof buffer, &count), LINE_TOO_LONG);
    EXPECT_EQ(input.Count(IoSlot::kSeek), 0u);
    EXPECT_EQ(input.Count(IoSlot::kRead), 1u);
    FreeInputContext(ctx);

    ScriptedInput cut("abcdefghij\nk");
    cut.ShortReads(3);
    ctx = AllocateInputContext(cut.io());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ReadLine(ctx, buffer, sizeof buffer, &count), LINE_TOO_LONG);
    EXPECT_EQ(cut.Count(IoSlot::kSeek), 1u);
    EXPECT_EQ(InputGetByte(ctx), 'a');
    FreeInputContext(ctx);
}

struct PrefixRow {
    const char *keyword;
    const char *text;
    int match;
};

const PrefixRow kPrefixRows[] = {
    {"from ", "FROM x", 1},
    {"from ", "From x", 1},
    {"From ", "from x", 1},  // the keyword is folded too
    {"subject:", "Subjekt: x", 0},
    {"subject:", "", 1},
    {"", "anything", 1},
    {"", "", 1},
    {"from ", "Fro", 1},
    {"from ", "Frx", 0},
    {"date:", "Date", 1},
    {"date:", "Date;", 0},
    {"content-length:", "CONTENT-LENGTH: 12", 1},
    {"from:", "from ", 0},
    // Only A to Z fold: the bytes 0x20 apart around them stay apart.
    {"a[", "A{", 0},
    {"a@", "A`", 0},
    {"a\xe0", "A\xc0", 0},
    {"a\xe0", "A\xe0", 1},
};

void PrintTo(const PrefixRow &row, std::ostream *out) {
    *out << '"' << row.keyword << "\" against \"" << row.text << '"';
}

class MatchPrefix : public ::testing::TestWithParam<PrefixRow> {};

TEST_P(MatchPrefix, ComparesOverTheShorterIgnoringTheCaseOfAToZ) {
    EXPECT_EQ(MatchPrefixNoCase(GetParam().keyword, GetParam().text), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(Rows, MatchPrefix, ::testing::ValuesIn(kPrefixRows));

}  // namespace
