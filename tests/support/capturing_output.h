// A capturing host output object for extraction.
#ifndef XMBOX_TESTS_SUPPORT_CAPTURING_OUTPUT_H
#define XMBOX_TESTS_SUPPORT_CAPTURING_OUTPUT_H

#include "support/scripted_input.h"
#include "xmbox/xmbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xmbox_test {

// A HostIO output object for extraction: takes what the write slot is
// given. Any other slot is a test failure if called.
class CapturingOutput {
  public:
    CapturingOutput();
    CapturingOutput(const CapturingOutput &) = delete;
    CapturingOutput &operator=(const CapturingOutput &) = delete;

    HostIO *io() { return &record_.io; }

    // The nth write from now (n = 1: the next) takes at most `take` bytes
    // of what it is offered and says so in *written; with kPersistent every
    // later write does too. n = 0 clears it.
    void ShortWrite(uint32_t n, uint32_t take, FaultMode mode = FaultMode::kOnce);
    // The answer of every write, which the module does not examine.
    void SetWriteAnswer(int32_t answer) { writeAnswer_ = answer; }

    // The bytes taken, in order, and each write's offered length and what
    // it took.
    const std::string &bytes() const { return bytes_; }
    const std::vector<uint32_t> &writeLengths() const { return writeLengths_; }
    const std::vector<uint32_t> &writesTaken() const { return writesTaken_; }
    uint32_t writes() const { return static_cast<uint32_t>(writeLengths_.size()); }
    void Clear();

  private:
    struct Record {
        HostIO io;
        uint64_t magic;
        CapturingOutput *owner;
    };
    friend struct CapturingOutputSlots;

    Record record_;
    std::string bytes_;
    std::vector<uint32_t> writeLengths_;
    std::vector<uint32_t> writesTaken_;
    CallFault shortWrite_;
    uint32_t shortTake_ = 0;
    int32_t writeAnswer_ = 0;
};

}  // namespace xmbox_test

#endif
