// A scripted host input object.
//
// ScriptedInput is a HostIO over a byte string, or over a generator that
// makes the bytes of any offset on demand (so a test can present more than
// 4 GiB without storing it). It goes out of its way to be a little bit
// unpleasant, each time only when asked:
//   - short reads: at most k bytes a read, or a cycle of limits (1 to 7...);
//   - the 64-bit pair offered or withheld: getInfo(24) answering 0 or not,
//     seek64 and tell64 present or null, in any combination;
//   - the Nth read or the Nth seek failing, once or from then on; a
//     failing read may also store a bogus count;
//   - a tell (and tell64) that stores nothing;
//   - the part of the module's buffer beyond what a read delivered is
//     scribbled over (0xEE), so stale bytes there cannot pass for input;
//   - someone else moving the host's position between calls (MoveTo, also
//     from an OnCall hook, which runs at the start of every call).
// Every call is counted per slot and kept in an ordered log, which tests
// compare as text (LogLines) or as records (log()).
//
//     ScriptedInput input("From a\nb\n");
//     input.ShortReads({1, 7, 3});
//     input.Offer64(true);
//     ... VwLocalUp(input.io(), &ctx, instance) ...
//     EXPECT_EQ(input.Count(IoSlot::kSeek), 0u);
#ifndef XMBOX_TESTS_SUPPORT_SCRIPTED_INPUT_H
#define XMBOX_TESTS_SUPPORT_SCRIPTED_INPUT_H

#include "xmbox/xmbox.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace xmbox_test {

// The HostIO slots by number.
enum class IoSlot : int {
    kRead = 2,
    kWrite = 3,
    kSeek = 4,
    kTell = 5,
    kGetInfo = 6,
    kSeek64 = 8,
    kTell64 = 9,
};

// Slot names as the log writes them: "read", "seek64", ...
const char *SlotName(IoSlot slot);

enum class FaultMode {
    kOnce,        // only the chosen call fails
    kPersistent,  // the chosen call and every later one fail
};

// A fault due at the nth call from now: Fires() is asked once per call.
struct CallFault {
    uint32_t countdown = 0;  // calls until the fault; 0: none pending
    FaultMode mode = FaultMode::kOnce;
    bool firing = false;  // a persistent fault, reached
    bool Fires();
};

// One call of a slot, as the log keeps it.
struct IoCall {
    IoSlot slot = IoSlot::kRead;
    // read: size; write: length; seek/seek64: origin, offset; getInfo:
    // code, and 1 when the data pointer was not null.
    uint64_t arg1 = 0;
    uint64_t arg2 = 0;
    int32_t result = 0;
    // What the call stored: read's count, write's count, tell's position;
    // nullopt when it stored nothing.
    std::optional<uint64_t> stored;

    // As a log line: "read(2048) = 0 -> 100", "seek(0, 4096) = 0",
    // "tell() = 0 -> 4096", "tell() = 0 -> nothing", "getInfo(24) = 1".
    // Numbers are decimal.
    std::string Text() const;
};

class ScriptedInput {
  public:
    // Makes `n` bytes of the input from `offset` into `buffer`.
    using Generator = std::function<void(uint64_t offset, uint8_t *buffer, uint32_t n)>;

    explicit ScriptedInput(std::string bytes = {});
    ScriptedInput(uint64_t size, Generator generator);
    ScriptedInput(const ScriptedInput &) = delete;
    ScriptedInput &operator=(const ScriptedInput &) = delete;

    // The object to hand to the module.
    HostIO *io() { return &record_.io; }
    // The ScriptedInput behind an io() pointer (null for any other).
    static ScriptedInput *From(HostIO *io);

    uint64_t size() const { return size_; }
    // The host's own position; MoveTo is someone else moving it.
    uint64_t position() const { return position_; }
    void MoveTo(uint64_t position) { position_ = position; }

