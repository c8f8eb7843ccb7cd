// The extraction's line buffer on the heap: grown to exact sizes, a growth
// that fails (reported as STATUS_NO_MEMORY, never as a whole message), and
// the buffer's block whatever order the host calls the stream in.
#include "module/entry/filter_instance.h"
#include "platform/heap_control.h"
#include "support/capturing_output.h"
#include "support/heap_guard.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace xmbox_test {
namespace {

const std::string kInput = "short\n" + std::string(1000, 'x') + "\nshort again\n";

uint32_t reports = 0;

uint32_t CountReport(uint32_t, uint32_t) {
    ++reports;
    return 0;
}

ExtractRequest WholeRange(HostIO *output, const std::string &input) {
    ExtractRequest request{};
    request.output = output;
    request.flags = EXTRACT_BY_RANGE;
    request.rangeStart = 0;
    request.rangeEnd = static_cast<uint32_t>(input.size());
    return request;
}

// The buffer becomes one block of exactly the long line's length and its
// zero byte, and nothing else stays allocated.
TEST(ExtractionMemoryTest, LineBufferGrowsToExactlyTheLongLine) {
    HeapLeakGuard guard;
    {
        ScriptedInput input(kInput);
        Session session(input.io());
        CapturingOutput output;
        ExtractRequest request = WholeRange(output.io(), kInput);
        HeapResetCounters();
        EXPECT_EQ(session.Extract(&request), 0);
        EXPECT_EQ(output.bytes(), kInput);
        EXPECT_EQ(HeapCallCount(), 1u);
        const MBOXBuffer &line = session.instance()->line;
        EXPECT_EQ(line.capacity, 1002u);
        EXPECT_EQ(HeapBlockSize(line.base), 1002u);
    }
    EXPECT_TRUE(guard.Check());
}

// The line buffer cannot grow (the heap refuses, once or from then on):
// the copy ends there with STATUS_NO_MEMORY, the lines before it written
// and reported, the failed line neither; the buffer keeps its block.
// Lines that fit the buffer need no growth, and a failing heap changes
// nothing for them.
struct GrowthCase {
    const char *name;
    std::string input;
    uint32_t repeat;  // failures from the first heap call on
    uint16_t status;
    std::string written;
    uint32_t reports;
    std::string whole = {};  // the copy with memory; empty: the input itself
};

void PrintTo(const GrowthCase &c, std::ostream *os) { *os << c.name; }

const GrowthCase kGrowthCases[] = {
    {"LongLineOnce", kInput, 1, STATUS_NO_MEMORY, "short\n", 1},
    {"LongLineFromThenOn", kInput, kPersistentHeapFault, STATUS_NO_MEMORY, "short\n", 1},
    {"LongFirstLine", std::string(300, 'y') + "\nnext\n", 1, STATUS_NO_MEMORY, "", 0},
    // The last line, cut off by the end of input, needs its growth too.
    {"LongCutOffLastLine", "a\nb\n" + std::string(400, 'z'), kPersistentHeapFault,
     STATUS_NO_MEMORY, "a\nb\n", 2},
    {"LongQuotedLine", "a\n>From " + std::string(400, 'q') + "\n", 1, STATUS_NO_MEMORY, "a\n",
     1, "a\nFrom " + std::string(400, 'q') + "\n"},
    {"LinesThatFit", "short\n" + std::string(254, 'x') + "\nend\n", kPersistentHeapFault, 0,
     "short\n" + std::string(254, 'x') + "\nend\n", 3},
    {"LastLineFillsTheBufferWithoutItsNul", "a\n" + std::string(256, 'w'), kPersistentHeapFault,
     STATUS_NO_MEMORY, "a\n", 1},
};

class LineBufferGrowthTest : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(LineBufferGrowthTest, AFailedGrowthIsReported) {
    const GrowthCase &c = GetParam();
    HeapLeakGuard guard;
    {
        ScriptedInput input(c.input);
        Session session(input.io());
        CapturingOutput output;
        ExtractRequest request = WholeRange(output.io(), c.input);
        reports = 0;
        {
            HeapFault fault(0, c.repeat);
            EXPECT_EQ(session.Extract(&request, CountReport), c.status);
            EXPECT_EQ(fault.Fired(), c.status == STATUS_NO_MEMORY);
        }
        EXPECT_EQ(output.bytes(), c.written);
        EXPECT_EQ(reports, c.reports);
        const MBOXBuffer &line = session.instance()->line;
        EXPECT_EQ(line.capacity, 256u);
        EXPECT_EQ(HeapBlockSize(line.base), 256u);

        // The stream stays usable: with memory again the same copy is whole.
        output.Clear();
        EXPECT_EQ(session.Extract(&request), 0);
        EXPECT_EQ(output.bytes(), c.whole.empty() ? c.input : c.whole);
    }
    EXPECT_TRUE(guard.Check());
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBufferGrowthTest, ::testing::ValuesIn(kGrowthCases),
                         [](const auto &info) { return std::string(info.param.name); });

// By number as by range: a message cut short by memory says so.
TEST(ExtractionMemoryTest, MessageByNumberCutShortIsNoMemory) {
    HeapLeakGuard guard;
    {
        const std::string mailbox = "From a@b Mon Jan  1 10:00:00 2024\nSubject: s\n\n" +
                                    std::string(500, 'b') + "\nlast\n";
        ScriptedInput input(mailbox);
        Session session(input.io());
        session.Read();
        ASSERT_EQ(session.instance()->messageCount, 1u);
        CapturingOutput output;
        ExtractRequest request{};
        request.output = output.io();
        request.messageNumber = 0;
        HeapFault fault(0);
        EXPECT_EQ(session.Extract(&request), STATUS_NO_MEMORY);
        EXPECT_EQ(output.bytes(), "Subject: s\n\n");
    }
    EXPECT_TRUE(guard.Check());
}

// A host that extracts on a stream without blocks (closed, or never
// declared) makes the extraction obtain the line buffer itself; one that
// opens a declared stream again skips the close. Whatever the order, the
// blocks are freed by the next VwStreamOpen or VwStreamClose, never lost.
enum class Step { kOpen, kSection, kClose, kExtract };

struct OrderCase {
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class StreamOrderTest : public HeapCheckedTest,
                        public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StreamOrderTest, NoBlockIsLost) {
    ScriptedInput input(kInput);
    {
        Session session(input.io(), {SessionStage::kInstalled, {}});
        const std::vector<size_t> context = HeapAdded();
        InputContext *ctx = session.context();
        FilterInstance *instance = session.instance();
        for (Step step : GetParam().steps) {
            switch (step) {
            case Step::kOpen: EXPECT_EQ(VwStreamOpen(ctx, 0, 0, 0, instance), 0); break;
            case Step::kSection: EXPECT_EQ(VwStreamSection(ctx, instance), 0); break;
            case Step::kClose: VwStreamClose(ctx, instance); break;
            case Step::kExtract: {
                CapturingOutput output;
                ExtractRequest request = WholeRange(output.io(), kInput);
                EXPECT_EQ(VwDoSpecial(ctx, &request, nullptr, 0, nullptr, 0, instance), 0);
                EXPECT_EQ(output.bytes(), kInput);
                EXPECT_EQ(instance->line.capacity, 1002u);
                break;
            }
            }
        }
        // Every sequence ends with an open or a close: no stream block is
        // left, only the input context's.
        EXPECT_EQ(HeapAdded(), context);
        EXPECT_EQ(instance->line.base, nullptr);
        EXPECT_EQ(instance->messageIndex, nullptr);
    }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, StreamOrderTest,
    ::testing::Values(OrderCase{"ClosedExtractedThenOpened",
                                {S::kOpen, S::kSection, S::kClose, S::kExtract, S::kOpen}},
                      OrderCase{"NeverOpenedExtractedThenOpened", {S::kExtract, S::kOpen}},
                      OrderCase{"ClosedExtractedThenOpenedAndDeclared",
                                {S::kOpen, S::kSection, S::kClose, S::kExtract, S::kOpen,
                                 S::kSection, S::kClose}},
                      OrderCase{"ClosedExtractedThenClosed",
                                {S::kOpen, S::kSection, S::kClose, S::kExtract, S::kClose}},
                      OrderCase{"DeclaredExtractedThenOpenedWithoutClose",
                                {S::kOpen, S::kSection, S::kExtract, S::kOpen}},
                      OrderCase{"DeclaredTwiceWithoutClose",
                                {S::kOpen, S::kSection, S::kExtract, S::kOpen, S::kSection,
                                 S::kClose}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xmbox_test
