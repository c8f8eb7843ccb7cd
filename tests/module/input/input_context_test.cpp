// The buffered reader: bytes and positions, the host calls each refill
// makes, seeks inside and outside the buffer, host failures, and the size
// the buffer takes from option 112.
#include "module/input/input_context.h"

#include "module/entry/filter_instance.h"
#include "support/heap_guard.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using xmbox_test::FaultMode;
using xmbox_test::HeapCheckedTest;
using xmbox_test::IoCall;
using xmbox_test::IoSlot;
using xmbox_test::LinesMatch;
using xmbox_test::ScopedGlobalOption;
using xmbox_test::ScriptedInput;

constexpr uint32_t kDefaultBufferBytes = 2048;

// A context over an input for the length of one test.
class Reader {
  public:
    explicit Reader(ScriptedInput &input)
        : input_(input), ctx_(AllocateInputContext(input.io())) {}
    ~Reader() {
        if (ctx_ != nullptr) {
            EXPECT_EQ(FreeInputContext(ctx_), input_.io());
        }
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    InputContext *ctx() const { return ctx_; }
    uint16_t Get() { return InputGetByte(ctx_); }
    uint32_t Tell() const { return InputTell(ctx_); }
    // Every byte up to the end of input.
    std::string Drain() {
        std::string bytes;
        for (uint16_t byte; (byte = Get()) != INPUT_EOF;) bytes += static_cast<char>(byte);
        return bytes;
    }

  private:
    ScriptedInput &input_;
    InputContext *ctx_;
};

// Bytes that hold every value, 0xFF included, in no simple repetition.
std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

uint8_t PatternAt(uint64_t offset) { return static_cast<uint8_t>(offset * 13 + 5); }

void FillPattern(uint64_t offset, uint8_t *buffer, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) buffer[i] = PatternAt(offset + i);
}

uint32_t Seeks(const ScriptedInput &input) {
    return input.Count(IoSlot::kSeek) + input.Count(IoSlot::kSeek64);
}

// How the host delivers: at most shortRead bytes a read (0: whole
// buffers), and the 64-bit pair offered or withheld.
struct Delivery {
    const char *label;
    uint32_t shortRead;
    bool offer64;
};

void PrintTo(const Delivery &delivery, std::ostream *out) { *out << delivery.label; }

const Delivery kDeliveries[] = {
    {"Whole32", 0, false}, {"Whole64", 0, true}, {"Short1", 1, false},    {"Short2", 2, true},
    {"Short3", 3, false},  {"Short7", 7, true},  {"Short7_32", 7, false},
};

class InputDelivery : public HeapCheckedTest, public ::testing::WithParamInterface<Delivery> {
  protected:
    void Prepare(ScriptedInput &input) const {
        input.ShortReads(GetParam().shortRead);
        input.Offer64(GetParam().offer64);
    }
};

// Every byte in order, then the end of input at the input's size, again and
// again; each refill asks for a whole buffer and costs one getInfo and one
// tell, and a host that stays where the reader left it is never sought.
TEST_P(InputDelivery, YieldsEveryByteThenEndOfInputWithOneGetInfoAndTellPerRefill) {
    const std::string bytes = Pattern(5000);  // more than two default buffers
    ScriptedInput input(bytes);
    Prepare(input);
    Reader reader(input);
    ASSERT_NE(reader.ctx(), nullptr);

    EXPECT_EQ(reader.Drain(), bytes);
    EXPECT_EQ(reader.Tell(), 5000u);
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(reader.Get(), INPUT_EOF);
        EXPECT_EQ(reader.Tell(), 5000u);
    }

    uint32_t refills = input.Count(IoSlot::kRead);
    uint32_t perBuffer = GetParam().shortRead == 0 ? kDefaultBufferBytes : GetParam().shortRead;
    // The end of input is not remembered: each of the 1 + 3 gets there asks.
    EXPECT_EQ(refills, (5000 + perBuffer - 1) / perBuffer + 4);
    EXPECT_EQ(input.Count(IoSlot::kGetInfo), refills);
    IoSlot tellSlot = GetParam().offer64 ? IoSlot::kTell64 : IoSlot::kTell;
    IoSlot otherTell = GetParam().offer64 ? IoSlot::kTell : IoSlot::kTell64;
    EXPECT_EQ(input.Count(tellSlot), refills);
    EXPECT_EQ(input.Count(otherTell), 0u);
    EXPECT_EQ(Seeks(input), 0u);
    for (const IoCall &call : input.log()) {
        if (call.slot == IoSlot::kGetInfo) {
            EXPECT_EQ(call.arg1, uint64_t{HOSTIO_INFO_64BIT});
            EXPECT_EQ(call.arg2, 0u) << "getInfo is asked with a null data pointer";
        }
        if (call.slot == IoSlot::kRead) {
            EXPECT_EQ(call.arg1, kDefaultBufferBytes);
        }
    }
}

