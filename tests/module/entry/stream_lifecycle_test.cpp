// The two lifetimes a host drives: the input context from VwLocalUp to
// VwLocalDown, and the stream from VwStreamOpen through VwStreamSection to
// VwStreamClose, with the blocks each holds at their exact sizes.
#include "module/entry/filter_instance.h"

#include "module/input/input_context.h"
#include "support/capturing_output.h"
#include "support/heap_guard.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using xmbox_test::HeapCheckedTest;
using xmbox_test::HeapFault;
using xmbox_test::kPersistentHeapFault;
using xmbox_test::LiveHeapSizes;
using xmbox_test::RecordingHost;
using xmbox_test::ScriptedInput;
using xmbox_test::Session;
using xmbox_test::SessionOptions;
using xmbox_test::SessionStage;
using xmbox_test::SizesAdded;
using xmbox_test::TraceMatches;

// The declaration every VwStreamSection makes, whatever happens after it.
const char *const kDeclaration = xmbox_test::kSectionDeclarationTrace;

SessionOptions UpTo(SessionStage stage) {
    SessionOptions options;
    options.until = stage;
    return options;
}

bool IsZero(const MBOXBuffer &buffer) {
    return buffer.base == nullptr && buffer.data == nullptr && buffer.capacity == 0 &&
           buffer.length == 0;
}

// The four buffers in the order VwStreamSection obtains them.
std::vector<MBOXBuffer *> Buffers(FilterInstance *instance) {
    return {&instance->envelope.date, &instance->envelope.sender, &instance->subject,
            &instance->line};
}

void ExpectHeld(const MBOXBuffer &buffer, uint32_t capacity) {
    ASSERT_NE(buffer.base, nullptr);
    EXPECT_EQ(buffer.data, buffer.base);
    EXPECT_EQ(buffer.capacity, capacity);
    EXPECT_EQ(HeapBlockSize(buffer.base), capacity);
}

class StreamLifecycleTest : public HeapCheckedTest {};

// The declaration goes out first, the user words after every call (the
// recording host checks them), then come the four 256-byte buffers and the
// 200-byte index, whose 25 entries read as empty ranges.
TEST_F(StreamLifecycleTest, SectionDeclaresThenObtainsItsBlocks) {
    ScriptedInput input;
    Session s(input.io(), UpTo(SessionStage::kOpened));
    std::vector<size_t> before = LiveHeapSizes();
    EXPECT_EQ(s.Section(), 0);
    EXPECT_TRUE(TraceMatches(kDeclaration, s.host().Trace()));
    EXPECT_EQ(SizesAdded(before, LiveHeapSizes()),
              (std::vector<size_t>{256, 256, 256, 256, 200}));
    FilterInstance *instance = s.instance();
    for (MBOXBuffer *buffer : Buffers(instance)) {
        ExpectHeld(*buffer, 256);
        EXPECT_EQ(buffer->length, 0u);
    }
    ASSERT_NE(instance->messageIndex, nullptr);
    EXPECT_EQ(HeapBlockSize(instance->messageIndex), 200u);
    EXPECT_EQ(instance->indexCapacity, 25u);
    EXPECT_EQ(instance->messageCount, 0u);
    for (uint32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(instance->messageIndex[i].start, 0u) << i;
        EXPECT_EQ(instance->messageIndex[i].end, 0u) << i;
    }
}

// Which allocation of VwStreamSection fails, and what the half-declared
// stream then holds.
struct SectionFault {
    const char *label;
    uint32_t delay;
    uint32_t heldBuffers;  // of date, sender, subject, in that order
};

void PrintTo(const SectionFault &fault, std::ostream *out) { *out << fault.label; }

const SectionFault kSectionFaults[] = {
    {"Date", 0, 0}, {"Sender", 1, 1}, {"Subject", 2, 2}, {"Line", 3, 3}, {"Index", 4, 3},
};

class SectionAllocationFailure : public HeapCheckedTest,
                                 public ::testing::WithParamInterface<SectionFault> {};

