/*
 * Turns output routine calls into records that a test can compare as text. A recorder in
 * RecorderAccess receives the arguments and the user words, Route finds the live host by user1 and
 * checks user2, and the host then stores a RoutineCall, runs the hook and, for routine 5, picks an
 * answer. The registry is shared by the hosts of the process, so a host enters it on construction
 * and leaves it on destruction. Fatal leaves the module through the innermost JumpFrame of its
 * host. The trace functions format the stored calls, and the match functions at the end report the
 * first difference between two traces.
 */
#include "support/recording_host.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace xmbox_test {

namespace {

// Live hosts by user1. Tests run on one thread; nothing here locks.
std::map<uint32_t, RecordingHost *> &Registry() {
    // Built on first use, so a host with static storage finds the map ready and is destroyed
    // before it.
    static std::map<uint32_t, RecordingHost *> registry;
    return registry;
}

// Handles fill all four bytes and the check word differs from the handle
// in every byte, so a truncated, swapped or zeroed word is caught.
RecordingHost::UserWords FreshWords() {
    static uint32_t serial = 0;
    // The first serial gives 0x5A010101. The mask stops the product from running into the top
    // byte, which stays 0x5A.
    uint32_t user1 = 0x5A000000u | (++serial * 0x010101u & 0x00FFFFFFu);
    // A host built with explicit words may already hold the next handle, so taken ones are passed
    // over.
    while (Registry().count(user1) != 0)
        user1 = 0x5A000000u | (++serial * 0x010101u & 0x00FFFFFFu);
    // For 0x5A010101 the complement is 0xA5FEFEFE and the check word 0xA53D3DFE. The top byte 0xA5
    // also keeps a check word from passing as a fresh handle when the two words arrive swapped.
    return {user1, ~user1 ^ 0x00C3C300u};
}

// The longest result, "0xffffffff", takes eleven bytes with its zero, so the buffer is never cut
// short.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// Escapes line ends along with other unprintable bytes, so a name stays on one trace line and
// SplitLines cannot break it in two.
std::string Quoted(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that byte 0xff prints as \xff and is not sign-extended into a longer number.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7e) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out + "\"";
}

}  // namespace

// The recorders reach the host's private side through this.
struct RecorderAccess {
    // Finds the host or reports a failure and returns null. A wrong user2 is reported too, but the
    // host is still returned, so the call is kept and shows up in the trace next to the failure.
    static RecordingHost *Route(int id, uint32_t user1, uint32_t user2) {
        auto found = Registry().find(user1);
        if (found == Registry().end()) {
            ADD_FAILURE() << "routine " << id << " called with user words " << Hex(user1) << " "
                          << Hex(user2) << ", which belong to no recording host";
            return nullptr;
        }
        RecordingHost *host = found->second;
        if (user2 != host->user2())
            ADD_FAILURE() << "routine " << id << " called with user2 " << Hex(user2)
                          << "; its host set " << Hex(host->user2());
        return host;
    }

    // The common path for routines whose arguments are plain numbers. Route runs before Keeps, so
    // calls that KeepOnly filters out still have their user words checked.
    static void Record(int id, std::initializer_list<uint32_t> args, uint32_t user1,
                       uint32_t user2) {
        RecordingHost *host = Route(id, user1, user2);
        if (host == nullptr || !host->Keeps(id)) return;
        RoutineCall call;
        call.id = id;
        call.args = args;
        call.user1 = user1;
        call.user2 = user2;
        host->Record(std::move(call));
    }

