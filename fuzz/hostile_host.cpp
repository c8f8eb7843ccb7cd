/*
 * Stands in for the module's host, with routines and input and output objects that abort the run
 * on any call breaking their expectations. TakeEntryPoints fetches the functions to drive, and
 * Install hands the module the static functions of Routines together with a host's two user words.
 * Each routine call finds its RoutineHost through gHosts, checks its own arguments, then goes on
 * to Declared, Summary, AnswerBreak or Fatal, which follow the expected order of calls. The HostIO
 * slots reach their object through the owner pointer stored behind the slot table, and InputFaults
 * decides how the input lies. Install must come before the module calls a routine, and those calls
 * must happen inside RoutineHost::Enter.
 */
#include "fuzz/hostile_host.h"

#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace xmbox_fuzz {

namespace {

// Live hosts by handle: user1 is 0x5F000000 plus an index here.
constexpr uint32_t kHandleBase = 0x5F000000u;
// A null entry is a free slot. Register fills the first one and the RoutineHost destructor clears
// it, so handles are reused.
RoutineHost *gHosts[8];

// Claims the lowest free slot, so the first live host gets 0x5F000000 and the second 0x5F000001. A
// ninth live host aborts.
uint32_t Register(RoutineHost *host) {
    for (uint32_t i = 0; i < 8; ++i)
        if (gHosts[i] == nullptr) {
            gHosts[i] = host;
            return kHandleBase + i;
        }
    FUZZ_CHECK(!"too many hosts");
    return 0;
}

// The section declaration, call by call: id and the numbers before the
// user words (routine 19's text is checked apart).
struct DeclaredCall {
    int id;
    uint32_t args[4];
    // Tells how many of args are meant, since the unused ones are zero-filled and could not be
    // told from real zeros.
    int count;
};
// Declared walks this table in order, one entry per call. The four runs of 100, 101, 99 differ
// only in their numbers, so position matters as much as id.
constexpr DeclaredCall kDeclaration[] = {
    {18, {10, 0, 0}, 3},
    {19, {}, 0},
    {13, {}, 0},
    {100, {0x23, 0x14E20, 5}, 3},
    {101, {0, 0x0C000000, 0x1000B}, 3},
    {99, {0x4F, 2, 0, 0}, 4},
    {100, {0x23, 0x1367C, 5}, 3},
    {101, {0, 0, 0x1000B}, 3},
    {99, {0x4F, 2, 0, 0}, 4},
    {100, {0x23, 0x1367D, 5}, 3},
    {101, {0, 0, 0x1000B}, 3},
    {99, {0x4F, 2, 0, 0}, 4},
    {100, {0, 0, 5}, 3},
    {101, {0, 0, 0x10013}, 3},
    {99, {0x4F, 2, 0, 0}, 4},
    {17, {}, 0},
    {90, {CHARSET_DEFAULT}, 1},
};
constexpr uint32_t kDeclarationCalls = sizeof kDeclaration / sizeof kDeclaration[0];

// Builds a mask in the bit order of Install's `without`: bit i stands for kRoutineIds[i], not for
// the id itself. For {13, 17}, at indexes 4 and 5, it gives 0x30. An id not in kRoutineIds adds no
// bit.
uint32_t MaskOf(std::initializer_list<int> ids) {
    uint32_t mask = 0;
    for (int id : ids)
        for (size_t i = 0; i < std::size(kRoutineIds); ++i)
            if (kRoutineIds[i] == id) mask |= 1u << i;
    return mask;
}

// If one of these is left out, the sequence has gaps and Declared cannot follow the table.
const uint32_t kDeclarationMask = MaskOf({13, 17, 18, 19, 90, 99, 100, 101});
// The routines whose calls move summaryStep_ or close a summary. Routines 1 and 90 are absent
// because Summary accepts any number of them inside a value, including none.
const uint32_t kSummaryMask = MaskOf({2, 5, 9, 49, 50, 103});

}  // namespace