// Status 13 after the whole declaration; the buffers obtained before the
// failure are kept, never line or the index; VwStreamClose frees exactly
// those and leaves every record zero.
TEST_P(SectionAllocationFailure, LeavesTheHalfDeclaredStateAndCloseFreesIt) {
    for (uint32_t repeat : {1u, kPersistentHeapFault}) {
        SCOPED_TRACE(repeat == 1 ? "one failure" : "failing from then on");
        ScriptedInput input;
        Session s(input.io(), UpTo(SessionStage::kOpened));
        FilterInstance *instance = s.instance();
        std::vector<size_t> before = LiveHeapSizes();
        {
            HeapFault fault(GetParam().delay, repeat);
            EXPECT_EQ(s.Section(), STATUS_NO_MEMORY);
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_TRUE(TraceMatches(kDeclaration, s.host().Trace()));
        std::vector<MBOXBuffer *> buffers = Buffers(instance);
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            if (i < GetParam().heldBuffers) {
                ExpectHeld(*buffers[i], 256);
            } else {
                EXPECT_TRUE(IsZero(*buffers[i]));
            }
        }
        EXPECT_TRUE(IsZero(instance->line));
        EXPECT_EQ(instance->messageIndex, nullptr);
        EXPECT_EQ(instance->indexCapacity, 0u);
        EXPECT_EQ(SizesAdded(before, LiveHeapSizes()),
                  std::vector<size_t>(GetParam().heldBuffers, 256));

        s.Close();
        EXPECT_TRUE(SizesAdded(before, LiveHeapSizes()).empty());
        EXPECT_EQ(LiveHeapSizes().size(), before.size());
        for (MBOXBuffer *buffer : buffers) EXPECT_TRUE(IsZero(*buffer));
        EXPECT_EQ(instance->messageIndex, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(FailingAllocation, SectionAllocationFailure,
                         ::testing::ValuesIn(kSectionFaults),
                         [](const auto &info) { return std::string(info.param.label); });

// A half-declared stream declared again (no host does it) completes what
// it lacks and keeps what it has.
TEST_F(StreamLifecycleTest, SectionAgainAfterAFailureCompletesTheStream) {
    ScriptedInput input;
    Session s(input.io(), UpTo(SessionStage::kOpened));
    FilterInstance *instance = s.instance();
    {
        HeapFault fault(4);
        EXPECT_EQ(s.Section(), STATUS_NO_MEMORY);
    }
    uint8_t *kept[] = {instance->envelope.date.base, instance->envelope.sender.base,
                       instance->subject.base};
    std::vector<size_t> before = LiveHeapSizes();
    EXPECT_EQ(VwStreamSection(s.context(), instance), 0);
    EXPECT_EQ(instance->envelope.date.base, kept[0]);
    EXPECT_EQ(instance->envelope.sender.base, kept[1]);
    EXPECT_EQ(instance->subject.base, kept[2]);
    ExpectHeld(instance->line, 256);
    EXPECT_EQ(instance->indexCapacity, 25u);
    EXPECT_EQ(SizesAdded(before, LiveHeapSizes()), (std::vector<size_t>{256, 200}));
}

// A second VwStreamSection on a declared stream (no host does it) keeps
// every block as it is, grown ones too, and the index keeps its entries.
TEST_F(StreamLifecycleTest, SectionAgainOnADeclaredStreamKeepsItsBlocks) {
    ScriptedInput input;
    Session s(input.io());
    ASSERT_EQ(s.sectionStatus(), 0);
    FilterInstance *instance = s.instance();
    ASSERT_EQ(AllocateMBOXBuffer(&instance->line, 1000, instance), 1u);
    instance->subject.length = 5;
    for (uint32_t i = 0; i < 3; ++i)
        instance->messageIndex[i] = MessageExtent{i * 10, i * 10 + 7};
    instance->messageCount = 3;
    std::vector<MBOXBuffer> records;
    for (MBOXBuffer *buffer : Buffers(instance)) records.push_back(*buffer);
    MessageExtent *index = instance->messageIndex;
    std::vector<size_t> before = LiveHeapSizes();

    EXPECT_EQ(VwStreamSection(s.context(), instance), 0);
    EXPECT_EQ(LiveHeapSizes(), before) << "nothing obtained, nothing lost";
    std::vector<MBOXBuffer *> buffers = Buffers(instance);
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(std::memcmp(buffers[i], &records[i], sizeof(MBOXBuffer)), 0) << i;
    }
    EXPECT_EQ(instance->line.capacity, 1000u);
    EXPECT_EQ(instance->messageIndex, index);
    EXPECT_EQ(instance->indexCapacity, 25u);
    EXPECT_EQ(instance->messageCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(instance->messageIndex[i].start, i * 10);
        EXPECT_EQ(instance->messageIndex[i].end, i * 10 + 7);
    }
}

// Closing twice: the second close has nothing to free.
TEST_F(StreamLifecycleTest, CloseTwiceFreesOnce) {
    ScriptedInput input;
    Session s(input.io());
    std::vector<size_t> declared = LiveHeapSizes();
    VwStreamClose(s.context(), s.instance());
    std::vector<size_t> closed = LiveHeapSizes();
    EXPECT_EQ(SizesAdded(closed, declared), (std::vector<size_t>{256, 256, 256, 256, 200}));
    VwStreamClose(s.context(), s.instance());
    EXPECT_EQ(LiveHeapSizes(), closed);
    for (MBOXBuffer *buffer : Buffers(s.instance())) EXPECT_TRUE(IsZero(*buffer));
    EXPECT_EQ(s.instance()->messageIndex, nullptr);
    EXPECT_EQ(s.instance()->indexCapacity, 0u);
}

// The save data and the envelope's flags outlive the close; the next open
// clears them, and leaves the routines and the user words alone.
TEST_F(StreamLifecycleTest, CloseKeepsSaveDataAndOpenClearsIt) {
    ScriptedInput input;
    Session s(input.io());
    FilterInstance *instance = s.instance();
    s.SetData(SaveData{7, 3, 9});
    instance->envelope.dateFromHeader = 1;
    instance->envelope.senderFromHeader = 1;
    s.Close();
    SaveData kept = s.GetData();
    EXPECT_EQ(kept.savedPosition, 7u);
    EXPECT_EQ(kept.messageCount, 3u);
    EXPECT_EQ(kept.itemCounter, 9u);
    EXPECT_EQ(instance->envelope.dateFromHeader, 1u);
    EXPECT_EQ(instance->envelope.senderFromHeader, 1u);

    SoRoutineTable routines = instance->routines;
    uint32_t user1 = instance->user1;
    uint32_t user2 = instance->user2;
    EXPECT_EQ(s.Open(), 0);
    SaveData cleared = s.GetData();
    EXPECT_EQ(cleared.savedPosition, 0u);
    EXPECT_EQ(cleared.messageCount, 0u);
    EXPECT_EQ(cleared.itemCounter, 0u);
    EXPECT_EQ(instance->envelope.dateFromHeader, 0u);
    EXPECT_EQ(instance->envelope.senderFromHeader, 0u);
    EXPECT_EQ(std::memcmp(&instance->routines, &routines, sizeof routines), 0);
    EXPECT_EQ(instance->user1, user1);
    EXPECT_EQ(instance->user2, user2);
    EXPECT_EQ(s.host().calls().size(), 17u) << "opening calls no routine";
}

// VwLocalUp makes the context (its record and its buffer) and resets every
// routine, VwLocalDown frees both blocks and hands back the same object.
TEST_F(StreamLifecycleTest, LocalUpAndDownOwnTheContext) {
    ScriptedInput input("x");
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    for (int id : xmbox_test::kCalledRoutineIds)
        VwSetSoRtn(static_cast<int16_t>(id), RecordingHost::Recorder(id), instance);
    std::vector<size_t> before = LiveHeapSizes();
    InputContext *ctx = nullptr;
    VwLocalUp(input.io(), &ctx, instance);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SizesAdded(before, LiveHeapSizes()),
              (std::vector<size_t>{sizeof(InputContext), 2048}));
    for (SoRoutine slot : instance->routines.slots) EXPECT_EQ(slot, &SODummy);
    EXPECT_EQ(InputTell(ctx), 0u);
    HostIO *io = nullptr;
    VwLocalDown(ctx, &io);
    EXPECT_EQ(io, input.io());
    EXPECT_EQ(LiveHeapSizes(), before);
    VwFreeProc(instance);
}

// Without memory for the context the out-word is null and the routines are
// reset all the same.
TEST_F(StreamLifecycleTest, LocalUpWithoutMemoryStillResetsTheRoutines) {
    for (uint32_t delay : {0u, 1u}) {
        SCOPED_TRACE(delay == 0 ? "no record" : "no buffer");
        ScriptedInput input("x");
        FilterInstance *instance = VwAllocProc();
        ASSERT_NE(instance, nullptr);
        for (int id : xmbox_test::kCalledRoutineIds)
            VwSetSoRtn(static_cast<int16_t>(id), RecordingHost::Recorder(id), instance);
        std::vector<size_t> before = LiveHeapSizes();
        auto *ctx = reinterpret_cast<InputContext *>(uintptr_t{0x5A5A5A5A});
        {
            HeapFault fault(delay);
            VwLocalUp(input.io(), &ctx, instance);
        }
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(LiveHeapSizes(), before);
        for (SoRoutine slot : instance->routines.slots) EXPECT_EQ(slot, &SODummy);
        VwFreeProc(instance);
    }
}

// The buffers grow to exactly what a line reports it needs: the separator
// and Subject lines folded, an extracted line with its line end and NUL.
// After the host's closing calls nothing is live.
TEST_F(StreamLifecycleTest, BuffersGrowToTheReportedLineLength) {
    const std::string separator = "From someone@example.org " + std::string(350, 'x') +
                                  " Mon Jan  1 00:00:00 2024";  // 400 bytes
    // 301 bytes folded: the fold reads as one space.
    const std::string subject =
        "Subject: " + std::string(200, 's') + "\r\n " + std::string(91, 't');
    const std::string body = std::string(500, 'b') + "\n";
    ASSERT_EQ(separator.size(), 400u);
    ScriptedInput input(separator + "\n" + subject + "\n\n" + body);
    {
        Session s(input.io());
        ASSERT_EQ(s.sectionStatus(), 0);
        EXPECT_EQ(s.Read(), 0);
        FilterInstance *instance = s.instance();
        ASSERT_EQ(instance->messageCount, 1u);
        ExpectHeld(instance->line, 400);
        ExpectHeld(instance->subject, 301);

        xmbox_test::CapturingOutput output;
        ExtractRequest request{};
        request.output = output.io();
        request.messageNumber = 0;
        EXPECT_EQ(s.Extract(&request), 0);
        EXPECT_NE(output.bytes().find(body), std::string::npos);
        ExpectHeld(instance->line, 502);
    }
    EXPECT_TRUE(HeapAdded().empty()) << "after VwStreamClose, VwLocalDown and VwFreeProc";
}

// The whole host order under every allocation failure, once or from then
// on: each pass either reads the mailbox or stops where the failure says
// (no instance, no context, status 13, or routine 20 from the reading),
// and after the closing calls nothing is live.
TEST(StreamLifecycleFaults, EveryPassLeavesNothingLive) {
    const std::string mailbox =
        "From a@x Mon Jan  1 00:00:00 2024\nSubject: " + std::string(300, 's') + "\n\n" +
        "body\n\n" + "From b@y Tue Jan  2 00:00:00 2024\nDate: " + std::string(280, 'd') +
        "\n\nmore\n";
    for (uint32_t repeat : {1u, kPersistentHeapFault}) {
        SCOPED_TRACE(repeat == 1 ? "one failure" : "failing from then on");
        uint32_t passes = xmbox_test::RunHeapFaultLoop(repeat, [&](uint32_t) {
            ScriptedInput input(mailbox);
            RecordingHost host;
            FilterInstance *instance = VwAllocProc();
            if (instance == nullptr) return;
            InputContext *ctx = nullptr;
            VwLocalUp(input.io(), &ctx, instance);
            if (ctx != nullptr) {
                host.Install(instance);
                host.SetUser(instance);
                VwStreamOpen(ctx, 0, 0, 0, instance);
                if (VwStreamSection(ctx, instance) == 0) {
                    bool fatal = host.RunUntilFatal([&] { VwStreamRead(ctx, instance); });
                    EXPECT_EQ(fatal, HeapFaultsInjected() > 0);
                    if (!fatal) {
                        EXPECT_EQ(instance->messageCount, 2u);
                    }
                }
                VwStreamClose(ctx, instance);
                HostIO *io = nullptr;
                VwLocalDown(ctx, &io);
                EXPECT_EQ(io, input.io());
            }
            VwFreeProc(instance);
        });
        EXPECT_GT(passes, 8u);
    }
}

// AllocateMBOXBuffer sizes exactly, keeps the content it can, never
// touches length, and on failure leaves the record and its block alone;
// FreeMBOXBuffer empties the record, an empty one included.
TEST_F(StreamLifecycleTest, MBOXBufferResizesToExactCounts) {
    MBOXBuffer buffer{};
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 300, nullptr), 1u);
    ExpectHeld(buffer, 300);
    EXPECT_EQ(buffer.length, 0u);
    std::memcpy(buffer.base, "content", 7);
    buffer.length = 7;

    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 4, nullptr), 1u);
    ExpectHeld(buffer, 4);
    EXPECT_EQ(std::memcmp(buffer.base, "cont", 4), 0);
    EXPECT_EQ(buffer.length, 7u) << "length belongs to the buffer's user";

    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 1000, nullptr), 1u);
    ExpectHeld(buffer, 1000);
    EXPECT_EQ(std::memcmp(buffer.base, "cont", 4), 0);

    MBOXBuffer copy = buffer;
    {
        HeapFault fault(0);
        EXPECT_EQ(AllocateMBOXBuffer(&buffer, 2000, nullptr), 0u);
    }
    EXPECT_EQ(std::memcmp(&buffer, &copy, sizeof buffer), 0);
    ExpectHeld(buffer, 1000);

    MBOXBuffer fresh{};
    {
        HeapFault fault(0);
        EXPECT_EQ(AllocateMBOXBuffer(&fresh, 256, nullptr), 0u);
    }
    EXPECT_TRUE(IsZero(fresh));

    FreeMBOXBuffer(&buffer);
    EXPECT_TRUE(IsZero(buffer));
    size_t live = HeapLiveBlocks();
    FreeMBOXBuffer(&buffer);
    EXPECT_TRUE(IsZero(buffer));
    EXPECT_EQ(HeapLiveBlocks(), live);
}

}  // namespace
