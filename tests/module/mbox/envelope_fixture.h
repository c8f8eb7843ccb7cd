// An envelope to split, with an instance whose routines are the recording
// host's.
#ifndef XMBOX_TESTS_MODULE_MBOX_ENVELOPE_FIXTURE_H
#define XMBOX_TESTS_MODULE_MBOX_ENVELOPE_FIXTURE_H

#include "module/entry/filter_instance.h"
#include "module/mbox/mbox_parser.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mbox_test {

constexpr uint32_t kBufferBytes = 256;  // as the section allocates them

inline std::string Contents(const MBOXBuffer &buffer) {
    return std::string(reinterpret_cast<const char *>(buffer.data), buffer.length);
}

// An instance whose routines are the recording host's, and an envelope
// whose buffers are allocated as the section allocates them.
class EnvelopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        instance_ = VwAllocProc();
        ASSERT_NE(instance_, nullptr);
        ResetRoutineTable(instance_);
        host_.Install(instance_);
        host_.SetUser(instance_);
        ASSERT_EQ(AllocateMBOXBuffer(&envelope_.sender, kBufferBytes, instance_), 1u);
        ASSERT_EQ(AllocateMBOXBuffer(&envelope_.date, kBufferBytes, instance_), 1u);
    }
    void TearDown() override {
        FreeMBOXBuffer(&envelope_.sender);
        FreeMBOXBuffer(&envelope_.date);
        VwFreeProc(instance_);
    }

    // Gives the date buffer another capacity (0: no block at all).
    void ReallocateDate(uint32_t capacity) {
        FreeMBOXBuffer(&envelope_.date);
        if (capacity != 0) {
            ASSERT_EQ(AllocateMBOXBuffer(&envelope_.date, capacity, instance_), 1u);
        }
    }

    // The line as the driver holds it: a block of exactly its length, so
    // that a read past the end is caught.
    void SetLine(const std::string &text) {
        lineBytes_.assign(text.begin(), text.end());
        lineBytes_.shrink_to_fit();
        line_ = MBOXBuffer{lineBytes_.data(), lineBytes_.data(),
                           static_cast<uint32_t>(lineBytes_.size()),
                           static_cast<uint32_t>(lineBytes_.size())};
    }

    bool Split() { return SplitMBOXEnvelope(&envelope_, &line_, instance_); }

    FilterInstance *instance_ = nullptr;
    xmbox_test::RecordingHost host_;
    EnvelopeFields envelope_{};
    std::vector<uint8_t> lineBytes_;
    MBOXBuffer line_{};
};

}  // namespace mbox_test

#endif