// The routines, as plain functions of the signatures the module calls.
struct Routines {
    static RoutineHost *Host(int id, uint32_t user1, uint32_t user2) {
        // The subtraction is unsigned, so a user1 below the base wraps to a huge index and fails
        // the same bound check as one too high.
        uint32_t index = user1 - kHandleBase;
        FUZZ_CHECK(index < 8 && gHosts[index] != nullptr);
        RoutineHost *host = gHosts[index];
        // user2 is derived from user1, so this catches words that were swapped, altered or taken
        // from different hosts.
        FUZZ_CHECK(user2 == host->user2_);
        // The module calls the host only from inside an entry point.
        FUZZ_CHECK(host->inside_);
        (void)id;
        return host;
    }
    static void Character(uint32_t code, uint32_t u1, uint32_t u2) {
        FUZZ_CHECK(code <= 0xFFFF);
        Host(1, u1, u2)->Summary(1, {code});
    }
    static void Control(uint32_t control, uint32_t u1, uint32_t u2) {
        FUZZ_CHECK(control == 13);
        Host(2, u1, u2)->Summary(2, {control});
    }
    static uint16_t Break(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
        return Host(5, u1, u2)->AnswerBreak(kind, zero);
    }
    static void Reference(const uint32_t *words, uint32_t u1, uint32_t u2) {
        RoutineHost *host = Host(9, u1, u2);
        FUZZ_CHECK(words != nullptr && words[0] == MESSAGE_REFERENCE_TAG && words[1] == 0);
        // The two offsets form an ordered range ending no later than the input. With an input size
        // of 100, {10, 100} passes and {10, 101} aborts. Until SetInputSize is called the limit is
        // UINT64_MAX, so only the order counts.
        FUZZ_CHECK(words[2] <= words[3] && words[3] <= host->inputSize_);
        host->Summary(9, {words[2], words[3]});
    }
    template <int Id>
    static void NoArgument(uint32_t u1, uint32_t u2) {
        Host(Id, u1, u2)->Declared(Id, {});
    }
    static void FieldContent(uint32_t u1, uint32_t u2) { Host(103, u1, u2)->Summary(103, {}); }
    template <int Id>
    static void ThreeNumbers(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
        Host(Id, u1, u2)->Declared(Id, {a, b, c});
    }
    static void FourNumbers(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1,
                            uint32_t u2) {
        Host(99, u1, u2)->Declared(99, {a, b, c, d});
    }
    static void SectionName(const char *name, uint32_t u1, uint32_t u2) {
        FUZZ_CHECK(name != nullptr && std::strcmp(name, "MBOX Section") == 0);
        Host(19, u1, u2)->Declared(19, {});
    }
    static void Fatal(uint32_t code, uint32_t u1, uint32_t u2) {
        FUZZ_CHECK(code == MBOX_FATAL_ERROR);
        Host(20, u1, u2)->Fatal(code);
    }
    static void FieldBegin(uint32_t tag, uint32_t item, const uint32_t *fieldId, uint32_t u1,
                           uint32_t u2) {
        FUZZ_CHECK(tag == FIELD_ITEM_TAG && fieldId != nullptr);
        Host(49, u1, u2)->Summary(49, {item, *fieldId});
    }
    static void FieldEnd(uint32_t tag, uint32_t item, uint32_t u1, uint32_t u2) {
        FUZZ_CHECK(tag == FIELD_ITEM_TAG);
        Host(50, u1, u2)->Summary(50, {item});
    }
    static void Charset(uint32_t id, uint32_t u1, uint32_t u2) {
        RoutineHost *host = Host(90, u1, u2);
        // Routine 90 has two uses: it is the last call of the declaration and may also appear
        // around or inside summaries. A nonzero declared_ means a declaration is under way. It
        // returns to 0 once complete, so later calls go to Summary and into the digest.
        if (host->declared_ != 0)
            host->Declared(90, {id});
        else
            host->Summary(90, {id});
    }
    // Installed under ids the module never calls.
    static void Trap() { FUZZ_CHECK(!"the module called a routine it never calls"); }

    // The casts erase the signatures to fit one pointer type. Each function's parameters must
    // therefore match what the module passes for that id, as the compiler can no longer check it.
    static SoRoutine For(int id) {
        switch (id) {
        case 1: return reinterpret_cast<SoRoutine>(&Character);
        case 2: return reinterpret_cast<SoRoutine>(&Control);
        case 5: return reinterpret_cast<SoRoutine>(&Break);
        case 9: return reinterpret_cast<SoRoutine>(&Reference);
        case 13: return reinterpret_cast<SoRoutine>(&NoArgument<13>);
        case 17: return reinterpret_cast<SoRoutine>(&NoArgument<17>);
        case 18: return reinterpret_cast<SoRoutine>(&ThreeNumbers<18>);
        case 19: return reinterpret_cast<SoRoutine>(&SectionName);
        case 20: return reinterpret_cast<SoRoutine>(&Fatal);
        case 49: return reinterpret_cast<SoRoutine>(&FieldBegin);
        case 50: return reinterpret_cast<SoRoutine>(&FieldEnd);
        case 90: return reinterpret_cast<SoRoutine>(&Charset);
        case 99: return reinterpret_cast<SoRoutine>(&FourNumbers);
        case 100: return reinterpret_cast<SoRoutine>(&ThreeNumbers<100>);
        case 101: return reinterpret_cast<SoRoutine>(&ThreeNumbers<101>);
        case 103: return reinterpret_cast<SoRoutine>(&FieldContent);
        default: return &Trap;
        }
    }