// A pushed-back byte comes again and the position goes back by one, also
// when it was the first byte of a freshly read buffer; after the end of
// input a push-back changes nothing.
TEST_P(InputDelivery, UngetGivesTheSameByteAgain) {
    ScriptedInput input("abcdefghij");
    Prepare(input);
    Reader reader(input);
    std::string seen;
    for (int i = 0; i < 10; ++i) {
        uint16_t byte = reader.Get();
        InputUngetByte(reader.ctx());
        EXPECT_EQ(reader.Tell(), static_cast<uint32_t>(i));
        input.ClearLog();
        EXPECT_EQ(reader.Get(), byte);
        EXPECT_TRUE(input.log().empty()) << "a pushed-back byte is taken from the buffer";
        seen += static_cast<char>(byte);
    }
    EXPECT_EQ(seen, "abcdefghij");
    EXPECT_EQ(reader.Get(), INPUT_EOF);
    InputUngetByte(reader.ctx());
    EXPECT_EQ(reader.Tell(), 10u);
    EXPECT_EQ(reader.Get(), INPUT_EOF);
    EXPECT_EQ(reader.Tell(), 10u);
}

// Every position of the buffer is reached without a host call; the byte at
// its end is reached by one 32-bit seek (even with the 64-bit pair on
// offer), after which the refill finds the host in place and seeks no more.
TEST_P(InputDelivery, SeeksInsideTheBufferCostNoHostCall) {
    const std::string bytes = Pattern(40);
    ScriptedInput input(bytes);
    Prepare(input);
    Reader reader(input);
    for (int i = 0; i < 12; ++i) reader.Get();  // into the buffer that holds 11
    InputContext *ctx = reader.ctx();
    uint64_t start = ctx->bufferStart;
    uint32_t filled = ctx->filled;
    ASSERT_GT(filled, 0u);
    ASSERT_LE(start, 11u);

    for (uint32_t position = static_cast<uint32_t>(start); position < start + filled;
         ++position) {
        input.ClearLog();
        InputSeekTo(ctx, position);
        EXPECT_EQ(reader.Tell(), position);
        EXPECT_EQ(reader.Get(), static_cast<uint8_t>(bytes[position])) << position;
        EXPECT_TRUE(input.log().empty()) << position;
    }

    uint32_t end = static_cast<uint32_t>(start + filled);
    input.ClearLog();
    InputSeekTo(ctx, end);
    EXPECT_EQ(reader.Tell(), end);
    EXPECT_EQ(ctx->filled, 0u);
    ASSERT_EQ(input.log().size(), 1u);
    EXPECT_EQ(input.log()[0].Text(), "seek(0, " + std::to_string(end) + ") = 0");
    uint16_t expected = end < bytes.size() ? static_cast<uint8_t>(bytes[end]) : INPUT_EOF;
    EXPECT_EQ(reader.Get(), expected);
    EXPECT_EQ(Seeks(input), 1u) << "the refill after the seek found the host in place";
}

