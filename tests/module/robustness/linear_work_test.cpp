// The adversarial mailboxes at sizes every build runs quickly; the full
// sizes are in the optimised build's large tests.
#include "module/robustness/linear_work.h"
#include "platform/heap_control.h"  // counts the heap: not in the Windows suite

#include <gtest/gtest.h>

namespace robustness {
namespace {

class LinearWork : public ::testing::TestWithParam<Adversary> {};

TEST_P(LinearWork, TwiceTheInputTwiceTheWork) { CheckAdversary(GetParam(), GetParam().smallN); }

INSTANTIATE_TEST_SUITE_P(Adversaries, LinearWork, ::testing::ValuesIn(Adversaries()),
                         [](const ::testing::TestParamInfo<Adversary> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace robustness
