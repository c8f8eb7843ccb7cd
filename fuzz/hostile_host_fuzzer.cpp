// The module driven through its exported names by a host that breaks the
// rules the input tells it to.
//
// The input's last bytes are the script (taken from the end, so that an
// input of a mailbox followed by zero bytes is a plain host reading it):
// whether the host keeps the rules, option 112 and its value buffer, how
// the input object misbehaves, which routines are installed, whether
// routine 20 returns, routine 5's answers, a heap fault, and a list of
// actions (reads, remembering and restoring save data, extractions, a
// second input context, reopening the stream...). The rest is the mailbox.
//
// Besides the sanitizers' findings: every call the module makes is
// checked by the host (hostile_host.h); offsets lie inside the input while
// the input object tells the truth; extractions answer documented
// statuses and, from a truthful input, copy only the input's lines; nothing
// leaks; and when the host kept the rules, the summaries, counts and
// extractions equal those of a plain read of the same bytes.
#include "fuzz/fuzz_support.h"
#include "fuzz/hostile_host.h"
#include "platform/heap_control.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace xmbox_fuzz;

namespace {

enum class Act : uint8_t {
    kRead,
    kRemember,  // VwStreamTell, VwGetData
    kRestore,   // VwSetData (perhaps corrupt), VwStreamSeek
    kByNumber,  // VwDoSpecial by message number
    kByRange,   // VwDoSpecial by range
    kToggle64,  // the 64-bit slots on or off
    kSecondContext,
    kProbe,   // VwGetInfo, VwGetRtns, the empty routine, the buffer calls
    kReopen,  // VwStreamClose, VwStreamOpen, VwStreamSection
    kNullRequest,
    kHeapFault,  // arms the heap fault
    kCount
};

struct Action {
    Act act = Act::kRead;
    uint32_t a = 0, b = 0, c = 0;
    uint8_t d = 0;
};

struct Script {
    bool hostile = false;
    uint16_t version = 30;
    std::optional<std::vector<uint8_t>> option;  // option 112's stored value
    InputFaults faults;
    uint32_t without = 0;  // routines left out
    bool fatalReturns = false;
    std::vector<uint16_t> breakAnswers;
    uint32_t heapDelay = 0;
    bool heapPersistent = false;
    bool fillWhole = false;  // the heap fills every new byte, not only the ends
    std::vector<Action> actions;
};

uint32_t Pick(FuzzedDataProvider &p, std::initializer_list<uint32_t> values) {
    uint32_t i = p.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(values.size()));
    return i < values.size() ? values.begin()[i] : p.ConsumeIntegral<uint32_t>();
}

std::optional<std::vector<uint8_t>> ChooseOption(FuzzedDataProvider &p) {
    uint8_t kind = p.ConsumeIntegral<uint8_t>();
    if (kind % 9 == 0) return std::nullopt;
    uint32_t kib = Pick(p, {0, 1, 2, 3, 0x400000, 0x400001, 64, 4});
    std::vector<uint8_t> value(p.ConsumeIntegralInRange<size_t>(0, 40), 0x5A);
    if (value.empty() && kind % 9 == 1) value.resize(4);
    for (size_t i = 0; i < value.size() && i < 4; ++i) value[i] = uint8_t(kib >> (8 * i));
    return value;
}

InputFaults ChooseFaults(FuzzedDataProvider &p, bool hostile) {
    InputFaults f;
    f.readLimit = p.ConsumeIntegralInRange<uint32_t>(0, 8);
    uint8_t wide = p.ConsumeIntegral<uint8_t>();
    f.info64 = wide & 1;
    f.seek64 = wide & 2;
    f.tell64 = wide & 4;
    if (!hostile) return f;
    f.tellLie = p.ConsumeIntegralInRange<uint8_t>(0, 2);
    f.seekLie = p.ConsumeIntegralInRange<uint8_t>(0, 3);
    f.lieDelta = Pick(p, {1, 7, 0x10000, 0xFFFFFFFF, 0x80000000});
    f.failRead = p.ConsumeIntegralInRange<uint32_t>(0, 40);
    f.failPersistent = p.ConsumeBool();
    f.failCount = p.ConsumeIntegralInRange<uint8_t>(0, 2);
    f.overClaim = p.ConsumeBool();
    f.visibleSize = p.ConsumeBool() ? p.ConsumeIntegral<uint16_t>() : UINT64_MAX;
    return f;
}