// Back before the buffer: the reader empties its buffer, seeks, and reads
// the same bytes again.
TEST_P(InputDelivery, SeeksBeforeTheBufferReadAgain) {
    const std::string bytes = Pattern(3000);
    ScriptedInput input(bytes);
    Prepare(input);
    Reader reader(input);
    for (int i = 0; i < 2500; ++i) reader.Get();
    ASSERT_GT(reader.ctx()->bufferStart, 3u);
    InputSeekTo(reader.ctx(), 3);
    EXPECT_EQ(reader.Tell(), 3u);
    EXPECT_EQ(reader.Drain(), bytes.substr(3));
    EXPECT_EQ(reader.Tell(), 3000u);
}

// VwStreamTell remembers the position in savedPosition, VwStreamSeek goes
// back there, both answering 0, wherever the buffer has moved meanwhile.
TEST_P(InputDelivery, StreamTellAndSeekResumeAtTheToldPosition) {
    const std::string bytes = Pattern(4500);
    ScriptedInput input(bytes);
    Prepare(input);
    Reader reader(input);
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 1000; ++i) reader.Get();
    EXPECT_EQ(VwStreamTell(reader.ctx(), instance), 0);
    EXPECT_EQ(instance->savedPosition, 1000u);
    for (int i = 0; i < 3000; ++i) reader.Get();
    EXPECT_EQ(VwStreamSeek(reader.ctx(), instance), 0);
    EXPECT_EQ(reader.Tell(), 1000u);
    EXPECT_EQ(reader.Drain(), bytes.substr(1000));
    VwFreeProc(instance);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, InputDelivery, ::testing::ValuesIn(kDeliveries),
                         [](const auto &info) { return std::string(info.param.label); });

class InputContextTest : public HeapCheckedTest {};

