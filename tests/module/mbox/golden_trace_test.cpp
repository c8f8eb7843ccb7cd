// Whole reads of the fixture mailboxes against their expected traces, and
// the same traces wherever the input's refills fall.
#include "module/mbox/fixture_mailboxes.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace xmbox_test {
namespace {

class GoldenTraceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTraceTest, WholeReadMatchesTheExpectedTrace) {
    const std::string &name = GetParam();
    EXPECT_TRUE(TraceMatches(FixtureTrace(name), TraceOfWholeRead(FixtureMailbox(name))))
        << name << ".trace";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTraceTest, ::testing::ValuesIn(FixtureNames()),
                         [](const auto &info) { return info.param; });

// Buffers of 1, 2 and 64 KiB, and hosts that deliver 1, 2, 3 or 7 bytes a
// read, put every line end, fold and keyword of the fixtures across a
// refill somewhere; the trace must not notice.
const InputSetup kRefillSetups[] = {
    {1, 0}, {2, 0}, {64, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 7},
};

class RefillIndependenceTest
    : public ::testing::TestWithParam<std::tuple<std::string, InputSetup>> {};

TEST_P(RefillIndependenceTest, TraceIsTheSameWhereverRefillsFall) {
    const auto &[name, setup] = GetParam();
    EXPECT_TRUE(TraceMatches(FixtureTrace(name), TraceOfWholeRead(FixtureMailbox(name), setup)))
        << name << " with " << SetupName(setup);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RefillIndependenceTest,
                         ::testing::Combine(::testing::ValuesIn(FixtureNames()),
                                            ::testing::ValuesIn(kRefillSetups)),
                         [](const auto &info) {
                             return std::get<0>(info.param) + "_" +
                                    SetupName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace xmbox_test