    static void Character(uint32_t code, uint32_t u1, uint32_t u2) {
        Record(1, {code}, u1, u2);
    }
    static void Control(uint32_t control, uint32_t u1, uint32_t u2) {
        Record(2, {control}, u1, u2);
    }
    static uint16_t Break(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
        RecordingHost *host = Route(5, u1, u2);
        if (host == nullptr) return 0;
        // A call that is not kept still takes its answer from the queue, so filtering does not
        // shift the answers of later calls.
        if (!host->Keeps(5)) return host->AnswerBreak(kind, zero);
        RoutineCall call;
        call.id = 5;
        call.args = {kind, zero};
        call.user1 = u1;
        call.user2 = u2;
        // Recording comes before answering, so an OnCall hook can still queue or change the answer
        // to this very call.
        host->Record(std::move(call));
        return host->AnswerBreak(kind, zero);
    }
    static void MessageReference(const uint32_t *words, uint32_t u1, uint32_t u2) {
        RecordingHost *host = Route(9, u1, u2);
        if (host == nullptr) return;
        // Reported before the filter is asked, so a null address fails the test even when routine
        // 9 is not kept.
        if (words == nullptr) ADD_FAILURE() << "routine 9 called with a null address";
        if (!host->Keeps(9)) return;
        RoutineCall call;
        call.id = 9;
        call.user1 = u1;
        call.user2 = u2;
        if (words == nullptr) {
            call.nullAddress = true;
        } else {
            // The words are copied during the call; the record stays right if the caller reuses
            // the memory afterwards.
            call.args.assign(words, words + 4);
        }
        host->Record(std::move(call));
    }
    static void SectionName(const char *name, uint32_t u1, uint32_t u2) {
        RecordingHost *host = Route(19, u1, u2);
        if (host == nullptr) return;
        if (name == nullptr) ADD_FAILURE() << "routine 19 called with a null address";
        if (!host->Keeps(19)) return;
        RoutineCall call;
        call.id = 19;
        call.user1 = u1;
        call.user2 = u2;
        if (name == nullptr) {
            call.nullAddress = true;
        } else {
            call.text = name;
        }
        host->Record(std::move(call));
    }
    static void Fatal(uint32_t code, uint32_t u1, uint32_t u2) {
        RecordingHost *host = Route(20, u1, u2);
        if (host == nullptr) return;
        // Record builds and destroys its RoutineCall in a frame of its own. That frame must be
        // gone before the jump below, because longjmp runs no destructors.
        Record(20, {code}, u1, u2);
        // Nothing with a destructor is alive in this frame any more.
        if (host->jump_ != nullptr) host->JumpOut();
        if (!host->allowFatalReturn_)
            ADD_FAILURE() << "routine 20 called outside RunUntilFatal; returning to the module";
    }
    static void FieldBegin(uint32_t tag, uint32_t item, const uint32_t *fieldId, uint32_t u1,
                           uint32_t u2) {
        RecordingHost *host = Route(49, u1, u2);
        if (host == nullptr) return;
        if (fieldId == nullptr)
            ADD_FAILURE() << "routine 49 called with a null field id address";
        if (!host->Keeps(49)) return;
        RoutineCall call;
        call.id = 49;
        call.args = {tag, item};
        call.user1 = u1;
        call.user2 = u2;
        if (fieldId == nullptr) {
            call.nullAddress = true;
        } else {
            // The field id follows tag and item, as in "49 0x290004 0x7 0x1366d"; with a null
            // address the line ends in "null" instead.
            call.args.push_back(*fieldId);
        }
        host->Record(std::move(call));
    }
    static void FieldEnd(uint32_t tag, uint32_t item, uint32_t u1, uint32_t u2) {
        Record(50, {tag, item}, u1, u2);
    }
    static void Charset(uint32_t id, uint32_t u1, uint32_t u2) { Record(90, {id}, u1, u2); }
    // The arguments do not say which routine was meant, so each id needs a function of its own;
    // the template parameter supplies it.
    template <int Id>
    static void NoArgument(uint32_t u1, uint32_t u2) {
        Record(Id, {}, u1, u2);
    }
    template <int Id>
    static void ThreeNumbers(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
        Record(Id, {a, b, c}, u1, u2);
    }
    static void FourNumbers(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1,
                            uint32_t u2) {
        Record(99, {a, b, c, d}, u1, u2);
    }
};