// A new context stands at 0 whatever the host's position, makes no host
// call until the first get, and that get seeks to 0 first.
TEST_F(InputContextTest, FirstGetReadsFromOffsetZero) {
    struct Row {
        bool offer64;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {false,
         {"getInfo(24) = 1", "tell() = 0 -> 2", "seek(0, 0) = 0", "read(2048) = 0 -> 3"}},
        {true,
         {"getInfo(24) = 0", "tell64() = 0 -> 2", "seek64(0, 0) = 0", "read(2048) = 0 -> 3"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.offer64 ? "64-bit pair" : "32-bit");
        ScriptedInput input("abc");
        input.Offer64(row.offer64);
        input.MoveTo(2);
        Reader reader(input);
        EXPECT_EQ(reader.Tell(), 0u);
        EXPECT_TRUE(input.log().empty());
        EXPECT_EQ(reader.Get(), 'a');
        EXPECT_TRUE(LinesMatch(row.log, input.LogLines()));
    }
}

// The 64-bit pair serves a refill only when getInfo(24) answers 0 and both
// of its slots are there; otherwise tell and seek do.
TEST_F(InputContextTest, SixtyFourBitPairOnlyWhenOfferedWhole) {
    struct Row {
        bool infoZero, seek64, tell64, wide;
    };
    const Row rows[] = {
        {true, true, true, true},    {true, false, true, false},  {true, true, false, false},
        {true, false, false, false}, {false, true, true, false},  {false, false, false, false},
        {false, true, false, false}, {false, false, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "getInfo 0: " << row.infoZero << ", seek64: "
                                        << row.seek64 << ", tell64: " << row.tell64);
        ScriptedInput input("0123456789");
        input.SetInfo64(row.infoZero);
        input.SetSlots64(row.seek64, row.tell64);
        input.MoveTo(5);  // so that the refill has to seek
        Reader reader(input);
        EXPECT_EQ(reader.Get(), '0');
        EXPECT_EQ(input.Count(IoSlot::kGetInfo), 1u);
        EXPECT_EQ(input.Count(IoSlot::kTell64), row.wide ? 1u : 0u);
        EXPECT_EQ(input.Count(IoSlot::kSeek64), row.wide ? 1u : 0u);
        EXPECT_EQ(input.Count(IoSlot::kTell), row.wide ? 0u : 1u);
        EXPECT_EQ(input.Count(IoSlot::kSeek), row.wide ? 0u : 1u);
    }
}

// The choice between the two pairs is made again at every refill.
TEST_F(InputContextTest, PairIsChosenAfreshAtEveryRefill) {
    ScriptedInput input("abcdef");
    input.ShortReads(2);
    Reader reader(input);
    std::string seen;
    const bool offers[] = {false, true, false};
    for (bool offer : offers) {
        input.Offer64(offer);
        input.ClearLog();
        seen += static_cast<char>(reader.Get());
        seen += static_cast<char>(reader.Get());
        EXPECT_EQ(input.Count(offer ? IoSlot::kTell64 : IoSlot::kTell), 1u);
        EXPECT_EQ(input.Count(offer ? IoSlot::kTell : IoSlot::kTell64), 0u);
    }
    EXPECT_EQ(seen, "abcdef");
}

// Someone else moving the host between refills: the next refill puts it
// back at the buffer's end before reading.
TEST_F(InputContextTest, RefillSeeksBackAHostMovedBySomeoneElse) {
    ScriptedInput input("abcdefgh");
    input.ShortReads(4);
    Reader reader(input);
    for (int i = 0; i < 4; ++i) reader.Get();
    input.MoveTo(1);
    input.ClearLog();
    EXPECT_EQ(reader.Drain(), "efgh");
    EXPECT_EQ(input.LogLines()[2], "seek(0, 4) = 0");
    EXPECT_EQ(Seeks(input), 1u);
}

// A tell that stores nothing leaves the module's 0 in place: the host
// seems to stand at 0, so every refill but one at offset 0 seeks.
TEST_F(InputContextTest, TellThatStoresNothingMakesEveryLaterRefillSeek) {
    const std::string bytes = Pattern(10);
    for (bool offer64 : {false, true}) {
        SCOPED_TRACE(offer64 ? "64-bit pair" : "32-bit");
        ScriptedInput input(bytes);
        input.Offer64(offer64);
        input.ShortReads(3);
        input.TellStoresNothing(true);
        Reader reader(input);
        EXPECT_EQ(reader.Drain(), bytes);
        // Reads at 0, 3, 6, 9 and the end of input at 10.
        EXPECT_EQ(input.Count(IoSlot::kRead), 5u);
        EXPECT_EQ(Seeks(input), 4u);
    }
}

// A failing read is the end of input, whatever count it stored, and the
// position stays; the next get asks the host again.
TEST_F(InputContextTest, FailingReadReadsAsEndOfInputAndIsAskedAgain) {
    for (bool bogus : {false, true}) {
        SCOPED_TRACE(bogus ? "with a bogus count" : "storing nothing");
        ScriptedInput input("abcdef");
        input.ShortReads(2);
        Reader reader(input);
        EXPECT_EQ(reader.Get(), 'a');
        EXPECT_EQ(reader.Get(), 'b');
        input.FailRead(1, FaultMode::kPersistent,
                       bogus ? std::optional<uint32_t>(2) : std::nullopt);
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(reader.Get(), INPUT_EOF);
            EXPECT_EQ(reader.Tell(), 2u);
            EXPECT_EQ(reader.ctx()->filled, 0u);
        }
        EXPECT_EQ(input.Count(IoSlot::kRead), 4u);
        input.FailRead(0);
        EXPECT_EQ(reader.Drain(), "cdef");
    }
}

// A refill whose seek fails makes no read and reads as the end of input,
// at the offset it wanted; the next get seeks again.
TEST_F(InputContextTest, FailingSeekReadsAsEndOfInputAndIsTriedAgain) {
    for (bool offer64 : {false, true}) {
        SCOPED_TRACE(offer64 ? "64-bit pair" : "32-bit");
        ScriptedInput input("abcdef");
        input.Offer64(offer64);
        input.ShortReads(3);
        Reader reader(input);
        for (int i = 0; i < 3; ++i) reader.Get();
        input.MoveTo(0);
        input.FailSeek(1);
        input.ClearLog();
        EXPECT_EQ(reader.Get(), INPUT_EOF);
        EXPECT_EQ(input.Count(IoSlot::kRead), 0u);
        EXPECT_EQ(reader.Tell(), 3u);
        EXPECT_EQ(reader.ctx()->bufferStart, 3u);
        EXPECT_EQ(reader.Drain(), "def");
        EXPECT_EQ(Seeks(input), 2u);
    }
}