    // The input object's slots.
    static HostileInput *In(HostIO *io) {
        FUZZ_CHECK(io != nullptr);
        // io is the first member of Record, so the slot table's address is also the Record's
        // address. Moving io within Record would break this cast.
        return reinterpret_cast<HostileInput::Record *>(io)->owner;
    }
    static int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
        HostileInput *in = In(io);
        const InputFaults &f = in->faults_;
        FUZZ_CHECK(buffer != nullptr && count != nullptr);
        // A whole buffer, except that no byte at 2^32 - 1 or beyond is
        // asked for.
        FUZZ_CHECK(size == in->expectedReadSize_ ||
                   (size < in->expectedReadSize_ &&
                    (!f.Truthful() || in->position_ + size == 0xFFFFFFFFu)));
        // Counted before the test, so failRead 1 hits the very first read. Failed reads count too.
        ++in->reads_;
        if (f.failRead != 0 &&
            (in->reads_ == f.failRead || (f.failPersistent && in->reads_ > f.failRead))) {
            // The sum is 32-bit and may wrap: a lieDelta of 0xFFFFFFFF claims size - 1. With
            // failCount 0 the module's count variable keeps whatever it held. A failed read moves
            // neither data nor position_.
            if (f.failCount == 1) *count = size + f.lieDelta;
            if (f.failCount == 2) *count = size;
            return 1;
        }
        uint64_t end = std::min<uint64_t>(f.visibleSize, in->bytes_->size());
        // A position at or past the end leaves 0 bytes instead of wrapping below zero, so the read
        // succeeds with a count of 0.
        uint64_t left = in->position_ < end ? end - in->position_ : 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, left));
        // Makes short reads that are not the end of input: with a limit of 3, a 2048-byte request
        // gets at most 3 bytes.
        if (f.readLimit != 0) n = std::min(n, f.readLimit);
        if (n > 0) std::memcpy(buffer, in->bytes_->data() + in->position_, n);
        in->position_ += n;
        *count = n;
        // Only the count lies. position_ has moved by the n bytes really copied, and a read at the
        // end still reports 0, so the end of input stays visible.
        if (f.overClaim && n > 0) *count = n + f.lieDelta;  // the module must cut it to size
        return 0;
    }
    static int32_t Seek(HostileInput *in, uint32_t origin, uint64_t offset) {
        FUZZ_CHECK(origin == 0);
        switch (in->faults_.seekLie) {
        case 1: return 1;
        case 2: return 0;
        // The sum is 64-bit, so even a 32-bit seek can land beyond 4 GiB: offset 1 with a lieDelta
        // of 0xFFFFFFFF lands at 0x100000000.
        case 3: in->position_ = offset + in->faults_.lieDelta; return 0;
        default: in->position_ = offset; return 0;
        }
    }
    static int32_t Seek32(HostIO *io, uint32_t origin, uint32_t offset) {
        return Seek(In(io), origin, offset);
    }
    static int32_t Seek64(HostIO *io, uint32_t origin, uint64_t offset) {
        return Seek(In(io), origin, offset);
    }
    static int32_t Tell32(HostIO *io, uint32_t *position) {
        HostileInput *in = In(io);
        FUZZ_CHECK(position != nullptr);
        if (in->faults_.tellLie == 0) *position = static_cast<uint32_t>(in->position_);
        // Cut to 32 bits after adding: position 10 with a lieDelta of 0xFFFFFFFF reports 9, where
        // Tell64 reports 0x100000009. A tellLie of 1 leaves the variable untouched and still
        // answers 0.
        if (in->faults_.tellLie == 2)
            *position = static_cast<uint32_t>(in->position_ + in->faults_.lieDelta);
        return 0;
    }
    static int32_t Tell64(HostIO *io, uint64_t *position) {
        HostileInput *in = In(io);
        FUZZ_CHECK(position != nullptr);
        if (in->faults_.tellLie == 0) *position = in->position_;
        if (in->faults_.tellLie == 2) *position = in->position_ + in->faults_.lieDelta;
        return 0;
    }
    static int32_t GetInfo(HostIO *io, uint32_t code, void *data) {
        HostileInput *in = In(io);
        FUZZ_CHECK(code == HOSTIO_INFO_64BIT && data == nullptr);
        return in->faults_.info64 ? 0 : 1;
    }
    static int32_t InputWrite(HostIO *, const void *, uint32_t, uint32_t *) {
        FUZZ_CHECK(!"the module wrote to its input object");
        return 1;
    }
    static void Unused() { FUZZ_CHECK(!"the module called an unused HostIO slot"); }

    static int32_t Write(HostIO *io, const void *data, uint32_t length, uint32_t *written) {
        FUZZ_CHECK(io != nullptr && written != nullptr && (data != nullptr || length == 0));
        CapturedOutput *out = reinterpret_cast<CapturedOutput::Record *>(io)->owner;
        // The limit applies to each call, not to the total. A short write still answers 0, so
        // `written` is the module's only sign of it.
        uint32_t taken = std::min(length, out->takeAtMost_);
        out->bytes_.append(static_cast<const char *>(data), taken);
        *written = taken;
        return 0;
    }
    static int32_t OutputRead(HostIO *, void *, uint32_t, uint32_t *) {
        FUZZ_CHECK(!"the module read its output object");
        return 1;
    }
};