// The id is decimal and the arguments are hexadecimal: routine 20 with 461 gives "20 0x1cd".
std::string RoutineCall::TraceLine() const {
    std::string line = std::to_string(id);
    // A null name prints as a bare null, while a name that spells null is quoted, so the two
    // cannot be confused.
    if (id == 19) return line + " " + (nullAddress ? std::string("null") : Quoted(text));
    for (uint32_t arg : args) line += " " + Hex(arg);
    if (nullAddress) line += " null";
    return line;
}

// FreshWords only picks unused words; Register claims them.
RecordingHost::RecordingHost() : words_(FreshWords()) { Register(); }

RecordingHost::RecordingHost(UserWords words) : words_(words) { Register(); }

void RecordingHost::Register() {
    // emplace leaves an existing entry alone. On a duplicate user1 the first host goes on
    // receiving the calls and the new one gets none. The map stores this host's address, which is
    // why hosts cannot be copied.
    auto inserted = Registry().emplace(words_.user1, this);
    if (!inserted.second)
        ADD_FAILURE() << "user1 " << Hex(words_.user1)
                      << " already belongs to a recording host";
}

RecordingHost::~RecordingHost() {
    auto found = Registry().find(words_.user1);
    // A host refused by Register finds another host's entry under its user1 and must not erase it.
    if (found != Registry().end() && found->second == this) Registry().erase(found);
}

// The casts drop the real signatures, so a caller must cast back to the matching type before
// calling. An id added to kCalledRoutineIds needs a case here as well, or Install would pass null
// for it.
SoRoutine RecordingHost::Recorder(int id) {
    using A = RecorderAccess;
    switch (id) {
    case 1: return reinterpret_cast<SoRoutine>(&A::Character);
    case 2: return reinterpret_cast<SoRoutine>(&A::Control);
    case 5: return reinterpret_cast<SoRoutine>(&A::Break);
    case 9: return reinterpret_cast<SoRoutine>(&A::MessageReference);
    case 13: return reinterpret_cast<SoRoutine>(&A::NoArgument<13>);
    case 17: return reinterpret_cast<SoRoutine>(&A::NoArgument<17>);
    case 18: return reinterpret_cast<SoRoutine>(&A::ThreeNumbers<18>);
    case 19: return reinterpret_cast<SoRoutine>(&A::SectionName);
    case 20: return reinterpret_cast<SoRoutine>(&A::Fatal);
    case 49: return reinterpret_cast<SoRoutine>(&A::FieldBegin);
    case 50: return reinterpret_cast<SoRoutine>(&A::FieldEnd);
    case 90: return reinterpret_cast<SoRoutine>(&A::Charset);
    case 99: return reinterpret_cast<SoRoutine>(&A::FourNumbers);
    case 100: return reinterpret_cast<SoRoutine>(&A::ThreeNumbers<100>);
    case 101: return reinterpret_cast<SoRoutine>(&A::ThreeNumbers<101>);
    case 103: return reinterpret_cast<SoRoutine>(&A::NoArgument<103>);
    default: return nullptr;
    }
}

// The installed functions are the same for every host. What ties an instance to this host is
// SetUser, so both calls are needed before the module runs.
void RecordingHost::Install(FilterInstance *instance, const std::vector<int> &without) const {
    for (int id : kCalledRoutineIds)
        if (std::find(without.begin(), without.end(), id) == without.end())
            VwSetSoRtn(static_cast<int16_t>(id), Recorder(id), instance);
}

void RecordingHost::SetUser(FilterInstance *instance) const {
    VwSetUser(words_.user1, words_.user2, instance);
}

void RecordingHost::KeepOnly(std::initializer_list<int> ids) {
    // Each call replaces the earlier choice and does not add to it; an empty list keeps nothing.
    // Ids outside the bitset are ignored, since set() would throw for them.
    kept_.reset();
    for (int id : ids)
        if (id >= 0 && id < static_cast<int>(kept_.size())) kept_.set(static_cast<size_t>(id));
}

void RecordingHost::QueueBreakAnswers(std::initializer_list<uint16_t> answers) {
    // Appends, so {1, 0} followed by {3} answers 1, 0, 3.
    breakAnswers_.insert(breakAnswers_.end(), answers.begin(), answers.end());
}

