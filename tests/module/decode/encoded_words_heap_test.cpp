// The header-value decoder's working buffer: its size, its release, and
// what the host sees when it cannot be had.
#include "module/decode/header_decoder.h"

#include "module/decode/recorded_calls.h"
#include "platform/heap_control.h"
#include "support/heap_guard.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace decode_test;

TEST(DecodeHeaderValueTest, WorkingBufferIsTextLengthPlusOneAndFreedAfterWord) {
    // While a word's characters go out, the one block the decoder holds is
    // its working buffer: the encoded text's length + 1. Rejected words and
    // plain bytes hold none.
    DecodeHost host;
    xmbox_test::HeapLeakGuard guard;
    std::vector<std::vector<size_t>> heldPerCall;
    host.recorder().OnCall(
        [&](const xmbox_test::RoutineCall &) { heldPerCall.push_back(guard.Added()); });
    const std::string value = "=?a?Q?abc?= =?a?B?QUJDREVG?=!=?a?X?b?=";
    std::vector<uint8_t> block(value.begin(), value.end());
    HeapResetCounters();
    DecodeHeaderValue(host.instance(), block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(HeapCallCount(), 2u);
    EXPECT_TRUE(guard.Check());

    // The blank between the two words is not sent.
    Calls expected = Select(CHARSET_DEFAULT) + Text("abc") + Select(CHARSET_DEFAULT) +
                     Text("ABCDEF!=?a?X?b?=");
    EXPECT_EQ(host.Trace(), expected);
    ASSERT_EQ(heldPerCall.size(), expected.size());
    for (size_t i = 0; i < heldPerCall.size(); ++i) {
        std::vector<size_t> held;
        if (i < 4)
            held = {4};  // "abc" + 1
        else if (i < 11)
            held = {9};  // "QUJDREVG" + 1
        EXPECT_EQ(heldPerCall[i], held) << "call " << i << ": " << expected[i];
    }
}

// Passes N = 0, 1, 2, ... fail the Nth allocation, until a pass in which
// no fault fires. A failing word ends the value at once: the host sees what
// came before it and nothing of it or after it, and nothing is left over.
// The blank before the second word goes out with neither: it lies between
// two words.
TEST(DecodeHeaderValueTest, AllocationFailureEndsValueSilently) {
    const std::string value = "x=?iso-8859-1?Q?a?= =?utf-8?Q?b?=y";
    const std::vector<Calls> expected = {
        Text("x"),
        Text("x") + Select(kLatin1) + Text("a"),
        Text("x") + Select(kLatin1) + Text("a") + Select(CHARSET_DEFAULT) + Text("by"),
    };
    DecodeHost host;
    std::vector<uint8_t> block(value.begin(), value.end());
    uint32_t passes = xmbox_test::RunHeapFaultLoop(1, [&](uint32_t delay) {
        host.recorder().Clear();
        DecodeHeaderValue(host.instance(), block.data(), static_cast<uint32_t>(block.size()));
        ASSERT_LT(delay, expected.size());
        bool faulted = HeapFaultsInjected() > 0;
        EXPECT_EQ(faulted, delay < expected.size() - 1) << "pass " << delay;
        EXPECT_EQ(host.Trace(), expected[delay]) << "pass " << delay;
    });
    EXPECT_EQ(passes, expected.size());
}

TEST(DecodeHeaderValueTest, PersistentAllocationFailureSendsOnlyPlainPrefix) {
    DecodeHost host;
    const std::string value = "ab=?x?Q?c?=d=?x?Q?e?=";
    std::vector<uint8_t> block(value.begin(), value.end());
    xmbox_test::HeapLeakGuard guard;
    {
        xmbox_test::HeapFault fault(0, xmbox_test::kPersistentHeapFault);
        DecodeHeaderValue(host.instance(), block.data(), static_cast<uint32_t>(block.size()));
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_TRUE(guard.Check());
    EXPECT_EQ(host.Trace(), Text("ab"));
}

}  // namespace
