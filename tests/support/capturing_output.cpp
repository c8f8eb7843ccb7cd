/*
 * Plays the host's output object: the module calls through function pointers, and the write slot
 * gathers the bytes in a CapturingOutput. The slot functions are static, so a write finds its
 * object again through the record around the HostIO. A call to one of the other slots set here
 * fails the running test without aborting it.
 */
#include "support/capturing_output.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace xmbox_test {

namespace {

constexpr uint64_t kOutputMagic = 0x4341505455524544ull;  // "CAPTURED"

void UnusedSlot() { ADD_FAILURE() << "the module called an unused HostIO slot (1 or 7)"; }

}  // namespace

struct CapturingOutputSlots {
    // The HostIO is the record's first member, so both share one address. Null is tested first
    // because reading magic goes through the pointer, and owner is used only once magic matches.
    static CapturingOutput *Owner(HostIO *io) {
        auto *record = reinterpret_cast<CapturingOutput::Record *>(io);
        if (io == nullptr || record->magic != kOutputMagic) {
            ADD_FAILURE() << "write called with an object that is no CapturingOutput";
            return nullptr;
        }
        return record->owner;
    }

    static int32_t Write(HostIO *io, const void *data, uint32_t length, uint32_t *written) {
        CapturingOutput *out = Owner(io);
        if (out == nullptr) return 1;
        uint32_t take = length;
        // With take 30, a write of 100 bytes takes 30 and one of 20 takes all 20, so append stays
        // within the length offered.
        if (out->shortWrite_.Fires()) take = std::min(length, out->shortTake_);
        out->bytes_.append(static_cast<const char *>(data), take);
        out->writeLengths_.push_back(length);
        out->writesTaken_.push_back(take);
        *written = take;
        // Whatever the answer, the bytes are already captured and counted.
        return out->writeAnswer_;
    }

    static int32_t Read(HostIO *, void *, uint32_t, uint32_t *) {
        ADD_FAILURE() << "the module read from an output object";
        return 1;
    }
    static int32_t Seek(HostIO *, uint32_t, uint32_t) {
        ADD_FAILURE() << "the module moved an output object";
        return 1;
    }
    static int32_t Tell(HostIO *, uint32_t *) {
        ADD_FAILURE() << "the module asked an output object for its position";
        return 1;
    }
    static int32_t GetInfo(HostIO *, uint32_t, void *) {
        ADD_FAILURE() << "the module asked an output object for information";
        return 1;
    }
    static int32_t Seek64(HostIO *, uint32_t, uint64_t) {
        ADD_FAILURE() << "the module moved an output object";
        return 1;
    }
    static int32_t Tell64(HostIO *, uint64_t *) {
        ADD_FAILURE() << "the module asked an output object for its position";
        return 1;
    }
};

CapturingOutput::CapturingOutput() {
    record_.io.unused1 = UnusedSlot;
    record_.io.read = CapturingOutputSlots::Read;
    record_.io.write = CapturingOutputSlots::Write;
    record_.io.seek = CapturingOutputSlots::Seek;
    record_.io.tell = CapturingOutputSlots::Tell;
    record_.io.getInfo = CapturingOutputSlots::GetInfo;
    record_.io.unused7 = UnusedSlot;
    record_.io.seek64 = CapturingOutputSlots::Seek64;
    record_.io.tell64 = CapturingOutputSlots::Tell64;
    record_.magic = kOutputMagic;
    // A copied record would still point at the first object, so the class must stay uncopyable.
    record_.owner = this;
}

void CapturingOutput::ShortWrite(uint32_t n, uint32_t take, FaultMode mode) {
    shortWrite_ = CallFault{n, mode, false};
    shortTake_ = take;
}

// An armed short write and the set answer stay in force.
void CapturingOutput::Clear() {
    bytes_.clear();
    writeLengths_.clear();
    writesTaken_.clear();
}

}  // namespace xmbox_test
