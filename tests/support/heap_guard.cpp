/*
 * Leak checks compare two snapshots of live block sizes, and fault loops repeat a body with a
 * later allocation failing each time. Both drive the heap's one shared injection setting, so the
 * order in which guards and faults are made matters.
 */
#include "support/heap_guard.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace xmbox_test {

namespace {

std::string SizeList(const std::vector<size_t> &sizes) {
    std::ostringstream out;
    for (size_t i = 0; i < sizes.size(); ++i) out << (i == 0 ? "" : ", ") << sizes[i];
    return out.str();
}

}  // namespace

std::vector<size_t> LiveHeapSizes() {
    std::vector<size_t> sizes(HeapLiveBlocks());
    // Blocks cannot appear between the two calls: tests run on one thread.
    size_t live = HeapLiveSizes(sizes.data(), sizes.size());
    // The minimum only ever trims, so no zero sizes are added that would pass for empty blocks.
    sizes.resize(std::min(live, sizes.size()));
    return sizes;
}

std::vector<size_t> SizesAdded(const std::vector<size_t> &before,
                               const std::vector<size_t> &after) {
    std::map<size_t, size_t> unmatched;
    // Counts how often each size occurs, so that each earlier block cancels one later block of its
    // size and no more.
    for (size_t size : before) ++unmatched[size];
    std::vector<size_t> added;
    for (size_t size : after) {
        auto found = unmatched.find(size);
        if (found != unmatched.end() && found->second > 0) {
            --found->second;
        } else {
            added.push_back(size);
        }
    }
    return added;
}

HeapLeakGuard::HeapLeakGuard() : start_(LiveHeapSizes()) { HeapFailAfter(0, 0); }

HeapLeakGuard::~HeapLeakGuard() {
    HeapFailAfter(0, 0);
    if (!checked_) {
        EXPECT_TRUE(Check());
    }
}

::testing::AssertionResult HeapLeakGuard::Check() {
    // Set before comparing, so the destructor does not report the same leak twice.
    checked_ = true;
    std::vector<size_t> now = LiveHeapSizes();
    std::vector<size_t> leaked = SizesAdded(start_, now);
    // Sizes alone are compared: a block freed and replaced by another of the same size goes
    // unnoticed.
    std::vector<size_t> vanished = SizesAdded(now, start_);
    if (leaked.empty() && vanished.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (!leaked.empty()) failure << "leaked blocks of " << SizeList(leaked) << " bytes";
    if (!vanished.empty())
        failure << (leaked.empty() ? "" : "; ") << "freed blocks that were live before, of "
                << SizeList(vanished) << " bytes";
    return failure;
}

HeapFault::HeapFault(uint32_t delay, uint32_t repeat) {
    // Clears earlier failures, which Fired() would otherwise count as this fault's.
    HeapResetCounters();
    HeapFailAfter(delay, repeat);
}

HeapFault::~HeapFault() {
    HeapFailAfter(0, 0);
    HeapResetCounters();
}

uint32_t RunHeapFaultLoop(uint32_t repeat, const std::function<void(uint32_t delay)> &body) {
    // Far more allocations than any one test makes: a loop that gets here
    // is one whose fault never stops firing.
    constexpr uint32_t kRunaway = 1u << 20;
    for (uint32_t delay = 0; delay < kRunaway; ++delay) {
        bool fired = false;
        {
            HeapLeakGuard guard;
            // Must follow the guard, whose constructor turns injection off; a guard made inside
            // body would cancel the fault too.
            HeapFault fault(delay, repeat);
            body(delay);
            // Read while the fault lives, since its destructor resets the counter.
            fired = fault.Fired();
            HeapFailAfter(0, 0);
            EXPECT_TRUE(guard.Check())
                << "in the pass with allocation " << delay + 1 << " failing";
        }
        // A body with three allocations faults at delays 0, 1 and 2, passes at 3 and gives 4.
        if (!fired) return delay + 1;
    }
    ADD_FAILURE() << "the fault loop did not end";
    return kRunaway;
}

}  // namespace xmbox_test