EntryPoints TakeEntryPoints(uint16_t version) {
    void *table[ENTRY_TABLE_WORDS];
    // Words that VwGetRtns leaves alone then hold a function that aborts when called. The fill is
    // not null, so a null found below was written by VwGetRtns.
    std::fill(std::begin(table), std::end(table), reinterpret_cast<void *>(&Routines::Trap));
    VwGetRtns(table, version);
    FUZZ_CHECK(table[34] == nullptr && table[35] == nullptr);
    FUZZ_CHECK(table[15] == nullptr && table[16] == nullptr && table[18] != nullptr);
    for (int w = 0; w < 15; ++w) FUZZ_CHECK(table[w] != nullptr);
    EntryPoints m;
    m.streamOpen = reinterpret_cast<decltype(m.streamOpen)>(table[0]);
    m.streamSection = reinterpret_cast<decltype(m.streamSection)>(table[1]);
    m.streamRead = reinterpret_cast<decltype(m.streamRead)>(table[2]);
    m.streamTell = reinterpret_cast<decltype(m.streamTell)>(table[3]);
    m.streamSeek = reinterpret_cast<decltype(m.streamSeek)>(table[4]);
    m.getInfo = reinterpret_cast<decltype(m.getInfo)>(table[5]);
    m.getData = reinterpret_cast<decltype(m.getData)>(table[6]);
    m.setData = reinterpret_cast<decltype(m.setData)>(table[7]);
    m.localUp = reinterpret_cast<decltype(m.localUp)>(table[8]);
    m.localDown = reinterpret_cast<decltype(m.localDown)>(table[9]);
    m.allocProc = reinterpret_cast<decltype(m.allocProc)>(table[10]);
    m.freeProc = reinterpret_cast<decltype(m.freeProc)>(table[11]);
    m.setUser = reinterpret_cast<decltype(m.setUser)>(table[12]);
    m.setSoRtn = reinterpret_cast<decltype(m.setSoRtn)>(table[13]);
    m.streamClose = reinterpret_cast<decltype(m.streamClose)>(table[14]);
    m.dummy = reinterpret_cast<decltype(m.dummy)>(table[17]);
    m.doSpecial = reinterpret_cast<decltype(m.doSpecial)>(table[18]);
    return m;
}

// Computes independently the size that Read holds the module to. An absent option, a value of 0
// and a product that wraps to 0 all give 2048 bytes.
uint32_t ExpectedReadSize(const std::vector<uint8_t> *optionValue) {
    constexpr uint32_t kDefault = 2048;
    if (optionValue == nullptr) return kDefault;
    uint8_t word[4] = {};
    // A value shorter than four bytes is padded with zeros at the high end, so the single byte 4
    // means 4 KiB. Bytes after the fourth are ignored.
    if (!optionValue->empty())
        std::memcpy(word, optionValue->data(), std::min<size_t>(4, optionValue->size()));
    uint32_t kib = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 |
                   uint32_t{word[3]} << 24;
    // Wraps modulo 2^32: 0x400000 KiB becomes 0 bytes and 0x400001 KiB becomes 1024.
    uint32_t bytes = kib * 1024u;
    // Must come before the cap: 0x400000 wraps to 0 and takes the default, while 0x400001 goes on
    // to be capped at 64 MiB.
    if (bytes == 0) return kDefault;
    if (kib > 65536) return 64u << 20;
    return bytes;
}

