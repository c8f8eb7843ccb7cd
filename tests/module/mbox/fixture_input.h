// Input contexts over small byte fixtures for the mailbox parsing tables.
//
// Every table runs once with whole reads and once for each short read
// size, so that line ends, keywords and the classification window cross a
// refill of the input buffer at every possible offset.
#ifndef XMBOX_TESTS_MODULE_MBOX_FIXTURE_INPUT_H
#define XMBOX_TESTS_MODULE_MBOX_FIXTURE_INPUT_H

#include "module/input/input_context.h"
#include "support/scripted_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace mbox_test {

// 0: the host fills the module's buffer; otherwise at most that many
// bytes a read.
inline constexpr uint32_t kReadSteps[] = {0, 1, 2, 3, 7};

inline std::string StepName(uint32_t step) {
    return step == 0 ? "WholeReads" : "Reads" + std::to_string(step);
}

// Test name for a (case, step) parameter whose case has a `name`.
struct CaseAndStepName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
        return std::string(std::get<0>(info.param).name) + "_" +
               StepName(std::get<1>(info.param));
    }
};

// A fresh input context over `bytes`, read from the host in `step`-byte
// pieces.
class FixtureInput {
  public:
    FixtureInput(std::string bytes, uint32_t step) : bytes_(bytes), host_(std::move(bytes)) {
        host_.ShortReads(step);
        ctx_ = AllocateInputContext(host_.io());
    }
    ~FixtureInput() {
        if (ctx_ != nullptr) FreeInputContext(ctx_);
    }
    FixtureInput(const FixtureInput &) = delete;
    FixtureInput &operator=(const FixtureInput &) = delete;

    InputContext *ctx() { return ctx_; }
    xmbox_test::ScriptedInput &host() { return host_; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

    // What the next get must answer once the input stands at position.
    uint16_t ByteAt(uint32_t position) const {
        return position < bytes_.size() ? static_cast<uint8_t>(bytes_[position]) : INPUT_EOF;
    }

    // Consumes the first n bytes, as the readers before a scan would.
    void Consume(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) ASSERT_NE(InputGetByte(ctx_), INPUT_EOF) << "at " << i;
    }

  private:
    std::string bytes_;
    xmbox_test::ScriptedInput host_;
    InputContext *ctx_ = nullptr;
};

}  // namespace mbox_test

#endif