Script ReadScript(FuzzedDataProvider &p) {
    Script s;
    s.hostile = p.ConsumeBool();
    s.version = static_cast<uint16_t>(Pick(p, {30, 19, 23, 29, 0xFFFF}));
    if (s.version < 19) s.version = 19;  // word 18, VwDoSpecial, comes with 19
    s.option = ChooseOption(p);
    s.fillWhole = p.ConsumeIntegral<uint8_t>() == 0xA5;
    s.faults = ChooseFaults(p, s.hostile);
    size_t answers = p.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < answers; ++i)
        s.breakAnswers.push_back(static_cast<uint16_t>(Pick(p, {0, 1, 2, 0xFFFF, 0x100, 5})));
    // After a message, 2 reads as the end of input: the module reports it
    // as such (routine 5 with kind 2), and a host that keeps the rules does
    // not answer it, since it could not tell the two apart.
    if (!s.hostile)
        for (uint16_t &answer : s.breakAnswers)
            if (answer == BREAK_END_OF_INPUT) answer = 1;
    if (s.hostile) {
        s.without = p.ConsumeIntegral<uint16_t>() & p.ConsumeIntegral<uint16_t>();
        s.fatalReturns = p.ConsumeBool();
        s.heapDelay = p.ConsumeIntegralInRange<uint32_t>(0, 60);
        s.heapPersistent = p.ConsumeBool();
    }
    size_t count = p.ConsumeIntegralInRange<size_t>(0, 14);
    for (size_t i = 0; i < count; ++i) {
        Action a;
        a.act =
            static_cast<Act>(p.ConsumeIntegralInRange<uint8_t>(0, uint8_t(Act::kCount) - 1));
        a.a = p.ConsumeIntegral<uint32_t>();
        a.b = p.ConsumeIntegral<uint32_t>();
        a.c = p.ConsumeIntegral<uint32_t>();
        a.d = p.ConsumeIntegral<uint8_t>();
        s.actions.push_back(a);
    }
    return s;
}

// What an extraction gave, to compare with the plain host's.
struct Extraction {
    ExtractRequest request{};
    uint32_t stopAt = 0;  // the progress call that answers `answer`; 0: no callback
    uint32_t answer = 0;
    uint16_t status = 0;
    std::string bytes;
};

// The progress callback: answers its plan's answer at its plan's call.
struct ProgressPlan {
    uint32_t user = 0;
    uint32_t stopAt = 0;
    uint32_t answer = 0;
    uint32_t calls = 0;
};
ProgressPlan *gProgress = nullptr;

uint32_t Progress(uint32_t user, uint32_t) {
    FUZZ_CHECK(gProgress != nullptr && user == gProgress->user);
    return ++gProgress->calls == gProgress->stopAt ? gProgress->answer : 0;
}

// Output that can only come from the input's bytes from `start`, with some
// '>' left out (the quoting undone).
bool CopiedFrom(const std::string &input, uint32_t start, const std::string &out) {
    size_t i = start;
    for (char c : out) {
        while (i < input.size() && input[i] != c && input[i] == '>') ++i;
        if (i >= input.size() || input[i] != c) return false;
        ++i;
    }
    return true;
}

uint32_t RangeWord(uint32_t choice, uint32_t size) {
    static constexpr uint32_t kNear[] = {0, 1, 2, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000};
    uint32_t kind = choice % 10;
    if (kind < 6) return kNear[kind];
    if (kind == 6) return size;
    if (kind == 7) return size + 1;
    if (kind == 8) return size / 2;
    return (choice >> 4) % (size + 2);
}

