// The big adversarial mailboxes at their full sizes (half of it, then all
// of it): 500,000 header lines, a header folded 100,000 times, a sender
// word of 16 MiB, 100,000 encoded words, a million tiny messages. Each
// shows its outcome, and its work grows no faster than its size.
#include "module/robustness/linear_work.h"

#include <gtest/gtest.h>

namespace robustness {
namespace {

class LinearWorkLarge : public ::testing::TestWithParam<Adversary> {};

TEST_P(LinearWorkLarge, AtFullSize) { CheckAdversary(GetParam(), GetParam().fullN / 2); }

INSTANTIATE_TEST_SUITE_P(Adversaries, LinearWorkLarge, ::testing::ValuesIn(Adversaries()),
                         [](const ::testing::TestParamInfo<Adversary> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace robustness
