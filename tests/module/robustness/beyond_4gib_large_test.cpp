// Mailboxes of more than 4 GiB, generated as they are read, never stored.
//
// Positions are 32-bit and the input ends for the module before offset
// 2^32 - 1 (L below): no byte at L or beyond is read, and L itself is the
// end-of-input position. So every message that lies wholly below L is
// read as usual, with exact offsets, and the message that straddles L is
// read as a message that the end of input cuts off there: recorded if its
// separator line ends below L, with L as its end. Nothing beyond L is
// seen, and the reading ends.
#include "module/input/input_context.h"
#include "module/input/line_readers.h"
#include "module/robustness/linear_work.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace robustness {
namespace {

constexpr uint64_t L = 0xFFFFFFFFu;  // the first offset the module never reads
const std::string kSeparatorLine = "From a@b Mon Jan  1 10:00:00 2024\n";  // 34 bytes

// Message 0 is firstSize bytes, every later one size bytes: a separator
// line, "Subject: m", with contentLength a Content-Length header giving the
// body's exact size, an empty line and a body of 100-byte lines. Without
// it the body ends with an empty line, so that the next separator line is
// found by the line-by-line scan.
class GeneratedMailbox {
  public:
    GeneratedMailbox(uint32_t firstSize, uint32_t size, bool contentLength)
        : firstSize_(firstSize),
          size_(size),
          first_(Pattern(firstSize, contentLength)),
          rest_(Pattern(size, contentLength)) {}

    uint64_t MessageOffset(uint64_t q) const {
        return q == 0 ? 0 : firstSize_ + (q - 1) * uint64_t{size_};
    }
    // Messages wholly below L.
    uint64_t WhollyBelow() const { return (L - firstSize_) / size_ + 1; }

    void operator()(uint64_t offset, uint8_t *out, uint32_t n) const {
        while (n > 0) {
            const std::string &pattern = offset < firstSize_ ? first_ : rest_;
            uint64_t at = offset < firstSize_ ? offset : (offset - firstSize_) % size_;
            uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, pattern.size() - at));
            std::memcpy(out, pattern.data() + at, take);
            out += take;
            offset += take;
            n -= take;
        }
    }
    std::string Bytes(uint64_t from, uint64_t to) const {
        std::string bytes(static_cast<size_t>(to - from), '\0');
        (*this)(from, reinterpret_cast<uint8_t *>(bytes.data()),
                static_cast<uint32_t>(to - from));
        return bytes;
    }

  private:
    static std::string Pattern(uint32_t size, bool contentLength) {
        std::string head = kSeparatorLine + "Subject: m\n";
        uint32_t body = size - static_cast<uint32_t>(head.size()) - 1;
        if (contentLength) {
            // The header's own digits shrink the body: settle them.
            for (int i = 0; i < 3; ++i)
                body = size - static_cast<uint32_t>(head.size()) - 1 -
                       static_cast<uint32_t>(
                           ("Content-Length: " + std::to_string(body) + "\n").size());
            head += "Content-Length: " + std::to_string(body) + "\n";
        }
        head += "\n";
        uint32_t lines = contentLength ? body : body - 1;  // then the empty line
        std::string text;
        text.reserve(size);
        text = head;
        while (lines >= 100) {
            text += std::string(99, 'b') + "\n";
            lines -= 100;
        }
        if (lines > 0) text += std::string(lines - 1, 'b') + "\n";
        if (!contentLength) text += "\n";
        EXPECT_EQ(text.size(), size);
        return text;
    }

    uint64_t firstSize_;
    uint32_t size_;
    std::string first_;
    std::string rest_;
};

struct BigRead {
    TallyHost host{2};
    std::vector<std::string> extracted;  // of the messages asked for
    uint32_t messageCount = 0;
};