// A progress callback's answer that stops the copy: low 16 bits of 0
// included, which stop it with the status 0.
uint32_t StopAnswer(uint32_t choice) {
    static constexpr uint32_t kAnswers[] = {1, 2, 0x10000, 0xFFFFFFFF, 0x7FFF, 0x12345};
    return kAnswers[choice % 6];
}

// One host's whole run over the mailbox. The plain host is the same with
// a script that keeps every rule and does nothing but read.
class Run {
  public:
    Run(const EntryPoints &m, const Script &script, const std::string &mailbox,
        const std::vector<Extraction> *replay = nullptr)
        : m_(m),
          s_(script),
          mailbox_(mailbox),
          replay_(replay),
          input_(&mailbox_, script.faults,
                 ExpectedReadSize(script.option ? &*script.option : nullptr)) {
        if (s_.faults.Truthful()) host_.SetInputSize(mailbox_.size());
        host_.SetBreakAnswers(s_.breakAnswers);
        host_.SetFatalReturns(s_.fatalReturns);
    }
    ~Run() { HeapFailAfter(0, 0); }

    void Go();
    const std::vector<Extraction> &extractions() const { return extractions_; }
    const RoutineHost &host() const { return host_; }
    SaveData finalData() const { return finalData_; }
    bool KeptRules() const { return !s_.hostile; }

  private:
    bool Enter(auto call) {
        bool returned = host_.Enter(call);
        if (!returned) dead_ = true;  // routine 20 jumped: the stream is given up
        return returned;
    }
    bool StartStream();
    void Perform(const Action &a);
    void Read();
    std::optional<Extraction> Extract(ExtractRequest request, uint32_t stopAt, uint32_t answer,
                                      bool nullDetail);
    void SecondContext(const Action &a);
    void Probe(const Action &a);
    void Restore(const Action &a);
    void Finish();

    const EntryPoints &m_;
    const Script &s_;
    const std::string &mailbox_;
    const std::vector<Extraction> *replay_;
    HostileInput input_;
    RoutineHost host_;
    FilterInstance *instance_ = nullptr;
    InputContext *context_ = nullptr;
    bool opened_ = false;
    bool sectioned_ = false;
    bool dead_ = false;
    bool restored_ = false;  // save data put back: counts may exceed the index
    SaveData remembered_{};
    SaveData finalData_{};
    std::vector<Extraction> extractions_;
};

bool Run::StartStream() {
    FUZZ_CHECK(m_.streamOpen(context_, 7, 8, 9, instance_) == 0);
    opened_ = true;
    SaveData zero{1, 1, 1};
    m_.getData(&zero, instance_);
    FUZZ_CHECK(zero.savedPosition == 0 && zero.messageCount == 0 && zero.itemCounter == 0);
    uint16_t status = 0;
    Enter([&] { status = m_.streamSection(context_, instance_); });
    FUZZ_CHECK(status == 0 || (status == STATUS_NO_MEMORY && HeapFaultsInjected() > 0));
    sectioned_ = status == 0;
    return sectioned_;
}

void Run::Go() {
    if (s_.option)
        UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, s_.option->data(),
                          static_cast<uint32_t>(s_.option->size()));
    instance_ = m_.allocProc();
    FUZZ_CHECK(instance_ != nullptr);
    m_.localUp(input_.io(), &context_, instance_);
    UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, nullptr, 0);
    FUZZ_CHECK(context_ != nullptr);
    host_.Install(m_, instance_, s_.without);
    if (StartStream())
        for (const Action &a : s_.actions) {
            if (dead_ || !sectioned_) break;
            Perform(a);
        }
    Finish();
}