void RecordingHost::SetBreakAnswer(std::function<uint16_t(uint32_t, uint32_t)> answer) {
    breakAnswer_ = std::move(answer);
}

// Takes one queued answer per call and turns to the function or the default only when the queue is
// empty.
uint16_t RecordingHost::AnswerBreak(uint32_t kind, uint32_t zero) {
    if (!breakAnswers_.empty()) {
        uint16_t answer = breakAnswers_.front();
        breakAnswers_.pop_front();
        return answer;
    }
    return breakAnswer_ ? breakAnswer_(kind, zero) : defaultBreakAnswer_;
}

void RecordingHost::Record(RoutineCall call) {
    calls_.push_back(std::move(call));
    // The hook already sees this call in calls(). Its argument refers into calls_, so it is valid
    // only until another call is recorded or the record is cleared; a hook that needs it longer
    // must copy it.
    if (onCall_) onCall_(calls_.back());
}

// Each run puts a frame on its own stack and links it to the one before, so jump_ always names the
// innermost run. Both ways out restore the previous frame; otherwise jump_ would point into a
// stack frame that has ended.
bool RecordingHost::RunUntilFatal(const std::function<void()> &body) {
    JumpFrame frame;
    frame.previous = jump_;
    jump_ = &frame;
    // setjmp answers 0 when first passed and 1 when JumpOut lands here. frame is not changed after
    // setjmp, so frame.previous can still be read after the jump.
    if (setjmp(frame.buffer) != 0) {
        jump_ = frame.previous;
        return true;
    }
    body();
    jump_ = frame.previous;
    return false;
}

// Needs a run in progress; Fatal tests jump_ before it calls this.
void RecordingHost::JumpOut() { std::longjmp(jump_->buffer, 1); }

// Counts recorded calls, so ids filtered out by KeepOnly give 0 however often they were called.
size_t RecordingHost::CountOf(int id) const {
    return static_cast<size_t>(std::count_if(
        calls_.begin(), calls_.end(), [id](const RoutineCall &c) { return c.id == id; }));
}

std::vector<std::string> RecordingHost::TraceLines() const {
    std::vector<std::string> lines;
    lines.reserve(calls_.size());
    for (const RoutineCall &call : calls_) lines.push_back(call.TraceLine());
    return lines;
}

std::string RecordingHost::Trace() const {
    std::string text;
    for (const RoutineCall &call : calls_) text += call.TraceLine() + "\n";
    return text;
}

namespace {

// A final line end does not open another line: "13\n17" and "13\n17\n" both give two lines. An
// empty text gives none, and "\n" gives one empty line.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

::testing::AssertionResult LinesMatch(const std::vector<std::string> &expected,
                                      const std::vector<std::string> &actual) {
    // Lines present on both sides are compared first, so a differing line is reported ahead of a
    // difference in length. After the loop, common is the index of the first surplus line in the
    // longer vector.
    size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i)
        if (expected[i] != actual[i])
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << " differs\n  expected: " << expected[i]
                   << "\n  actual:   " << actual[i];
    if (expected.size() > actual.size())
        return ::testing::AssertionFailure()
               << "actual ends after line " << actual.size() << "; expected line " << common + 1
               << ": " << expected[common];
    if (actual.size() > expected.size())
        return ::testing::AssertionFailure()
               << "expected ends after line " << expected.size() << "; actual line "
               << common + 1 << ": " << actual[common];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TraceMatches(const std::string &expected,
                                        const std::string &actual) {
    ::testing::AssertionResult result = LinesMatch(SplitLines(expected), SplitLines(actual));
    if (!result) return result;
    // The same lines, yet the texts differ: only the final line end can.
    if (expected != actual)
        return ::testing::AssertionFailure()
               << "the texts differ in their final line end (expected "
               << (!expected.empty() && expected.back() == '\n' ? "one" : "none") << ")";
    return ::testing::AssertionSuccess();
}

// Reads in binary mode so that line ends arrive unchanged. An unreadable file and an empty one
// both give an empty string; only the reported failure tells them apart.
std::string ReadFileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace xmbox_test