// Section and reading to the end, then the extraction of the messages
// asked for, over a generated input of `total` bytes.
void ReadGenerated(const GeneratedMailbox &mailbox, uint64_t total, bool wide,
                   const std::vector<uint32_t> &extract, BigRead &out) {
    xmbox_test::ScriptedInput input(
        total, [&](uint64_t offset, uint8_t *bytes, uint32_t n) { mailbox(offset, bytes, n); });
    input.Offer64(wide);
    input.ScribbleBeyondCount(false);
    FilterInstance *instance = VwAllocProc();
    InputContext *ctx = nullptr;
    VwLocalUp(input.io(), &ctx, instance);
    ASSERT_NE(ctx, nullptr);
    out.host.Install(instance);
    VwStreamOpen(ctx, 0, 0, 0, instance);
    ASSERT_EQ(VwStreamSection(ctx, instance), 0);
    EXPECT_FALSE(out.host.Run([&] { VwStreamRead(ctx, instance); }));
    // Nothing at or beyond L was asked for.
    uint64_t position = 0;
    for (const xmbox_test::IoCall &call : input.log()) {
        if ((call.slot == xmbox_test::IoSlot::kSeek ||
             call.slot == xmbox_test::IoSlot::kSeek64) &&
            call.result == 0)
            position = call.arg2;
        if (call.slot == xmbox_test::IoSlot::kRead) {
            EXPECT_LE(position + call.arg1, L)
                << "a read of " << call.arg1 << " at " << position;
            position += call.stored.value_or(0);
        }
    }
    SaveData data;
    VwGetData(&data, instance);
    out.messageCount = data.messageCount;
    for (uint32_t m : extract) {
        CountingOutput output;
        output.Keep(true);
        ExtractRequest request{};
        request.output = output.io();
        request.messageNumber = m;
        uint16_t detail = 0;
        EXPECT_EQ(VwDoSpecial(ctx, &request, nullptr, 0, &detail, 0, instance), 0);
        out.extracted.push_back(output.TakeKept());
    }
    VwStreamClose(ctx, instance);
    HostIO *io = nullptr;
    VwLocalDown(ctx, &io);
    VwFreeProc(instance);
}

// Every message wholly below L in place, from its first header line to the
// next separator line.
void ExpectWholeMessages(const GeneratedMailbox &mailbox, const TallyHost &host,
                         uint64_t count) {
    const std::vector<MessageExtent> &refs = host.references();
    ASSERT_GE(refs.size(), count);
    for (uint64_t q = 0; q < count; ++q) {
        uint64_t start = mailbox.MessageOffset(q) + kSeparatorLine.size();
        uint64_t end = mailbox.MessageOffset(q + 1);
        if (refs[q].start != start || refs[q].end != end) {
            ADD_FAILURE() << "message " << q << " at " << refs[q].start << ".." << refs[q].end
                          << ", not " << start << ".." << end;
            return;
        }
    }
}

// The body read line by line all the way: 4,294 messages of 1,000,000
// bytes lie below L, and L falls 967,295 bytes into the 4,295th, inside its
// body. That one is summarised whole (its Subject is below L) with L as its
// end, and its extraction writes every byte from its first header line up
// to L, the line that L cuts off included.
TEST(Beyond4GiB, LineByLineTheLastMessageEndsAtTheLimit) {
    xmbox_test::ScopedGlobalOption buffer(OPTION_INPUT_BUFFER_KB, uint32_t{64 * 1024});
    GeneratedMailbox mailbox(1000000, 1000000, false);
    ASSERT_EQ(mailbox.WhollyBelow(), 4294u);
    BigRead read;
    ReadGenerated(mailbox, (uint64_t{1} << 32) + (16u << 20), true, {0, 4293, 4294}, read);
    const TallyHost &host = read.host;
    EXPECT_EQ(host.endBreaks(), 1u);
    EXPECT_EQ(host.wrongWords(), 0u);
    ASSERT_EQ(host.references().size(), 4295u);
    EXPECT_EQ(read.messageCount, 4295u);
    ExpectWholeMessages(mailbox, host, 4294);
    const MessageExtent &last = host.references().back();
    EXPECT_EQ(last.start, 4294000000u + 34u);
    EXPECT_EQ(last.end, 0xFFFFFFFFu);
    EXPECT_EQ(host.last().subject, "m");
    EXPECT_EQ(host.last().from, "a@b");
    ASSERT_EQ(read.extracted.size(), 3u);
    EXPECT_EQ(read.extracted[0], mailbox.Bytes(34, 1000000));
    EXPECT_EQ(read.extracted[1], mailbox.Bytes(4293000034u, 4294000000u));
    EXPECT_EQ(read.extracted[2].size(), L - (4294000000u + 34u));
    EXPECT_TRUE(read.extracted[2] == mailbox.Bytes(4294000034u, L));
}