    // Reads deliver at most k bytes (0 lifts the limit), or at most the
    // limits of the cycle in turn, one a read.
    void ShortReads(uint32_t k) { ShortReads(std::vector<uint32_t>{k}); }
    void ShortReads(std::vector<uint32_t> cycle);
    // Whether a read fills the rest of the module's buffer with 0xEE (on
    // by default).
    void ScribbleBeyondCount(bool scribble) { scribble_ = scribble; }
    // Scribbles, after the first read into a buffer, only the bytes beyond
    // the count that earlier reads into that buffer delivered: the only
    // bytes that could pass for input. Right only when nothing but this
    // object writes into the buffer between its reads, as with the
    // module's input buffer; it spares a whole-buffer fill at every short
    // read of a large buffer.
    void ScribbleOnlyStale(bool onlyStale) { scribbleOnlyStale_ = onlyStale; }
    // Whether calls are kept in the log (on by default); the counts are
    // kept either way.
    void KeepLog(bool keep) { keepLog_ = keep; }

    // getInfo(24) answers 0 (true) or 1 (false), and the 64-bit slots are
    // present or null. Offer64(b) sets all three together. By default the
    // 64-bit pair is withheld entirely.
    void Offer64(bool offer);
    void SetInfo64(bool answerZero) { info64_ = answerZero; }
    void SetSlots64(bool seek64, bool tell64);

    // The nth read (seek) from now fails: n = 1 is the next one. seek and
    // seek64 count together. A failing read answers 1 and stores
    // bogusCount when one is given, else nothing; a failing seek answers 1
    // and leaves the position. n = 0 clears the fault.
    void FailRead(uint32_t n, FaultMode mode = FaultMode::kOnce,
                  std::optional<uint32_t> bogusCount = std::nullopt);
    void FailSeek(uint32_t n, FaultMode mode = FaultMode::kOnce);

    // tell and tell64 store nothing (true) or the position (false). Their
    // answer, which the module does not examine, is tellAnswer.
    void TellStoresNothing(bool nothing) { tellStoresNothing_ = nothing; }
    void SetTellAnswer(int32_t answer) { tellAnswer_ = answer; }

    // Runs at the start of every slot call, before the call does anything.
    void OnCall(std::function<void(IoSlot)> hook) { onCall_ = std::move(hook); }

    // Calls per slot, and all calls in order.
    uint32_t Count(IoSlot slot) const;
    const std::vector<IoCall> &log() const { return log_; }
    std::vector<std::string> LogLines() const;
    // Forgets the counts and the log (not the scripted behaviour).
    void ClearLog();

  private:
    // What the module holds: the nine slots first, then the way back.
    struct Record {
        HostIO io;
        uint64_t magic;
        ScriptedInput *owner;
    };

    // What earlier reads left in one buffer: bytes up to `delivered` may
    // be input, the rest is scribbled already.
    struct BufferMark {
        const void *buffer;
        uint32_t size;
        uint32_t delivered;
    };

    friend struct ScriptedInputSlots;
    void Log(IoCall call);
    void Scribble(uint8_t *buffer, uint32_t size, uint32_t count);

    Record record_;
    uint64_t size_ = 0;
    std::string bytes_;
    Generator generator_;
    uint64_t position_ = 0;
    std::vector<uint32_t> readLimits_;
    size_t nextLimit_ = 0;
    bool scribble_ = true;
    bool scribbleOnlyStale_ = false;
    bool keepLog_ = true;
    std::vector<BufferMark> marks_;
    bool info64_ = false;
    CallFault readFault_;
    std::optional<uint32_t> bogusCount_;
    CallFault seekFault_;
    bool tellStoresNothing_ = false;
    int32_t tellAnswer_ = 0;
    std::function<void(IoSlot)> onCall_;
    std::vector<IoCall> log_;
    uint32_t counts_[10] = {};
};

}  // namespace xmbox_test

#endif
