// A host that drives the module as the DLL's host does, and breaks the
// rules it is told to.
//
// The module is reached only through its exported names: the entry points
// from VwGetRtns, and the few names outside the table. The host's routines
// check every call the module makes against what the module documents
// (ids, arguments, user words, the section declaration, the order of a
// summary), and its input and output objects check every slot call. What
// they see is kept as results that a plain read of the same bytes must
// match when the host kept the rules.
#ifndef XMBOX_FUZZ_HOSTILE_HOST_H
#define XMBOX_FUZZ_HOSTILE_HOST_H

#include "xmbox/xmbox.h"

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace xmbox_fuzz {

// The entry points as the host takes them from VwGetRtns.
struct EntryPoints {
    decltype(&VwStreamOpen) streamOpen;
    decltype(&VwStreamSection) streamSection;
    decltype(&VwStreamRead) streamRead;
    decltype(&VwStreamTell) streamTell;
    decltype(&VwStreamSeek) streamSeek;
    decltype(&VwGetInfo) getInfo;
    decltype(&VwGetData) getData;
    decltype(&VwSetData) setData;
    decltype(&VwLocalUp) localUp;
    decltype(&VwLocalDown) localDown;
    decltype(&VwAllocProc) allocProc;
    decltype(&VwFreeProc) freeProc;
    decltype(&VwSetUser) setUser;
    decltype(&VwSetSoRtn) setSoRtn;
    decltype(&VwStreamClose) streamClose;
    decltype(&SODummy) dummy;
    decltype(&VwDoSpecial) doSpecial;
};

// Fills the table for `version` (19 or later, so that word 18 is there)
// and checks the words every version writes.
EntryPoints TakeEntryPoints(uint16_t version);

// How the input object misbehaves; all off is an honest object.
struct InputFaults {
    uint32_t readLimit = 0;             // at most this many bytes a read; 0: whole buffers
    uint64_t visibleSize = UINT64_MAX;  // the object ends here: it runs short
    bool info64 = false;                // getInfo(24) answers 0
    bool seek64 = false;                // the 64-bit slots are present
    bool tell64 = false;
    uint8_t tellLie = 0;  // 1: stores nothing; 2: stores the position plus lieDelta
    uint8_t seekLie = 0;  // 1: fails; 2: answers 0 without moving; 3: lands lieDelta on
    uint32_t lieDelta = 0;
    uint32_t failRead = 0;  // the nth read fails (0: none)
    bool failPersistent = false;
    uint8_t failCount = 0;   // a failing read stores 0: nothing; 1: size + lieDelta; 2: size
    bool overClaim = false;  // every good read claims lieDelta bytes more than it gave

    // The module's positions stay the input's own: nothing lies about them.
    bool Truthful() const { return tellLie == 0 && seekLie < 2 && !overClaim; }
};

// The host's input object over bytes it does not own.
class HostileInput {
  public:
    HostileInput(const std::string *bytes, InputFaults faults, uint32_t expectedReadSize);
    HostIO *io() { return &record_.io; }
    void Set64(bool info, bool seek, bool tell);
    const InputFaults &faults() const { return faults_; }

  private:
    struct Record {
        HostIO io;
        HostileInput *owner;
    };
    friend struct Routines;

    Record record_;
    const std::string *bytes_;
    InputFaults faults_;
    uint32_t expectedReadSize_;
    uint64_t position_ = 0;
    uint32_t reads_ = 0;
};

// The size in bytes the module must ask for at every read, from option
// 112's answer as the host stores it (nothing: absent).
uint32_t ExpectedReadSize(const std::vector<uint8_t> *optionValue);

// An extraction's output object: keeps what it takes.
class CapturedOutput {
  public:
    explicit CapturedOutput(uint32_t takeAtMost = UINT32_MAX);
    HostIO *io() { return &record_.io; }
    const std::string &bytes() const { return bytes_; }

  private:
    struct Record {
        HostIO io;
        CapturedOutput *owner;
    };
    friend struct Routines;

    Record record_;
    std::string bytes_;
    uint32_t takeAtMost_;
};

// The routines the module calls, by id.
inline constexpr int kRoutineIds[] = {1,  2,  5,  9,  13, 17,  18,  19,
                                      20, 49, 50, 90, 99, 100, 101, 103};

// One host's routines, checks and results. Routines find their host
// through user1, a handle, and check user2 against it.
class RoutineHost {
  public:
    RoutineHost();
    ~RoutineHost();
    RoutineHost(const RoutineHost &) = delete;
    RoutineHost &operator=(const RoutineHost &) = delete;

    uint32_t user1() const { return user1_; }
    uint32_t user2() const { return user2_; }

    // Installs every routine whose bit in `without` (by index into
    // kRoutineIds) is clear, and sets the user words.
    void Install(const EntryPoints &m, FilterInstance *instance, uint32_t without);

    // Routine 5's answers after a message, in turn; 0 when there are none.
    void SetBreakAnswers(std::vector<uint16_t> answers) { breakAnswers_ = std::move(answers); }
    // Whether routine 20 jumps back to the host (the rule) or returns.
    void SetFatalReturns(bool returns) { fatalReturns_ = returns; }
    // Offsets in routine 9 must lie inside an input of this size.
    void SetInputSize(uint64_t size) { inputSize_ = size; }

    // Runs `call` as one entry point; answers false when routine 20
    // jumped out of it. Routine calls outside are findings.
    template <typename Call>
    bool Enter(Call call) {
        inside_ = true;
        jumpArmed_ = true;
        if (setjmp(jump_) != 0) {
            inside_ = false;
            jumpArmed_ = false;
            return false;
        }
        call();
        inside_ = false;
        jumpArmed_ = false;
        return true;
    }

    // What was seen: a digest of the summaries (every routine call after
    // the section declaration, answers left out), the end of input, the
    // fatal errors.
    uint64_t digest() const { return digest_; }
    bool endOfInput() const { return endOfInput_; }
    uint32_t fatalCalls() const { return fatalCalls_; }
    uint32_t summaries() const { return summaries_; }

  private:
    friend struct Routines;
    void Mix(int id, std::initializer_list<uint32_t> args);
    void Declared(int id, std::initializer_list<uint32_t> args, const char *text = nullptr);
    void Summary(int id, std::initializer_list<uint32_t> args);
    uint16_t AnswerBreak(uint32_t kind, uint32_t zero);
    void Fatal(uint32_t code);

    uint32_t user1_;
    uint32_t user2_;
    uint32_t missing_ = 0;  // the routines left out, as Install's mask
    std::vector<uint16_t> breakAnswers_;
    size_t nextAnswer_ = 0;
    bool fatalReturns_ = false;
    uint64_t inputSize_ = UINT64_MAX;
    bool inside_ = false;
    bool jumpArmed_ = false;
    std::jmp_buf jump_;
    uint64_t digest_ = 1469598103934665603ull;
    uint32_t declared_ = 0;  // calls of the section declaration seen in a row
    int summaryStep_ = -1;   // where in a summary the routines stand; -1: waiting
    uint32_t item_ = 0;
    bool endOfInput_ = false;
    uint32_t fatalCalls_ = 0;
    uint32_t summaries_ = 0;
};

}  // namespace xmbox_fuzz

#endif