void Run::Perform(const Action &a) {
    const bool hostile = s_.hostile;
    switch (a.act) {
    case Act::kRead: Read(); return;
    case Act::kRemember:
        m_.streamTell(context_, instance_);
        m_.getData(&remembered_, instance_);
        return;
    case Act::kRestore:
        if (hostile) Restore(a);
        return;
    case Act::kByNumber: {
        ExtractRequest r{};
        r.flags = hostile ? (a.b & ~EXTRACT_BY_RANGE) : 0;
        SaveData now{};
        m_.getData(&now, instance_);
        // At and past the index's end; a restored count may be 0xFFFFFFFF.
        r.messageNumber = a.a % 8 < 6
                              ? static_cast<uint32_t>(a.a % (uint64_t{now.messageCount} + 2))
                              : 0xFFFFFFFF - a.a % 4;
        r.reserved1 = a.c;
        r.rangeStart = a.c;
        Extract(r, a.d % 4 == 3 ? 1 + a.d / 64 : 0, StopAnswer(a.b), hostile && (a.d & 4));
        return;
    }
    case Act::kByRange: {
        ExtractRequest r{};
        r.flags = EXTRACT_BY_RANGE | (a.c & 0xFFFFFFF0u);
        const uint32_t size = static_cast<uint32_t>(mailbox_.size());
        r.rangeStart = RangeWord(a.a, size);
        r.rangeEnd = RangeWord(a.b, size);
        r.messageNumber = a.c;
        Extract(r, a.d % 4 == 3 ? 1 + a.d / 64 : 0, StopAnswer(a.b >> 8), hostile && (a.d & 4));
        return;
    }
    case Act::kToggle64: input_.Set64(a.a & 1, a.a & 2, a.a & 4); return;
    case Act::kSecondContext:
        if (hostile) SecondContext(a);
        return;
    case Act::kProbe: Probe(a); return;
    case Act::kReopen:
        if (!hostile) return;
        m_.streamClose(context_, instance_);
        opened_ = sectioned_ = false;
        StartStream();
        return;
    case Act::kNullRequest:
        if (!hostile) return;
        Enter([&] {
            uint16_t detail = 0;
            m_.doSpecial(context_, nullptr, nullptr, 0, &detail, 0, instance_);
        });
        return;
    case Act::kHeapFault:
        if (hostile) HeapFailAfter(s_.heapDelay, s_.heapPersistent ? UINT32_MAX : 1);
        return;
    case Act::kCount: return;
    }
}

void Run::Read() {
    // A host that keeps the rules reads no more once the input has ended.
    if (!s_.hostile && host_.endOfInput()) return;
    uint16_t status = 1;
    if (Enter([&] { status = m_.streamRead(context_, instance_); })) FUZZ_CHECK(status == 0);
}

// Extracts as asked and checks what the module answers. A host that keeps
// the rules remembers the reading's point first and returns to it after.
std::optional<Extraction> Run::Extract(ExtractRequest request, uint32_t stopAt, uint32_t answer,
                                       bool nullDetail) {
    if (!s_.hostile) m_.streamTell(context_, instance_);
    SaveData before{};
    m_.getData(&before, instance_);
    CapturedOutput out(s_.hostile && (answer & 1) != 0 ? answer % 97 : UINT32_MAX);
    request.output = out.io();
    ProgressPlan plan{0xC0DE0000u | (stopAt & 0xFFFF), stopAt, answer, 0};
    gProgress = &plan;
    uint16_t detail = 0xBEEF;
    uint16_t status = 0xDEAD;
    const uint32_t faultsBefore = HeapFaultsInjected();
    const uint32_t refusalsBefore = HeapRefusals();
    bool returned = Enter([&] {
        status = m_.doSpecial(context_, &request, stopAt != 0 ? &Progress : nullptr, plan.user,
                              nullDetail ? nullptr : &detail, 0x77777777u, instance_);
    });
    gProgress = nullptr;
    if (!returned) return std::nullopt;
    const bool byNumber = (request.flags & EXTRACT_BY_RANGE) == 0;
    const bool unknown = byNumber && request.messageNumber >= before.messageCount;
    // Restored save data may count more messages than the index holds; a
    // number past the index is unknown all the same.
    if (unknown || (byNumber && restored_ && status == STATUS_BAD_MESSAGE)) {
        FUZZ_CHECK(status == STATUS_BAD_MESSAGE && out.bytes().empty() && plan.calls == 0);
        FUZZ_CHECK(nullDetail || detail == EXTRACT_DETAIL_BAD_NUMBER);
    } else {
        FUZZ_CHECK(detail == 0xBEEF);
        const bool stopped = stopAt != 0 && plan.calls >= stopAt;
        // A block the heap refused for its size (a line an input that lies
        // made look huge) is as much a failed growth as an injected fault.
        const bool heapFault =
            HeapFaultsInjected() > faultsBefore || HeapRefusals() > refusalsBefore;
        FUZZ_CHECK(plan.calls <= stopAt || stopAt == 0);
        if (stopped)
            FUZZ_CHECK(status == (answer & 0xFFFF));
        else
            FUZZ_CHECK(status == 0 || (status == STATUS_NO_MEMORY && heapFault));
        if (!byNumber && request.rangeEnd <= request.rangeStart)
            FUZZ_CHECK(out.bytes().empty() && plan.calls == 0 && status == 0);
        if (s_.faults.Truthful()) {
            FUZZ_CHECK(out.bytes().size() <= mailbox_.size());
            if (!byNumber) FUZZ_CHECK(CopiedFrom(mailbox_, request.rangeStart, out.bytes()));
        }
    }
    if (!s_.hostile) {
        m_.setData(&before, instance_);
        m_.streamSeek(context_, instance_);
    }
    Extraction e{request, stopAt, answer, status, out.bytes()};
    e.request.output = nullptr;
    if (!s_.hostile && !unknown) extractions_.push_back(e);
    return e;
}