// A seek past the end: the position is the one given, the get ends.
TEST_F(InputContextTest, SeekBeyondTheEnd) {
    ScriptedInput input("abc");
    Reader reader(input);
    EXPECT_EQ(reader.Get(), 'a');
    InputSeekTo(reader.ctx(), 10);
    EXPECT_EQ(reader.Tell(), 10u);
    EXPECT_EQ(reader.Get(), INPUT_EOF);
    EXPECT_EQ(reader.Tell(), 10u);
}

// A position of 2 GiB and more is an unsigned offset with a zero high
// word; the refill through the 64-bit pair compares the host's whole
// 64-bit position with it.
TEST_F(InputContextTest, SeekToTwoGiBIsUnsigned) {
    for (bool offer64 : {false, true}) {
        SCOPED_TRACE(offer64 ? "64-bit pair" : "32-bit");
        ScriptedInput input(0x80000010u, FillPattern);
        input.Offer64(offer64);
        Reader reader(input);
        InputSeekTo(reader.ctx(), 0x80000000u);
        EXPECT_EQ(reader.ctx()->bufferStart, uint64_t{0x80000000u});
        EXPECT_TRUE(LinesMatch({"seek(0, 2147483648) = 0"}, input.LogLines()));
        input.MoveTo(offer64 ? 0x180000000u : 7u);
        input.ClearLog();
        EXPECT_EQ(reader.Get(), PatternAt(0x80000000u));
        std::string where = offer64 ? "tell64() = 0 -> 6442450944" : "tell() = 0 -> 7";
        std::string seek = offer64 ? "seek64(0, 2147483648) = 0" : "seek(0, 2147483648) = 0";
        EXPECT_TRUE(LinesMatch({offer64 ? "getInfo(24) = 0" : "getInfo(24) = 1", where, seek,
                                "read(2048) = 0 -> 16"},
                               input.LogLines()));
        EXPECT_EQ(reader.Tell(), 0x80000001u);
    }
}

// The input ends at the last 32-bit position, however much more the host
// holds: the read before it asks only for the bytes below it, and there
// the host is not asked at all.
TEST_F(InputContextTest, InputEndsAtTheLastThirtyTwoBitPosition) {
    ScriptedInput input(0x100000005u, FillPattern);
    input.Offer64(true);
    Reader reader(input);
    InputSeekTo(reader.ctx(), 0xFFFFFFFEu);
    input.ClearLog();
    EXPECT_EQ(reader.Get(), PatternAt(0xFFFFFFFEu));
    EXPECT_TRUE(
        LinesMatch({"getInfo(24) = 0", "tell64() = 0 -> 4294967294", "read(1) = 0 -> 1"},
                   input.LogLines()));
    input.ClearLog();
    EXPECT_EQ(reader.Get(), INPUT_EOF);
    EXPECT_EQ(reader.Tell(), 0xFFFFFFFFu);
    EXPECT_TRUE(input.log().empty());
    InputSeekTo(reader.ctx(), 0xFFFFFFFEu);
    EXPECT_EQ(reader.Get(), PatternAt(0xFFFFFFFEu));
}

// Neither block is left behind when the other cannot be had.
TEST_F(InputContextTest, AllocationFailureLeavesNothing) {
    for (uint32_t repeat : {1u, xmbox_test::kPersistentHeapFault}) {
        uint32_t passes = xmbox_test::RunHeapFaultLoop(repeat, [](uint32_t delay) {
            ScriptedInput input("a");
            InputContext *ctx = AllocateInputContext(input.io());
            bool faulted = HeapFaultsInjected() > 0;
            EXPECT_EQ(ctx == nullptr, faulted) << "fault at allocation " << delay;
            if (ctx != nullptr) {
                EXPECT_EQ(InputGetByte(ctx), 'a');
                EXPECT_EQ(FreeInputContext(ctx), input.io());
            }
        });
        EXPECT_EQ(passes, 3u) << "the record, the buffer, then no fault";
    }
}