// Bodies skipped by their Content-Length, the first message sized so that
// L falls r bytes into the message that straddles it. What the module makes
// of that message and the one before, worked out from where L falls:
//   r = 0: no message straddles; the last one's skip lands on L, which is
//          its own end;
//   r < 5: the skip lands on a "From " that the end cuts off, so the length
//          is wrong: the body is read line by line, where the straddler's
//          line follows a text line and starts nothing: the message before
//          ends at L, the straddler is no message;
//   5..33: the skip lands on the straddler's "From ", a separator on the
//          length's word, ending the one before at its first byte, but the
//          end cuts the line off: no message;
//   34:    its separator line ends at L - 1: a message from L to L, with no
//          Subject;
//   40:    its Subject line is cut off: a message without Subject up to L;
//   5000:  its Subject is whole; its skip would pass L and ends there.
struct Straddle {
    uint32_t r;
    bool recorded;             // the straddler is a message
    bool previousEndsAtLimit;  // the message before it ends at L
    const char *subject;       // of the straddler
};

class Beyond4GiBSkipped : public ::testing::TestWithParam<Straddle> {};

TEST_P(Beyond4GiBSkipped, StraddlerAsWorkedOut) {
    const Straddle &s = GetParam();
    const uint32_t size = 1000000;
    uint32_t first = size + static_cast<uint32_t>((L - s.r) % size);
    GeneratedMailbox mailbox(first, size, true);
    uint64_t below = mailbox.WhollyBelow();
    uint64_t straddler = below;  // its number
    ASSERT_EQ(mailbox.MessageOffset(straddler), L - s.r);
    BigRead read;
    std::vector<uint32_t> extract = {static_cast<uint32_t>(below - 1)};
    if (s.recorded) extract.push_back(static_cast<uint32_t>(straddler));
    ReadGenerated(mailbox, (uint64_t{1} << 32) + (16u << 20), false, extract, read);
    const TallyHost &host = read.host;
    EXPECT_EQ(host.endBreaks(), 1u);
    ASSERT_EQ(host.references().size(), below + (s.recorded ? 1 : 0));
    ExpectWholeMessages(mailbox, host, below - 1);
    const MessageExtent &previous = host.references()[below - 1];
    EXPECT_EQ(previous.start, mailbox.MessageOffset(below - 1) + 34);
    EXPECT_EQ(previous.end, s.previousEndsAtLimit ? L : L - s.r);
    EXPECT_EQ(read.extracted[0],
              mailbox.Bytes(previous.start, s.previousEndsAtLimit ? L : L - s.r));
    if (s.recorded) {
        const MessageExtent &last = host.references().back();
        EXPECT_EQ(last.start, L - s.r + 34);
        EXPECT_EQ(last.end, L);
        EXPECT_EQ(host.last().subject, s.subject);
        EXPECT_EQ(read.extracted[1], mailbox.Bytes(last.start, L));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhereTheLimitFalls, Beyond4GiBSkipped,
    ::testing::Values(Straddle{0, false, true, ""}, Straddle{4, false, true, ""},
                      Straddle{5, false, false, ""}, Straddle{10, false, false, ""},
                      Straddle{22, false, false, ""}, Straddle{23, false, false, ""},
                      Straddle{33, false, false, ""}, Straddle{34, true, false, "None"},
                      Straddle{40, true, false, "None"}, Straddle{5000, true, false, "m"}),
    [](const ::testing::TestParamInfo<Straddle> &info) {
        return "At" + std::to_string(info.param.r);
    });

// A line of 2^32 - 2 bytes and its LF fill everything below L: its
// count with the NUL is 2^32, which no 32-bit capacity holds; the reader
// says so rather than wrapping to a count of 0, which any buffer would
// seem to satisfy.
TEST(Beyond4GiB, ALineOfAllTheInputNeedsMoreThanAnyCapacity) {
    xmbox_test::ScopedGlobalOption buffer(OPTION_INPUT_BUFFER_KB, uint32_t{64 * 1024});
    xmbox_test::ScriptedInput input((uint64_t{1} << 32) + 100,
                                    [](uint64_t offset, uint8_t *bytes, uint32_t n) {
                                        std::memset(bytes, 'x', n);
                                        if (offset <= L - 1 && L - 1 < offset + n)
                                            bytes[L - 1 - offset] = '\n';
                                    });
    input.ScribbleBeyondCount(false);
    InputContext *ctx = AllocateInputContext(input.io());
    ASSERT_NE(ctx, nullptr);
    uint8_t line[16];
    uint32_t count = 0;
    EXPECT_EQ(ReadLine(ctx, line, sizeof line, &count), LINE_TOO_LONG);
    EXPECT_EQ(count, UINT32_MAX);
    EXPECT_EQ(InputTell(ctx), 0u);
    FreeInputContext(ctx);
}

}  // namespace
}  // namespace robustness