// Save data put back as remembered, or corrupt: counts at and past the
// index, positions around 0 and 0xFFFFFFFF. VwGetData must give back what
// VwSetData took.
void Run::Restore(const Action &a) {
    SaveData d = remembered_;
    const uint32_t size = static_cast<uint32_t>(mailbox_.size());
    switch (a.d % 6) {
    case 1: d.messageCount = a.a; break;
    case 2: d.messageCount += a.a % 3 - 1; break;
    case 3: d.savedPosition = RangeWord(a.a, size); break;
    case 4: d.itemCounter = a.b; break;
    case 5: d = SaveData{a.a, a.b % 4096, a.c}; break;
    default: break;
    }
    m_.setData(&d, instance_);
    restored_ = true;
    SaveData back{};
    m_.getData(&back, instance_);
    FUZZ_CHECK(back.savedPosition == d.savedPosition && back.messageCount == d.messageCount &&
               back.itemCounter == d.itemCounter);
    if ((a.d & 8) == 0) FUZZ_CHECK(m_.streamSeek(context_, instance_) == 0);
}

// A second input context on the same instance, mid-stream: its VwLocalUp
// resets the routines, which the host installs again or not; some reading
// from it; then it goes, and the first context reads on.
void Run::SecondContext(const Action &a) {
    InputFaults honest;
    honest.readLimit = a.a % 8;
    honest.visibleSize = a.c % (mailbox_.size() + 1);
    HostileInput second(&mailbox_, honest, ExpectedReadSize(nullptr));
    InputContext *context = nullptr;
    m_.localUp(second.io(), &context, instance_);
    if ((a.d & 1) != 0)
        host_.Install(m_, instance_, s_.without);
    else
        host_.Install(m_, instance_, ~0u);  // nothing installed: all empty routines
    if (context != nullptr) {
        for (uint32_t i = 0; i <= a.b % 3 && !dead_; ++i)
            Enter([&] { m_.streamRead(context, instance_); });
        HostIO *back = nullptr;
        m_.localDown(context, &back);
        FUZZ_CHECK(back == second.io());
    }
}