HostileInput::HostileInput(const std::string *bytes, InputFaults faults,
                           uint32_t expectedReadSize)
    : bytes_(bytes), faults_(faults), expectedReadSize_(expectedReadSize) {
    record_.io = HostIO{};
    record_.io.unused1 = &Routines::Unused;
    record_.io.read = &Routines::Read;
    record_.io.write = &Routines::InputWrite;
    record_.io.seek = &Routines::Seek32;
    record_.io.tell = &Routines::Tell32;
    record_.io.getInfo = &Routines::GetInfo;
    record_.io.unused7 = &Routines::Unused;
    // The slots get back to this object through this address, so a copy of the object would still
    // send its calls to the original.
    record_.owner = this;
    Set64(faults.info64, faults.seek64, faults.tell64);
}

// Works on the live slot table, so the host can switch the 64-bit slots mid-stream. GetInfo reads
// info64 from faults_ at each call, while the other two act only through their pointers, null
// meaning absent.
void HostileInput::Set64(bool info, bool seek, bool tell) {
    faults_.info64 = info;
    record_.io.seek64 = seek ? &Routines::Seek64 : nullptr;
    record_.io.tell64 = tell ? &Routines::Tell64 : nullptr;
}

CapturedOutput::CapturedOutput(uint32_t takeAtMost) : takeAtMost_(takeAtMost) {
    record_.io = HostIO{};
    record_.io.unused1 = &Routines::Unused;
    record_.io.read = &Routines::OutputRead;
    record_.io.write = &Routines::Write;
    record_.io.unused7 = &Routines::Unused;
    record_.owner = this;
}

// user1_ is declared before user2_ and so is set first, which the derivation needs. The handle
// 0x5F000000 gives a user2 of 0xA05A5AFF.
RoutineHost::RoutineHost() : user1_(Register(this)), user2_(~user1_ ^ 0x00A5A500u) {}

RoutineHost::~RoutineHost() { gHosts[user1_ - kHandleBase] = nullptr; }

void RoutineHost::Install(const EntryPoints &m, FilterInstance *instance, uint32_t without) {
    // Kept in step with what is installed, because Declared and Summary drop their order checks
    // when a routine they rely on is missing. A mask of ~0u installs none of kRoutineIds.
    missing_ = without;
    for (size_t i = 0; i < std::size(kRoutineIds); ++i)
        if ((without & (1u << i)) == 0)
            m.setSoRtn(static_cast<int16_t>(kRoutineIds[i]), Routines::For(kRoutineIds[i]),
                       instance);
    // Ids that are stored and never called, and ids that are refused.
    for (int16_t id : {3, 4, 104, 141, 0, -1, 119, 120, 142})
        m.setSoRtn(id, &Routines::Trap, instance);
    m.setUser(user1_, user2_, instance);
}

// Multiplying after each xor makes the order of calls count, not just their contents. Two runs
// compare equal only if they mix the same ids and arguments in the same sequence.
void RoutineHost::Mix(int id, std::initializer_list<uint32_t> args) {
    auto mix = [this](uint64_t v) {
        digest_ ^= v;
        digest_ *= 1099511628211ull;
    };
    mix(static_cast<uint64_t>(id));
    for (uint32_t a : args) mix(a);
}

void RoutineHost::Declared(int id, std::initializer_list<uint32_t> args, const char *) {
    // Nothing advances declared_ on this path, so Charset sends routine 90 to Summary and it is
    // not among the ids accepted here.
    if ((missing_ & kDeclarationMask) != 0) {
        // Without the whole declaration to follow, at least the ids.
        FUZZ_CHECK(id == 13 || id == 17 || id == 18 || id == 19 || id >= 99);
        return;
    }
    // Routine 18 opens the declaration, so it restarts the table even if an earlier declaration
    // was cut short.
    if (id == 18) declared_ = 0;
    FUZZ_CHECK(declared_ < kDeclarationCalls);
    const DeclaredCall &want = kDeclaration[declared_];
    FUZZ_CHECK(want.id == id && static_cast<int>(args.size()) == want.count);
    // Relies on the count check above: equal sizes keep the comparison within the entry's four
    // words.
    FUZZ_CHECK(std::equal(args.begin(), args.end(), want.args));
    ++declared_;
    if (declared_ == kDeclarationCalls) declared_ = 0;
}

