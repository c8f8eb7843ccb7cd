/*
 * Answers the module's reads, seeks and tells from a test's script. Each slot function that is
 * handed a record finds the owning object through Owner, which also counts the call and runs the
 * hook; reads and seeks then ask whether a fault is due, work on the one shared position_, and log
 * the outcome. The setters only change state that later calls consult, so a script can be altered
 * between two calls.
 */
#include "support/scripted_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace xmbox_test {

namespace {

constexpr uint64_t kInputMagic = 0x5343524950544544ull;  // "SCRIPTED"
constexpr unsigned char kScribble = 0xEE;

// Leaves `stored` empty; a slot function fills it only after writing through the caller's pointer,
// so the log tells a stored 0 from nothing stored.
IoCall MakeCall(IoSlot slot, uint64_t arg1 = 0, uint64_t arg2 = 0, int32_t result = 0) {
    IoCall call;
    call.slot = slot;
    call.arg1 = arg1;
    call.arg2 = arg2;
    call.result = result;
    return call;
}

// The slot is given no HostIO, so this can neither find an object nor count or log the call.
void UnusedSlot() { ADD_FAILURE() << "the module called an unused HostIO slot (1 or 7)"; }

}  // namespace

const char *SlotName(IoSlot slot) {
    switch (slot) {
    case IoSlot::kRead: return "read";
    case IoSlot::kWrite: return "write";
    case IoSlot::kSeek: return "seek";
    case IoSlot::kTell: return "tell";
    case IoSlot::kGetInfo: return "getInfo";
    case IoSlot::kSeek64: return "seek64";
    case IoSlot::kTell64: return "tell64";
    }
    return "?";
}

std::string IoCall::Text() const {
    std::string text = SlotName(slot);
    switch (slot) {
    case IoSlot::kRead:
    case IoSlot::kWrite: text += "(" + std::to_string(arg1) + ")"; break;
    case IoSlot::kSeek:
    case IoSlot::kSeek64:
        text += "(" + std::to_string(arg1) + ", " + std::to_string(arg2) + ")";
        break;
    case IoSlot::kTell:
    case IoSlot::kTell64: text += "()"; break;
    case IoSlot::kGetInfo:
        text += "(" + std::to_string(arg1) + (arg2 != 0 ? ", data)" : ")");
        break;
    }
    text += " = " + std::to_string(result);
    // A write is always refused without storing a count, so a one-byte write reads "write(1) = 1
    // -> nothing".
    bool stores = slot == IoSlot::kRead || slot == IoSlot::kWrite || slot == IoSlot::kTell ||
                  slot == IoSlot::kTell64;
    if (stores) text += " -> " + (stored ? std::to_string(*stored) : std::string("nothing"));
    return text;
}

// The slot functions the module calls; each finds its object through the
// record it is given.
struct ScriptedInputSlots {
    static ScriptedInput *Owner(HostIO *io, IoSlot slot) {
        ScriptedInput *input = ScriptedInput::From(io);
        if (input == nullptr) {
            ADD_FAILURE() << "HostIO slot " << SlotName(slot)
                          << " called with an object that is no ScriptedInput";
            return nullptr;
        }
        // Counted before the hook runs, so a hook that asks Count() already sees the current call:
        // 2 during the second read.
        ++input->counts_[static_cast<int>(slot)];
        // Position, faults and limits are looked at only after this returns, so a MoveTo or
        // FailRead made in the hook affects this very call.
        if (input->onCall_) input->onCall_(slot);
        return input;
    }

