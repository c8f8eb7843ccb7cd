// Helpers over the heap stand-in's controls: leak checks and fault loops.
//
// Only the module's blocks (HeapAlloc and friends) are counted; the
// test's own new and malloc are not.
#ifndef XMBOX_TESTS_SUPPORT_HEAP_GUARD_H
#define XMBOX_TESTS_SUPPORT_HEAP_GUARD_H

#include "platform/heap_control.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace xmbox_test {

// The sizes of all live blocks, oldest first.
std::vector<size_t> LiveHeapSizes();

// Sizes in `after` that are not in `before` (as multisets), in after's
// order: the blocks obtained and still live between two snapshots.
std::vector<size_t> SizesAdded(const std::vector<size_t> &before,
                               const std::vector<size_t> &after);

// Notes the live blocks when made; Check() (and the destructor, if Check
// was not called) fails the test when the live blocks are not the same
// sizes again, naming the leaked and the vanished sizes. Injection is off
// while the guard lives unless the test turns it on.
class HeapLeakGuard {
  public:
    HeapLeakGuard();
    ~HeapLeakGuard();
    HeapLeakGuard(const HeapLeakGuard &) = delete;
    HeapLeakGuard &operator=(const HeapLeakGuard &) = delete;

    ::testing::AssertionResult Check();
    // Sizes obtained since the guard was made and still live.
    std::vector<size_t> Added() const { return SizesAdded(start_, LiveHeapSizes()); }

  private:
    std::vector<size_t> start_;
    bool checked_ = false;
};

// A test fixture whose every test must leave the heap as it found it.
class HeapCheckedTest : public ::testing::Test {
  protected:
    void SetUp() override { guard_ = std::make_unique<HeapLeakGuard>(); }
    void TearDown() override {
        EXPECT_TRUE(guard_->Check());
        guard_.reset();
    }
    std::vector<size_t> HeapAdded() const { return guard_->Added(); }

  private:
    std::unique_ptr<HeapLeakGuard> guard_;
};

// Injects faults while it lives: the next `delay` allocations or
// reallocations succeed, then `repeat` fail (UINT32_MAX: all later ones).
// Off again, and the counters reset, when it goes.
class HeapFault {
  public:
    HeapFault(uint32_t delay, uint32_t repeat = 1);
    ~HeapFault();
    HeapFault(const HeapFault &) = delete;
    HeapFault &operator=(const HeapFault &) = delete;

    // Whether a failure has been injected since the fault was set.
    bool Fired() const { return HeapFaultsInjected() > 0; }
};

inline constexpr uint32_t kPersistentHeapFault = UINT32_MAX;

// The fault loop: runs body with the allocation number delay = 0, 1, 2, ...
// failing (once, or from then on with kPersistentHeapFault), and stops
// after the first pass in which no failure fired, so it needs no bound.
// Each pass must leave the heap as it found it. body learns whether its
// pass faulted from HeapFaultsInjected() > 0 and checks that the outcome
// is either the right result or the expected failure. Answers the number
// of passes, the last one fault-free.
uint32_t RunHeapFaultLoop(uint32_t repeat, const std::function<void(uint32_t delay)> &body);

}  // namespace xmbox_test

#endif
