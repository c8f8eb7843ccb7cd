// Every allocation of a whole run failing in turn, once and from then on.
//
// A fault-free run of the fixture is recorded first, with the number of
// allocations made before each routine call. That tells, for the Nth
// allocation, where in the trace it falls and what it is for, and so what
// the faulted run must show:
//   - one of VwStreamSection's: status 13 after the 17 declaration calls,
//     and the host reads nothing;
//   - an encoded word's working buffer (the one allocation right before a
//     routine 90 inside a field): the rest of that value is not sent, the
//     field closes as usual and the reading goes on;
//   - any other allocation of the reading (a buffer, the index): routine 20
//     with 461, and nothing after it; with routine 20 left as the empty
//     routine, which returns, the reading stops there as at the end of
//     input;
//   - a line buffer growth of an extraction: that extraction ends with
//     status 0 after the lines before the one given up.
// Every pass leaves the heap as it found it; the sanitizer build adds that
// no pass touches memory it did not obtain.
#include "module/robustness/full_run.h"
#include "support/heap_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace robustness {
namespace {

using xmbox_test::kPersistentHeapFault;
using xmbox_test::RoutineCall;

const std::string kFatalLine = "20 0x1cd";
const std::string kEndOfInputLine = "5 0x2 0x0";
constexpr size_t kDeclarationCalls = 17;

bool StartsWith(const std::string &text, const char *prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The fault-free run and where its allocations fall.
struct Reference {
    RunResult run;
    std::vector<uint64_t> allocationsBefore;  // one per trace line
    uint64_t afterSection = 0;
    uint64_t afterRead = 0;
    std::vector<uint64_t> beforeExtract;  // one per message, then the total
    uint64_t total = 0;
};

Reference RecordReference(const std::string &bytes) {
    Reference ref;
    RunHooks hooks;
    hooks.beforeSection = [] { HeapResetCounters(); };
    hooks.beforeRead = [&] { ref.afterSection = HeapCallCount(); };
    hooks.onCall = [&](const RoutineCall &) {
        ref.allocationsBefore.push_back(HeapCallCount());
    };
    hooks.beforeExtract = [&](uint32_t) { ref.beforeExtract.push_back(HeapCallCount()); };
    ref.run = FullRun(bytes, hooks);
    ref.total = HeapCallCount();
    ref.afterRead = ref.beforeExtract.empty() ? ref.total : ref.beforeExtract.front();
    ref.beforeExtract.push_back(ref.total);
    return ref;
}

// Call i is an encoded word's character-set selection, made right after
// its working buffer was obtained.
bool IsWordSelection(const Reference &ref, size_t i) {
    const std::vector<std::string> &trace = ref.run.trace;
    if (i == 0 || !StartsWith(trace[i], "90 ")) return false;
    if (ref.allocationsBefore[i] - ref.allocationsBefore[i - 1] != 1) return false;
    for (size_t j = i; j-- > 0;) {
        if (trace[j] == "103") return true;
        if (StartsWith(trace[j], "50 ")) return false;
    }
    return false;
}

size_t FieldEndAfter(const std::vector<std::string> &trace, size_t i) {
    while (i < trace.size() && !StartsWith(trace[i], "50 ")) ++i;
    return i;
}

enum class Stop { kNone, kSection, kFatal };

// What a run with allocation number `delay` (from 0, counted from
// VwStreamSection on) failing must show.
struct Expected {
    Stop stop = Stop::kNone;
    std::vector<std::string> trace;
};

Expected ExpectedRun(const Reference &ref, uint64_t delay, bool persistent, bool fatalReturns) {
    const std::vector<std::string> &trace = ref.run.trace;
    const std::vector<uint64_t> &before = ref.allocationsBefore;
    Expected expected;
    if (delay < ref.afterSection) {
        expected.stop = Stop::kSection;
        expected.trace.assign(trace.begin(), trace.begin() + kDeclarationCalls);
        return expected;
    }
    if (delay >= ref.afterRead) {
        expected.trace = trace;
        return expected;
    }
    size_t k = 0;
    while (k < trace.size() && before[k] <= delay) ++k;
    expected.trace.assign(trace.begin(), trace.begin() + k);
    for (size_t i = k; i < trace.size();) {
        bool allocates = i == k || before[i] > before[i - 1];
        if (!allocates) {
            expected.trace.push_back(trace[i++]);
            continue;
        }
        if (IsWordSelection(ref, i)) {
            i = FieldEndAfter(trace, i);
            if (!persistent) {
                expected.trace.insert(expected.trace.end(), trace.begin() + i, trace.end());
                return expected;
            }
            continue;
        }
        expected.stop = Stop::kFatal;
        expected.trace.push_back(fatalReturns ? kEndOfInputLine : kFatalLine);
        return expected;
    }
    return expected;
}

// The message whose extraction makes allocation number `delay`.
uint32_t ExtractionOf(const Reference &ref, uint64_t delay) {
    uint32_t m = 0;
    while (m + 1 < ref.beforeExtract.size() && ref.beforeExtract[m + 1] <= delay) ++m;
    return m;
}

enum class Repeat { kOnce, kPersistent };
enum class Fatal { kInstalled, kReturns };

using SweepParam = std::tuple<Fixture, Repeat, Fatal>;

std::string SweepName(const ::testing::TestParamInfo<SweepParam> &info) {
    return std::get<0>(info.param).name +
           (std::get<1>(info.param) == Repeat::kOnce ? "_Once" : "_FromThenOn") +
           (std::get<2>(info.param) == Fatal::kInstalled ? "" : "_FatalReturns");
}

class HeapFaultSweep : public ::testing::TestWithParam<SweepParam> {};

TEST_P(HeapFaultSweep, EveryAllocationFailing) {
    const Fixture &fixture = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam()) == Repeat::kPersistent;
    const bool fatalReturns = std::get<2>(GetParam()) == Fatal::kReturns;

    Reference ref;
    {
        xmbox_test::HeapLeakGuard guard;
        ref = RecordReference(fixture.bytes);
        ASSERT_TRUE(guard.Check());
    }
    ASSERT_EQ(ref.run.sectionStatus, 0);
    ASSERT_FALSE(ref.run.fatal);
    ASSERT_FALSE(ref.run.trace.empty());
    ASSERT_EQ(ref.run.trace.back(), kEndOfInputLine);
    ASSERT_GE(ref.afterSection, 5u) << "the section's four buffers and its index";

    RunHooks hooks;
    if (fatalReturns) hooks.uninstalled = {SO_FATAL_ERROR};
    uint32_t repeat = persistent ? kPersistentHeapFault : 1;
    uint32_t passes = xmbox_test::RunHeapFaultLoop(repeat, [&](uint32_t delay) {
        SCOPED_TRACE("allocation " + std::to_string(delay + 1) + " failing");
        HeapFailAfter(0, 0);  // the session's own steps are not part of the run
        hooks.beforeSection = [&] {
            HeapResetCounters();
            HeapFailAfter(delay, repeat);
        };
        RunResult run = FullRun(fixture.bytes, hooks);
        HeapFailAfter(0, 0);
        if (HeapFaultsInjected() == 0) {
            EXPECT_TRUE(xmbox_test::LinesMatch(ref.run.trace, run.trace));
            EXPECT_EQ(run.extracted, ref.run.extracted);
            return;
        }
        Expected expected = ExpectedRun(ref, delay, persistent, fatalReturns);
        EXPECT_TRUE(xmbox_test::LinesMatch(expected.trace, run.trace));
        if (expected.stop == Stop::kSection) {
            EXPECT_EQ(run.sectionStatus, STATUS_NO_MEMORY);
            EXPECT_TRUE(run.extracted.empty());
            return;
        }
        EXPECT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.fatal, expected.stop == Stop::kFatal && !fatalReturns);
        if (run.fatal) {
            EXPECT_TRUE(run.extracted.empty());
            return;
        }
        // No entry is left half-written, and none reaches outside the input.
        for (const MessageExtent &e : run.index) {
            EXPECT_LE(e.start, e.end);
            EXPECT_LE(e.end, fixture.bytes.size());
        }
        const bool abandoned = expected.stop == Stop::kFatal;
        ASSERT_LE(run.messageCount, ref.run.messageCount);
        if (!abandoned) {
            EXPECT_EQ(run.messageCount, ref.run.messageCount);
        }
        const bool inExtraction = delay >= ref.afterRead;
        for (uint32_t m = 0; m < run.messageCount; ++m) {
            SCOPED_TRACE("message " + std::to_string(m));
            const std::string &want = ref.run.extracted[m];
            const std::string &got = run.extracted[m];
            const uint16_t status = run.extractStatus[m];
            bool lastRead = abandoned && m + 1 == run.messageCount;
            // A copy cut short by a line buffer that could not grow says
            // so; a whole copy is 0.
            if (lastRead) {
                EXPECT_TRUE(status == 0 || status == STATUS_NO_MEMORY) << status;
            } else {
                EXPECT_EQ(status, got == want ? 0 : STATUS_NO_MEMORY);
            }
            if (lastRead) {
                // Its range ends where the reading stopped.
                EXPECT_TRUE(IsLinePrefix(got, want));
            } else if (persistent) {
                EXPECT_TRUE(IsLinePrefix(got, want, run.lineCapacity[m]));
            } else if (inExtraction && m == ExtractionOf(ref, delay)) {
                EXPECT_LT(got.size(), want.size()) << "the line given up";
                EXPECT_TRUE(IsLinePrefix(got, want, run.lineCapacity[m]));
            } else {
                EXPECT_EQ(got, want);
            }
        }
    });
    EXPECT_EQ(passes, ref.total + 1) << "one pass for each allocation, and one without";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HeapFaultSweep,
    ::testing::Combine(::testing::ValuesIn(AllFixtures()),
                       ::testing::Values(Repeat::kOnce, Repeat::kPersistent),
                       ::testing::Values(Fatal::kInstalled, Fatal::kReturns)),
    SweepName);

// The inline fixtures make the module obtain memory in every way it can;
// a sweep over them that never met one of the outcomes would prove less
// than it seems.
TEST(HeapFaultSweepCoverage, InlineFixturesReachEveryOutcome) {
    bool section = false, word = false, fatal = false, extraction = false;
    for (const Fixture &fixture : InlineFixtures()) {
        Reference ref = RecordReference(fixture.bytes);
        for (uint64_t d = 0; d < ref.total; ++d) {
            if (d < ref.afterSection) {
                section = true;
            } else if (d >= ref.afterRead) {
                extraction = true;
            } else {
                Expected e = ExpectedRun(ref, d, false, false);
                (e.stop == Stop::kFatal ? fatal : word) = true;
            }
        }
    }
    EXPECT_TRUE(section);
    EXPECT_TRUE(word);
    EXPECT_TRUE(fatal);
    EXPECT_TRUE(extraction);
}

}  // namespace
}  // namespace robustness