    static int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
        ScriptedInput *in = Owner(io, IoSlot::kRead);
        if (in == nullptr) return 1;
        IoCall call = MakeCall(IoSlot::kRead, size);
        // A failing read leaves early: the buffer, the position and the cycle of limits stay as
        // they were, and the next good read carries on from the same byte.
        if (in->readFault_.Fires()) {
            call.result = 1;
            if (in->bogusCount_) {
                *count = *in->bogusCount_;
                call.stored = *in->bogusCount_;
            }
            in->Log(call);
            return 1;
        }
        // The position may lie beyond the end, since seeks and MoveTo are not checked against the
        // size; the test keeps the unsigned subtraction from wrapping.
        uint64_t left = in->position_ < in->size_ ? in->size_ - in->position_ : 0;
        // The smaller value is picked in 64 bits before narrowing: with 5 GiB left and a size of 8
        // the result is 8, where narrowing first would cut the 5 GiB down to 1 GiB.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, left));
        if (!in->readLimits_.empty()) {
            uint32_t limit = in->readLimits_[in->nextLimit_];
            // The cycle advances at every read that does not fail, even one at the end of the
            // input that delivers nothing.
            in->nextLimit_ = (in->nextLimit_ + 1) % in->readLimits_.size();
            if (limit != 0) n = std::min(n, limit);
        }
        auto *bytes = static_cast<uint8_t *>(buffer);
        // With nothing to deliver, position_ may be past the end of bytes_, so no address is
        // formed from it.
        if (n > 0) {
            if (in->generator_)
                in->generator_(in->position_, bytes, n);
            else
                std::memcpy(bytes, in->bytes_.data() + in->position_, n);
        }
        in->Scribble(bytes, size, n);
        in->position_ += n;
        *count = n;
        call.stored = n;
        in->Log(call);
        return 0;
    }

    static int32_t Write(HostIO *io, const void *, uint32_t length, uint32_t *) {
        ScriptedInput *in = Owner(io, IoSlot::kWrite);
        // Reported before the owner is tested, so the failure shows even for a foreign object.
        ADD_FAILURE() << "the module wrote to its input object";
        if (in != nullptr) in->Log(MakeCall(IoSlot::kWrite, length, 0, 1));
        return 1;
    }

    static int32_t Seek(HostIO *io, IoSlot slot, uint32_t origin, uint64_t offset) {
        ScriptedInput *in = Owner(io, slot);
        if (in == nullptr) return 1;
        IoCall call = MakeCall(slot, origin, offset);
        // Fires() stands first so that a seek with an unknown origin still uses up one step of the
        // countdown.
        if (in->seekFault_.Fires() || origin != 0)
            call.result = 1;
        else
            in->position_ = offset;
        in->Log(call);
        return call.result;
    }
    static int32_t Seek32(HostIO *io, uint32_t origin, uint32_t offset) {
        return Seek(io, IoSlot::kSeek, origin, offset);
    }
    static int32_t Seek64(HostIO *io, uint32_t origin, uint64_t offset) {
        return Seek(io, IoSlot::kSeek64, origin, offset);
    }

    static int32_t Tell32(HostIO *io, uint32_t *position) {
        ScriptedInput *in = Owner(io, IoSlot::kTell);
        if (in == nullptr) return 1;
        IoCall call = MakeCall(IoSlot::kTell, 0, 0, in->tellAnswer_);
        if (!in->tellStoresNothing_) {
            *position = static_cast<uint32_t>(in->position_);
            call.stored = *position;
        }
        in->Log(call);
        return in->tellAnswer_;
    }
    static int32_t Tell64(HostIO *io, uint64_t *position) {
        ScriptedInput *in = Owner(io, IoSlot::kTell64);
        if (in == nullptr) return 1;
        IoCall call = MakeCall(IoSlot::kTell64, 0, 0, in->tellAnswer_);
        if (!in->tellStoresNothing_) {
            *position = in->position_;
            call.stored = *position;
        }
        in->Log(call);
        return in->tellAnswer_;
    }

    static int32_t GetInfo(HostIO *io, uint32_t code, void *data) {
        ScriptedInput *in = Owner(io, IoSlot::kGetInfo);
        if (in == nullptr) return 1;
        int32_t answer = code == HOSTIO_INFO_64BIT && in->info64_ ? 0 : 1;
        // The data pointer is only tested for null and never written through.
        in->Log(MakeCall(IoSlot::kGetInfo, code, data != nullptr ? 1u : 0u, answer));
        return answer;
    }
};

bool CallFault::Fires() {
    if (firing) return true;
    // With a countdown of 2 the first call lowers it to 1 and passes, and the second reaches 0 and
    // fires. A countdown of 0 is caught before the decrement, which would otherwise wrap.
    if (countdown == 0 || --countdown != 0) return false;
    firing = mode == FaultMode::kPersistent;
    return true;
}