// The names a host may call at any time, and the buffer operations.
void Run::Probe(const Action &a) {
    uint8_t answer[16];
    std::fill(std::begin(answer), std::end(answer), 0xCC);
    const uint16_t type = static_cast<uint16_t>(a.a % 16);
    const bool known = type >= 1 && type <= 13;
    FUZZ_CHECK(m_.getInfo(answer, type) == (known ? 1u : 0u));
    size_t written = !known ? 0 : type == 8 ? 12 : type == 9 ? 9 : type >= 12 ? 4 : 2;
    for (size_t i = written; i < sizeof answer; ++i) FUZZ_CHECK(answer[i] == 0xCC);

    void *table[ENTRY_TABLE_WORDS];
    std::fill(std::begin(table), std::end(table), static_cast<void *>(answer));
    VwGetRtns(table, static_cast<uint16_t>(a.b));
    FUZZ_CHECK(table[34] == nullptr && table[35] == nullptr);
    if (static_cast<uint16_t>(a.b) == 0)
        for (int w = 0; w < 34; ++w) FUZZ_CHECK(table[w] == answer);

    m_.dummy();
    VwStreamReadRecord();
    VwGetSectionDataFunc();
    VwSetSectionDataFunc();

    MBOXBuffer buffer{};
    const uint32_t bytes = a.c % 1024;
    if (AllocateMBOXBuffer(&buffer, bytes, instance_) == 1) {
        FUZZ_CHECK(buffer.capacity == bytes && buffer.data == buffer.base &&
                   buffer.length == 0);
        if (AllocateMBOXBuffer(&buffer, a.d, instance_) == 1)
            FUZZ_CHECK(buffer.capacity == a.d);
    }
    FreeMBOXBuffer(&buffer);
    FUZZ_CHECK(buffer.base == nullptr && buffer.data == nullptr && buffer.capacity == 0 &&
               buffer.length == 0);
}

void Run::Finish() {
    HeapFailAfter(0, 0);
    if (!dead_ && sectioned_ && !s_.hostile) {
        for (size_t i = 0; !host_.endOfInput() && !dead_ && i <= mailbox_.size() + 1; ++i)
            Read();
        FUZZ_CHECK(host_.endOfInput());
        if (replay_ != nullptr)
            for (const Extraction &want : *replay_) {
                std::optional<Extraction> got =
                    Extract(want.request, want.stopAt, want.answer, false);
                FUZZ_CHECK(got && got->status == want.status && got->bytes == want.bytes);
            }
    }
    if (opened_) {
        m_.getData(&finalData_, instance_);
        m_.streamClose(context_, instance_);
    }
    HostIO *back = nullptr;
    m_.localDown(context_, &back);
    FUZZ_CHECK(back == input_.io());
    m_.freeProc(instance_);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A block no 32-bit heap could give fails, as it would on the module's
    // own platform, rather than exhaust the machine: corrupt save data may
    // ask for an index of many GiB.
    HeapRefuseAbove(size_t{64} << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const Script script = ReadScript(provider);
    const std::string mailbox = provider.ConsumeRemainingBytesAsString();
    const EntryPoints m = TakeEntryPoints(script.version);
    const size_t blocksBefore = HeapLiveBlocks();
    HeapResetCounters();
    // The 0xA5 fill of every page of a 64 MiB input buffer would cost more
    // than the rest of the input together; the ends are filled, and the
    // input may ask for the whole.
    HeapFillAtMost(script.fillWhole ? SIZE_MAX : 4096);
    Run run(m, script, mailbox);
    run.Go();
    FUZZ_CHECK(HeapLiveBlocks() == blocksBefore);
    if (!run.KeptRules()) return 0;

    // The same bytes, read by a plain host: default option, whole reads,
    // routine 5 answering 0, nothing but reading; then the extractions.
    const Script plain;
    HeapResetCounters();
    Run reference(m, plain, mailbox, &run.extractions());
    reference.Go();
    FUZZ_CHECK(HeapLiveBlocks() == blocksBefore);
    FUZZ_CHECK(run.host().digest() == reference.host().digest());
    FUZZ_CHECK(run.host().summaries() == reference.host().summaries());
    FUZZ_CHECK(run.finalData().messageCount == reference.finalData().messageCount);
    FUZZ_CHECK(run.finalData().itemCounter == reference.finalData().itemCounter);
    return 0;
}
