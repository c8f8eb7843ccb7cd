// The work a whole run does, counted: heap calls and the bytes they move,
// bytes and calls of the host's input object, routine calls, bytes
// extracted. Never timed: the counts say whether the work grows with the
// input's size alone.
#ifndef XMBOX_TESTS_MODULE_ROBUSTNESS_LINEAR_WORK_H
#define XMBOX_TESTS_MODULE_ROBUSTNESS_LINEAR_WORK_H

#include "module/robustness/tally_host.h"
#include "platform/heap_control.h"
#include "support/scripted_input.h"
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace robustness {

// An output object that counts what it takes and keeps the bytes of the
// extraction it is told to keep.
class CountingOutput {
  public:
    CountingOutput() {
        record_.io = HostIO{};
        record_.io.write = Write;
        record_.owner = this;
    }
    HostIO *io() { return &record_.io; }
    uint64_t bytes() const { return bytes_; }
    uint64_t writes() const { return writes_; }
    void Keep(bool keep) { keep_ = keep; }
    std::string TakeKept() { return std::move(kept_); }

  private:
    struct Record {
        HostIO io;
        CountingOutput *owner;
    };
    static int32_t Write(HostIO *io, const void *data, uint32_t length, uint32_t *written) {
        CountingOutput *self = reinterpret_cast<Record *>(io)->owner;
        self->bytes_ += length;
        ++self->writes_;
        if (self->keep_) self->kept_.append(static_cast<const char *>(data), length);
        *written = length;
        return 0;
    }
    Record record_;
    uint64_t bytes_ = 0;
    uint64_t writes_ = 0;
    bool keep_ = false;
    std::string kept_;
};

struct Work {
    uint64_t heapCalls = 0;
    uint64_t heapBytesMoved = 0;
    uint64_t hostBytes = 0;  // delivered by the host's reads
    uint64_t hostCalls = 0;  // of every slot of the input object
    uint64_t routineCalls = 0;
    uint64_t extractedBytes = 0;
};

inline std::ostream &operator<<(std::ostream &out, const Work &w) {
    return out << "{heap calls " << w.heapCalls << ", moved " << w.heapBytesMoved
               << ", host bytes " << w.hostBytes << ", host calls " << w.hostCalls
               << ", routine calls " << w.routineCalls << ", extracted " << w.extractedBytes
               << "}";
}

struct CountedRun {
    uint16_t sectionStatus = 0;
    bool fatal = false;
    Work work;
    std::vector<std::string> kept;  // extractions asked to be kept
};

struct CountedOptions {
    bool extract = true;  // VwDoSpecial for every message
    // Message numbers whose extraction is kept, in this order.
    std::vector<uint32_t> keep;
};

// Section, read to the end, extract; teardown. The heap counters cover the
// stream's work from VwStreamSection on; the host's calls everything.
inline CountedRun RunCounted(xmbox_test::ScriptedInput &input, TallyHost &host,
                             const CountedOptions &options = {}) {
    CountedRun result;
    FilterInstance *instance = VwAllocProc();
    InputContext *ctx = nullptr;
    VwLocalUp(input.io(), &ctx, instance);
    host.Install(instance);
    VwStreamOpen(ctx, 0, 0, 0, instance);
    HeapResetCounters();
    result.sectionStatus = VwStreamSection(ctx, instance);
    if (result.sectionStatus == 0) {
        result.fatal = host.Run([&] { VwStreamRead(ctx, instance); });
        SaveData data;
        VwGetData(&data, instance);
        CountingOutput output;
        for (uint32_t m = 0; options.extract && !result.fatal && m < data.messageCount; ++m) {
            bool keep = false;
            for (uint32_t k : options.keep) keep = keep || k == m;
            output.Keep(keep);
            ExtractRequest request{};
            request.output = output.io();
            request.messageNumber = m;
            uint16_t detail = 0;
            EXPECT_EQ(VwDoSpecial(ctx, &request, nullptr, 0, &detail, 0, instance), 0);
            if (keep) result.kept.push_back(output.TakeKept());
        }
        result.work.extractedBytes = output.bytes();
    }
    result.work.heapCalls = HeapCallCount();
    result.work.heapBytesMoved = HeapBytesMoved();
    VwStreamClose(ctx, instance);
    HostIO *io = nullptr;
    VwLocalDown(ctx, &io);
    VwFreeProc(instance);
    for (const xmbox_test::IoCall &call : input.log()) {
        ++result.work.hostCalls;
        if (call.slot == xmbox_test::IoSlot::kRead && call.result == 0)
            result.work.hostBytes += call.stored.value_or(0);
    }
    result.work.routineCalls = host.totalCalls();
    return result;
}

// f(2n) may be at most 2 f(n), with a little room for the steps that come
// in whole units (the index's 25 entries, a buffer's 256 bytes): whatever
// grows faster than the input fails this at once.
inline ::testing::AssertionResult AtMostTwice(const char *what, uint64_t once, uint64_t twice) {
    uint64_t room = once / 50 + 64;
    if (twice <= 2 * once + room) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << ": " << once << " for the input, " << twice << " for twice the input";
}

// The heap grows a block geometrically, so the bytes it moves come in
// jumps and are bounded by a few times the input, not by a ratio between
// two runs.
inline ::testing::AssertionResult MovesAFewTimesTheInput(const Work &w) {
    if (w.heapBytesMoved <= 4 * w.hostBytes + 4096) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "bytes moved by the heap: " << w.heapBytesMoved
                                         << " for " << w.hostBytes << " bytes of input";
}

inline ::testing::AssertionResult GrowsLinearly(const Work &once, const Work &twice) {
    for (auto check :
         {AtMostTwice("heap calls", once.heapCalls, twice.heapCalls),
          MovesAFewTimesTheInput(once), MovesAFewTimesTheInput(twice),
          AtMostTwice("bytes from the host", once.hostBytes, twice.hostBytes),
          AtMostTwice("host calls", once.hostCalls, twice.hostCalls),
          AtMostTwice("routine calls", once.routineCalls, twice.routineCalls),
          AtMostTwice("bytes extracted", once.extractedBytes, twice.extractedBytes)})
        if (!check) return check;
    return ::testing::AssertionSuccess();
}

// What a run over an adversary's mailbox must show, worked out from the
// mailbox: the messages (start and end), the fields of the first and the
// last, the bytes extracted and the exact number of heap calls.
struct Outcome {
    std::vector<MessageExtent> references;
    Summary first;  // of the first message, when there is one
    Summary last;
    uint64_t extractedBytes = 0;
    uint64_t heapCalls = 0;
};

// The mailboxes whose work once grew faster than their size somewhere, by
// a size parameter n, with a size for every build and the full size the
// optimised build runs.
struct Adversary {
    const char *name;
    uint32_t smallN;
    uint32_t fullN;
    std::function<std::string(uint32_t n)> make;
    std::function<Outcome(uint32_t n, uint64_t size)> outcome;
    // The index grows by 25 entries as many times as there are messages
    // over 25. Whether each reallocation copies the block is the heap's
    // affair: one that copies every time makes the work grow with the
    // square of the messages, one that keeps room behind a growing block
    // (as the test heap does, half as much again each time) copies a few
    // times the final index, in jumps. So the bytes are held to that
    // rather than compared between two sizes.
    bool growsIndex = false;
};

inline std::ostream &operator<<(std::ostream &out, const Adversary &a) { return out << a.name; }

inline const std::string kSeparator = "From a@b Mon Jan  1 10:00:00 2024\n";
inline const std::string kEnvelopeDate = "Mon Jan  1 10:00:00 2024";
constexpr uint64_t kSectionAllocations = 5;  // four buffers and the index

// One message from the separator line on, with the envelope's sender and
// date, no Subject line, running to the end of input.
inline Outcome OneMessage(uint64_t start, uint64_t size, const std::string &subject = "None") {
    Outcome o;
    o.references = {{static_cast<uint32_t>(start), static_cast<uint32_t>(size)}};
    o.first = o.last = Summary{subject, "a@b", kEnvelopeDate};
    o.extractedBytes = size - start;
    o.heapCalls = kSectionAllocations;
    return o;
}

inline std::vector<Adversary> Adversaries() {
    const uint64_t sep = kSeparator.size();
    return {
        {"HeaderLines", 20000, 500000,
         [](uint32_t n) {
             std::string m = kSeparator;
             for (uint32_t i = 0; i < n; ++i) m += "X-H: v\n";
             return m + "\nbody\n";
         },
         [=](uint32_t, uint64_t size) { return OneMessage(sep, size); }},
        // Folded into one line of 10 + 2n bytes (each fold one space): one
        // growth of `subject`.
        {"OneHeaderFolded", 20000, 100000,
         [](uint32_t n) {
             std::string m = kSeparator + "Subject: s";
             for (uint32_t i = 0; i < n; ++i) m += "\n x";
             return m + "\n\nbody\n";
         },
         [=](uint32_t n, uint64_t size) {
             std::string folded = "s";
             for (uint32_t i = 0; i < n; ++i) folded += " x";
             Outcome o = OneMessage(sep, size, folded);
             o.heapCalls += 1;
             return o;
         }},
        // The line grows once to the separator line, the sender by one
        // 256-byte step at a time to the first that holds its word.
        {"SenderWord", 1u << 17, 16u << 20,
         [](uint32_t n) {
             return "From " + std::string(n, 'a') + "@b " + kEnvelopeDate + "\n\nbody\n";
         },
         [](uint32_t n, uint64_t size) {
             Outcome o = OneMessage(n + 33, size);
             o.first.from = o.last.from = std::string(n, 'a') + "@b";
             const uint64_t word = uint64_t{n} + 2;
             o.heapCalls += 1 + (word - 256 + 255) / 256;
             return o;
         }},
        // Each word: its working buffer and a selection of the default set
        // for UTF-8. The Subject line grows `subject`, and the extraction's
        // line buffer, once each.
        {"AdjacentWords", 5000, 100000,
         [](uint32_t n) {
             std::string m = kSeparator + "Subject: ";
             for (uint32_t i = 0; i < n; ++i) m += "=?utf-8?q?a?=";
             return m + "\n\nbody\n";
         },
         [=](uint32_t n, uint64_t size) {
             std::string subject;
             for (uint32_t i = 0; i < n; ++i) subject += "{cs:14b00000}a";
             Outcome o = OneMessage(sep, size, subject);
             o.heapCalls += 2 + n;
             return o;
         }},
        // "y" is no encoding: every try fails at its fourth byte and the
        // bytes go out as they are, with nothing allocated.
        {"BrokenWords", 20000, 100000,
         [](uint32_t n) {
             std::string m = kSeparator + "Subject: ";
             for (uint32_t i = 0; i < n; ++i) m += "=?x?y?";
             return m + "\n\nbody\n";
         },
         [=](uint32_t n, uint64_t size) {
             std::string subject;
             for (uint32_t i = 0; i < n; ++i) subject += "=?x?y?";
             Outcome o = OneMessage(sep, size, subject);
             o.heapCalls += 2;
             return o;
         }},
        // Message k: its separator line at 13k, its header block the empty
        // line at 13k + 12, its end the next separator at 13k + 13. The
        // envelope's date is "x:".
        {"TinyMessages", 20000, 1000000,
         [](uint32_t n) {
             std::string m;
             m.reserve(13u * n);
             for (uint32_t i = 0; i < n; ++i) m += "From a@b x:\n\n";
             return m;
         },
         [](uint32_t n, uint64_t) {
             Outcome o;
             for (uint32_t k = 0; k < n; ++k)
                 o.references.push_back({13 * k + 12, 13 * k + 13});
             o.first = o.last = Summary{"None", "a@b", "x:"};
             o.extractedBytes = n;
             o.heapCalls = kSectionAllocations + n / 25;
             return o;
         },
         true},
        // Body lines of no interest; the extraction takes one ">" off each.
        {"QuotedFromLines", 20000, 1000000,
         [](uint32_t n) {
             std::string m = kSeparator + "\n";
             for (uint32_t i = 0; i < n; ++i) m += ">From x\n";
             return m;
         },
         [=](uint32_t n, uint64_t size) {
             Outcome o = OneMessage(sep, size);
             o.extractedBytes = 1 + 7ull * n;
             return o;
         }},
        // The last line has no end: it is copied whole all the same, after
        // one growth of the line buffer.
        {"LastLineWithoutEnd", 1u << 17, 16u << 20,
         [](uint32_t n) { return kSeparator + "\n" + std::string(n, 'b'); },
         [=](uint32_t, uint64_t size) {
             Outcome o = OneMessage(sep, size);
             o.heapCalls += 1;
             return o;
         }},
        // The first line is the separator line, and the end of input cuts
        // it off: no message at all.
        {"NoLineEndAtAll", 1u << 17, 16u << 20, [](uint32_t n) { return std::string(n, 'F'); },
         [](uint32_t, uint64_t) {
             Outcome o;
             o.heapCalls = kSectionAllocations;
             return o;
         }},
    };
}

// Runs the adversary at n and 2n: each run shows its outcome, and the work
// of the second is at most twice that of the first.
inline void CheckAdversary(const Adversary &a, uint32_t n) {
    Work work[2];
    for (int i = 0; i < 2; ++i) {
        uint32_t size = i == 0 ? n : 2 * n;
        SCOPED_TRACE(std::string(a.name) + " with n = " + std::to_string(size));
        xmbox_test::ScriptedInput input(a.make(size));
        TallyHost host(1);
        CountedRun run = RunCounted(input, host);
        ASSERT_EQ(run.sectionStatus, 0);
        ASSERT_FALSE(run.fatal);
        EXPECT_EQ(host.endBreaks(), 1u);
        EXPECT_EQ(host.wrongWords(), 0u);
        Outcome want = a.outcome(size, input.size());
        const std::vector<MessageExtent> &got = host.references();
        ASSERT_EQ(got.size(), want.references.size());
        for (size_t m = 0; m < got.size(); ++m) {
            if (got[m].start != want.references[m].start ||
                got[m].end != want.references[m].end) {
                ADD_FAILURE() << "message " << m << ": " << got[m].start << ".." << got[m].end
                              << ", not " << want.references[m].start << ".."
                              << want.references[m].end;
                break;
            }
        }
        if (!got.empty()) {
            ASSERT_EQ(host.summaries().size(), 1u);
            EXPECT_EQ(host.summaries()[0].subject, want.first.subject);
            EXPECT_EQ(host.summaries()[0].from, want.first.from);
            EXPECT_EQ(host.summaries()[0].date, want.first.date);
            EXPECT_EQ(host.last().subject, want.last.subject);
            EXPECT_EQ(host.last().from, want.last.from);
            EXPECT_EQ(host.last().date, want.last.date);
        }
        EXPECT_EQ(run.work.extractedBytes, want.extractedBytes);
        EXPECT_EQ(run.work.heapCalls, want.heapCalls);
        // The input is fetched about once for the reading and once or twice
        // for the extraction, rewinds to line starts included.
        EXPECT_LE(run.work.hostBytes, 4 * uint64_t{input.size()} + (64u << 10));
        work[i] = run.work;
        if (a.growsIndex) {
            EXPECT_LE(run.work.heapBytesMoved,
                      4 * sizeof(MessageExtent) * got.size() + (64u << 10));
            work[i].heapBytesMoved = 0;
        }
    }
    EXPECT_TRUE(GrowsLinearly(work[0], work[1])) << work[0] << "\n" << work[1];
}

}  // namespace robustness

#endif