// The summary of one message: three fields, each 49, 103, the value (1 and
// 90), 50, 2; then 9, 2 and the break. summaryStep_ counts the calls of
// that order; -1 waits for a summary, -2 waits for one after a fatal error
// cut the last one short.
void RoutineHost::Summary(int id, std::initializer_list<uint32_t> args) {
    // Mixed before any early return, so the digest covers calls whose order is not checked.
    Mix(id, args);
    if ((missing_ & kSummaryMask) != 0) return;
    const uint32_t *a = args.begin();
    static constexpr uint32_t kFields[] = {FIELD_SUBJECT, FIELD_FROM, FIELD_DATE};
    // Between summaries only routine 90 may come before the next subject field; after a fatal
    // error any leftover call is let through. The opening 49 sets the item number the other fields
    // count from, then falls through to be checked as step 0.
    if (summaryStep_ < 0) {
        if (id == 49 && a[1] == FIELD_SUBJECT) {
            summaryStep_ = 0;
            item_ = a[0];
        } else {
            FUZZ_CHECK(summaryStep_ == -2 || id == 90);
            return;
        }
    }
    if (summaryStep_ < 12) {
        // Steps 0 to 11 are three fields of four steps. Step 6 is field 1, remainder 2: the value
        // of FIELD_FROM, which a 50 carrying item_ + 1 must close.
        int field = summaryStep_ / 4;
        switch (summaryStep_ % 4) {
        case 0:
            // The id is tested first because some routines, such as 103, pass no arguments and
            // a[0] must not be read for them.
            FUZZ_CHECK(id == 49 && a[0] == item_ + field && a[1] == kFields[field]);
            ++summaryStep_;
            return;
        case 1:
            FUZZ_CHECK(id == 103);
            ++summaryStep_;
            return;
        case 2:
            // Text and charset changes may repeat freely, so the step stays put until 50 arrives.
            if (id == 1 || id == 90) return;
            FUZZ_CHECK(id == 50 && a[0] == item_ + field);
            ++summaryStep_;
            return;
        default:
            FUZZ_CHECK(id == 2);
            ++summaryStep_;
            return;
        }
    }
    if (summaryStep_ == 12) FUZZ_CHECK(id == 9);
    if (summaryStep_ == 13) FUZZ_CHECK(id == 2);
    // A stray call after step 13 is not refused here, but it moves the step to 15, and AnswerBreak
    // accepts a message break only at 14.
    ++summaryStep_;
}

uint16_t RoutineHost::AnswerBreak(uint32_t kind, uint32_t zero) {
    FUZZ_CHECK((kind == BREAK_AFTER_MESSAGE || kind == BREAK_END_OF_INPUT) && zero == 0);
    Mix(5, {kind});
    if ((missing_ & kSummaryMask) == 0 && summaryStep_ != -2) {
        // A message break needs a complete summary, and the end of input may come only between
        // summaries. After a fatal error neither is required, as the last summary may be partial.
        FUZZ_CHECK(kind == BREAK_AFTER_MESSAGE ? summaryStep_ == 14 : summaryStep_ == -1);
    }
    summaryStep_ = -1;
    if (kind == BREAK_END_OF_INPUT) {
        // The end of input uses up none of the planned answers and is not counted as a summary.
        endOfInput_ = true;
        return 0;
    }
    ++summaries_;
    if (breakAnswers_.empty()) return 0;
    // Answers are reused in a circle: {1, 0} gives 1, 0, 1 and so on. The answer is left out of
    // the digest, so hosts answering differently can still be compared.
    uint16_t answer = breakAnswers_[nextAnswer_];
    nextAnswer_ = (nextAnswer_ + 1) % breakAnswers_.size();
    return answer;
}

void RoutineHost::Fatal(uint32_t) {
    ++fatalCalls_;
    // All state is settled before the jump, since longjmp does not come back here. Clearing
    // declared_ keeps a half-finished declaration from claiming a later routine 90.
    summaryStep_ = -2;
    declared_ = 0;
    // Lands in Enter's setjmp, which clears the flags and answers false. The jump is taken only
    // while armed, because jump_ is valid only as long as that Enter call is running.
    if (!fatalReturns_ && jumpArmed_) std::longjmp(jump_, 1);
}

}  // namespace xmbox_fuzz