// The record and the buffer are the context's only blocks, at their exact
// sizes, and FreeInputContext gives both back.
TEST_F(InputContextTest, HoldsTheRecordAndTheBufferAtExactSizes) {
    ScriptedInput input("abc");
    InputContext *ctx = AllocateInputContext(input.io());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(HeapAdded(), (std::vector<size_t>{sizeof(InputContext), kDefaultBufferBytes}));
    EXPECT_EQ(ctx->self, ctx);
    EXPECT_EQ(HeapBlockSize(ctx->buffer), kDefaultBufferBytes);
    uint64_t calls = HeapCallCount();
    EXPECT_EQ(InputGetByte(ctx), 'a');
    InputSeekTo(ctx, 0);
    InputSeekTo(ctx, 100);
    InputGetByte(ctx);
    EXPECT_EQ(HeapCallCount(), calls) << "nothing is allocated after the context";
    EXPECT_EQ(FreeInputContext(ctx), input.io());
}

// Fills a stretch of stack with non-zero bytes, so that an option value
// buffer left uncleared in the next call would hold garbage.
[[gnu::noinline]] void DirtyStack() {
    volatile unsigned char junk[4096];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

struct OptionRow {
    const char *label;
    bool set;
    std::vector<unsigned char> value;  // as the host stores it
    uint32_t bufferBytes;
};

void PrintTo(const OptionRow &row, std::ostream *out) { *out << row.label; }

std::vector<unsigned char> Word(uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

constexpr uint32_t kMaxBytes = kMaxInputBufferKiB * 1024u;

const OptionRow kOptionRows[] = {
    {"Missing", false, {}, 2048},
    {"OneKiB", true, Word(1), 1024},
    {"FourKiB", true, Word(4), 4096},
    {"Zero", true, Word(0), 2048},
    {"FourGiBWrapsToZero", true, Word(4194304), 2048},
    {"EightGiBWrapsToZero", true, Word(8388608), 2048},
    {"Maximum", true, Word(kMaxInputBufferKiB), kMaxBytes},
    {"AboveMaximum", true, Word(kMaxInputBufferKiB + 1), kMaxBytes},
    {"WrapsToOneKiBButAboveMaximum", true, Word(4194305), kMaxBytes},
    {"Largest", true, Word(0xFFFFFFFFu), kMaxBytes},
    {"OneByteStored", true, {4}, 4096},
    {"TwoBytesStored", true, {8, 0}, 8192},
    {"NoBytesStored", true, {}, 2048},
    {"LongerValue",
     true,
     {3,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     3072},
};

class InputBufferOption : public HeapCheckedTest,
                          public ::testing::WithParamInterface<OptionRow> {};

// The buffer takes its size from option 112 (KiB): a value that comes to
// no bytes takes the default, one above the maximum is clamped, a host
// that stores fewer than four bytes gives zeros in the rest. Every read
// asks for the whole buffer.
TEST_P(InputBufferOption, SizesTheBuffer) {
    const OptionRow &row = GetParam();
    static const unsigned char kNoBytes = 0;
    UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, nullptr, 0);
    std::optional<ScopedGlobalOption> option;
    if (row.set)
        option.emplace(OPTION_INPUT_BUFFER_KB, row.value.empty() ? &kNoBytes : row.value.data(),
                       static_cast<uint32_t>(row.value.size()));
    ScriptedInput input("xy");
    DirtyStack();
    InputContext *ctx = AllocateInputContext(input.io());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->bufferSize, row.bufferBytes);
    EXPECT_EQ(HeapBlockSize(ctx->buffer), row.bufferBytes);
    EXPECT_EQ(InputGetByte(ctx), 'x');
    EXPECT_TRUE(LinesMatch({"getInfo(24) = 1", "tell() = 0 -> 0",
                            "read(" + std::to_string(row.bufferBytes) + ") = 0 -> 2"},
                           input.LogLines()));
    FreeInputContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(Values, InputBufferOption, ::testing::ValuesIn(kOptionRows),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