// size_ is declared before bytes_, so the length is taken before the string is moved away;
// swapping the two members would break that.
ScriptedInput::ScriptedInput(std::string bytes)
    : size_(bytes.size()), bytes_(std::move(bytes)) {
    // Value initialisation nulls seek64 and tell64, which withholds the pair until SetSlots64 is
    // called.
    record_.io = HostIO{};
    record_.io.unused1 = UnusedSlot;
    record_.io.read = ScriptedInputSlots::Read;
    record_.io.write = ScriptedInputSlots::Write;
    record_.io.seek = ScriptedInputSlots::Seek32;
    record_.io.tell = ScriptedInputSlots::Tell32;
    record_.io.getInfo = ScriptedInputSlots::GetInfo;
    record_.io.unused7 = UnusedSlot;
    record_.magic = kInputMagic;
    record_.owner = this;
}

// The delegated constructor fills the record for an empty string; only the size and the source of
// the bytes change.
ScriptedInput::ScriptedInput(uint64_t size, Generator generator) : ScriptedInput() {
    size_ = size;
    generator_ = std::move(generator);
}

ScriptedInput *ScriptedInput::From(HostIO *io) {
    // The HostIO is the first member of the record, so the two share an
    // address.
    auto *record = reinterpret_cast<Record *>(io);
    // The null test must come first, as the magic is read through the same pointer.
    if (io == nullptr || record->magic != kInputMagic) return nullptr;
    return record->owner;
}

// A new cycle starts at its first limit, and an empty one lifts all limits.
void ScriptedInput::ShortReads(std::vector<uint32_t> cycle) {
    readLimits_ = std::move(cycle);
    nextLimit_ = 0;
}

void ScriptedInput::Offer64(bool offer) {
    info64_ = offer;
    SetSlots64(offer, offer);
}

void ScriptedInput::SetSlots64(bool seek64, bool tell64) {
    record_.io.seek64 = seek64 ? ScriptedInputSlots::Seek64 : nullptr;
    record_.io.tell64 = tell64 ? ScriptedInputSlots::Tell64 : nullptr;
}

void ScriptedInput::FailRead(uint32_t n, FaultMode mode, std::optional<uint32_t> bogusCount) {
    // Replaces the whole fault, so a persistent one that is already firing stops.
    readFault_ = CallFault{n, mode, false};
    bogusCount_ = bogusCount;
}

void ScriptedInput::FailSeek(uint32_t n, FaultMode mode) {
    seekFault_ = CallFault{n, mode, false};
}

uint32_t ScriptedInput::Count(IoSlot slot) const { return counts_[static_cast<int>(slot)]; }

std::vector<std::string> ScriptedInput::LogLines() const {
    std::vector<std::string> lines;
    for (const IoCall &call : log_) lines.push_back(call.Text());
    return lines;
}

void ScriptedInput::ClearLog() {
    log_.clear();
    // The array is indexed by slot number, and its ten entries reach up to kTell64 at 9.
    std::fill(std::begin(counts_), std::end(counts_), 0u);
}

void ScriptedInput::Log(IoCall call) {
    if (keepLog_) log_.push_back(call);
}

// Fills from `count` up to `end`. In stale-only mode with a buffer of 8, deliveries of 3, 8, 1 and
// 1 fill bytes 3 to 7, nothing, bytes 1 to 7, and nothing.
void ScriptedInput::Scribble(uint8_t *buffer, uint32_t size, uint32_t count) {
    if (!scribble_) return;
    uint32_t end = size;
    if (scribbleOnlyStale_) {
        // Address and size must both match, so the same address read with another size counts as a
        // new buffer and is filled whole.
        auto mark = std::find_if(marks_.begin(), marks_.end(), [&](const BufferMark &m) {
            return m.buffer == buffer && m.size == size;
        });
        if (mark == marks_.end()) {
            marks_.push_back({buffer, size, count});
        } else {
            // The old mark has to be taken before it is overwritten with this read's count.
            end = mark->delivered;
            mark->delivered = count;
        }
    }
    // After a longer read than the last one `end` is below `count`, and the unsigned difference
    // would wrap.
    if (end > count) std::memset(buffer + count, kScribble, end - count);
}

}  // namespace xmbox_test
