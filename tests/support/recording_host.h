// A host that records every output routine call the module makes.
//
// RecordingHost installs one recorder under each routine id the module
// calls. The recorders are plain C functions, so they find their host
// through the user words: user1 is a handle into a registry of live hosts
// and user2 a check word derived from it. Every call is checked against the
// words its host set; a call with other words is a failure of the test
// (ADD_FAILURE, at the moment of the call). Two hosts installed in two
// instances therefore record their own calls, however the calls interleave.
//
//     RecordingHost host;
//     host.Install(instance);          // after VwLocalUp
//     host.SetUser(instance);          // VwSetUser with the host's words
//     host.QueueBreakAnswers({0, 1});  // routine 5: go on, then stop
//     ... run the module ...
//     EXPECT_TRUE(TraceMatches(expected, host.Trace()));
//
// Routine 20 does not return to the module: inside RunUntilFatal it jumps
// back into the test with longjmp. The module is plain C-style code with
// nothing to unwind. The usual setjmp rules apply to the body given to
// RunUntilFatal: objects created inside the body, between RunUntilFatal and
// the module's call of routine 20, are abandoned without their destructors
// running, so keep such objects outside the body (captured by reference)
// and change nothing inside that must be read afterwards unless it lives
// outside the body. Outside RunUntilFatal a call of routine 20 is a test
// failure and the recorder returns to the module.
#ifndef XMBOX_TESTS_SUPPORT_RECORDING_HOST_H
#define XMBOX_TESTS_SUPPORT_RECORDING_HOST_H

#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <bitset>
#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace xmbox_test {

// The ids of the routines the module calls, in increasing order.
inline constexpr int kCalledRoutineIds[] = {1,  2,  5,  9,  13, 17,  18,  19,
                                            20, 49, 50, 90, 99, 100, 101, 103};

// One routine call as the module made it.
struct RoutineCall {
    int id = 0;
    // The arguments before the user words: numbers as they came; for
    // routine 9 the four words it points to; for routine 49 the tag, the
    // item and the field id read through the pointer.
    std::vector<uint32_t> args;
    // Routine 19: the zero-terminated text, copied (without the zero).
    std::string text;
    // An address argument that was null (routines 9, 19, 49).
    bool nullAddress = false;
    uint32_t user1 = 0;
    uint32_t user2 = 0;

    // This call as one trace line (no line end).
    std::string TraceLine() const;
};

class RecordingHost {
  public:
    struct UserWords {
        uint32_t user1;
        uint32_t user2;
    };

    // A host with words of its own: a fresh handle and its check word.
    RecordingHost();
    // A host registered under the given words (user1 must not belong to
    // another live host). For tests of what the module does before
    // VwSetUser, for example with the words 0 and 0.
    explicit RecordingHost(UserWords words);
    ~RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    uint32_t user1() const { return words_.user1; }
    uint32_t user2() const { return words_.user2; }

    // Installs a recorder under every id of kCalledRoutineIds except those
    // in `without`, which keep whatever the slot holds (the empty routine
    // after VwLocalUp).
    void Install(FilterInstance *instance, const std::vector<int> &without = {}) const;
    // VwSetUser(user1(), user2(), instance).
    void SetUser(FilterInstance *instance) const;
    // The recorder for one id, to install by hand; null for an id the
    // module does not call.
    static SoRoutine Recorder(int id);

    // Keeps only the calls of these ids (all by default). Calls of other
    // ids are still checked and answered, but neither kept nor passed to
    // the OnCall hook; for runs whose checks look at a few ids only.
    void KeepOnly(std::initializer_list<int> ids);

    // Routine 5's answers. Queued answers are given first, one per call;
    // then the answer function if there is one, else the default (0).
    void QueueBreakAnswers(std::initializer_list<uint16_t> answers);
    void SetBreakAnswer(std::function<uint16_t(uint32_t kind, uint32_t zero)> answer);
    void SetDefaultBreakAnswer(uint16_t answer) { defaultBreakAnswer_ = answer; }

    // Called after each call has been recorded (before routine 5 answers
    // and before routine 20 jumps), with the call. May reinstall routines,
    // move the input, and so on.
    void OnCall(std::function<void(const RoutineCall &)> hook) { onCall_ = std::move(hook); }

    // Runs body; answers true when routine 20 was called during it (and
    // jumped out of it), false when body returned. Nests.
    bool RunUntilFatal(const std::function<void()> &body);
    // Lets routine 20 return to the module outside RunUntilFatal without a
    // failure, as a host would whose routine returns after all.
    void AllowFatalReturn(bool allow) { allowFatalReturn_ = allow; }

    const std::vector<RoutineCall> &calls() const { return calls_; }
    // Calls of one id.
    size_t CountOf(int id) const;
    // Forgets the calls recorded so far.
    void Clear() { calls_.clear(); }

    // The record as trace text: one call a line, each line ending in "\n".
    std::string Trace() const;
    std::vector<std::string> TraceLines() const;

  private:
    struct JumpFrame {
        std::jmp_buf buffer;
        JumpFrame *previous;
    };

    friend struct RecorderAccess;
    void Register();
    bool Keeps(int id) const {
        return id >= 0 && id < 142 && kept_.test(static_cast<size_t>(id));
    }
    void Record(RoutineCall call);
    uint16_t AnswerBreak(uint32_t kind, uint32_t zero);
    [[noreturn]] void JumpOut();

    UserWords words_;
    std::vector<RoutineCall> calls_;
    std::bitset<142> kept_ = std::bitset<142>().set();
    std::deque<uint16_t> breakAnswers_;
    std::function<uint16_t(uint32_t, uint32_t)> breakAnswer_;
    uint16_t defaultBreakAnswer_ = 0;
    std::function<void(const RoutineCall &)> onCall_;
    JumpFrame *jump_ = nullptr;
    bool allowFatalReturn_ = false;
};

// Compares trace (or any line-based) text with the expected text. On a
// difference the message names the first line that differs, by number
// from 1, with both versions, or the line at which one text ends early.
::testing::AssertionResult TraceMatches(const std::string &expected, const std::string &actual);

// The same for vectors of lines (no line ends).
::testing::AssertionResult LinesMatch(const std::vector<std::string> &expected,
                                      const std::vector<std::string> &actual);

// A whole file as bytes, for golden files; a failure when it cannot be read.
std::string ReadFileBytes(const std::string &path);

}  // namespace xmbox_test

#endif
