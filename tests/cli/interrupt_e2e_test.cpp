// The first SIGINT or SIGTERM ends any wait promptly: the open of a FIFO
// that no one reads or no one writes, a read of standard input from a writer gone quiet, a
// write into a pipe that no one empties. The command ends with 130 (143
// for SIGTERM) and "interrupted", and leaves nothing under a final name.
// Each case is signalled once the command sleeps in its wait; a command
// that has not ended a minute later has failed.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

constexpr int kWatchdogSeconds = 60;

struct Case {
    std::string name;
    int signal;
    int exitCode;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Interrupted : public ::testing::TestWithParam<Case> {};

TEST_P(Interrupted, OpeningAFifoThatNoOneReads) {
    std::string dir = FreshDirectory("interrupt-fifo");
    WriteFile(dir + "/basic.mbox", BasicFixture().Mailbox());
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Running command({"extract", dir + "/basic.mbox", "--range", "0", "10", "-o", fifo});
    ASSERT_TRUE(command.WaitUntilWaiting(kWatchdogSeconds));
    command.Signal(GetParam().signal);
    Outcome o = command.Finish(kWatchdogSeconds);
    EXPECT_EQ(o.exitCode, GetParam().exitCode);
    EXPECT_EQ(o.err, "xmbox: interrupted\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(ListDirectory(dir), (std::vector<std::string>{"basic.mbox", "fifo"}));
}

TEST_P(Interrupted, ReadingAFifoThatNoOneWrites) {
    std::string dir = FreshDirectory("interrupt-fifo-in");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Running command({"list", fifo});
    ASSERT_TRUE(command.WaitUntilWaiting(kWatchdogSeconds));
    command.Signal(GetParam().signal);
    Outcome o = command.Finish(kWatchdogSeconds);
    EXPECT_EQ(o.exitCode, GetParam().exitCode);
    EXPECT_EQ(o.err, "xmbox: interrupted\n");
    EXPECT_EQ(o.out, "");
}

TEST_P(Interrupted, ReadingStandardInputThatStaysOpen) {
    Running command({"list", "-"});
    std::string first = "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: s\n";
    ASSERT_EQ(write(command.input(), first.data(), first.size()),
              static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(command.WaitUntilWaiting(kWatchdogSeconds));
    command.Signal(GetParam().signal);
    Outcome o = command.Finish(kWatchdogSeconds);
    EXPECT_EQ(o.exitCode, GetParam().exitCode);
    EXPECT_EQ(o.err, "xmbox: interrupted\n");
    EXPECT_EQ(o.out, "");
}

// A message, a range and rows, each more than any pipe holds, into a
// pipe no one reads.
TEST_P(Interrupted, WritingIntoAPipeThatNoOneEmpties) {
    std::string dir = FreshDirectory("interrupt-pipe");
    std::string box = "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: big\n\n";
    for (int line = 0; line < 40000; ++line) box += std::string(70, 'x') + "\n";
    WriteFile(dir + "/big.mbox", box);
    std::string many;
    for (int n = 0; n < 20000; ++n)
        many +=
            "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::string(60, 's') +
            "\n\n";
    WriteFile(dir + "/many.mbox", many);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", dir + "/big.mbox", "1"},
          std::vector<std::string>{"extract", dir + "/big.mbox", "--range", "0",
                                   std::to_string(box.size()), "-o", "-"},
          std::vector<std::string>{"list", dir + "/many.mbox"},
          std::vector<std::string>{"--jobs", "2", "--chunk-bytes", "4096", "list",
                                   dir + "/many.mbox"}}) {
        Running command(args);
        ASSERT_TRUE(command.WaitUntilWaiting(kWatchdogSeconds)) << args[0];
        command.Signal(GetParam().signal);
        Outcome o = command.Finish(kWatchdogSeconds);
        EXPECT_EQ(o.exitCode, GetParam().exitCode) << args[0];
        EXPECT_EQ(o.err, "xmbox: interrupted\n") << args[0];
    }
}

// A split of standard input: nothing is named, the directory is not
// even made.
TEST_P(Interrupted, ASplitOfStandardInputLeavesNothing) {
    std::string dir = FreshDirectory("interrupt-split");
    Running command({"split", "-", dir + "/out"});
    std::string first = BasicFixture().Mailbox();
    ASSERT_EQ(write(command.input(), first.data(), first.size()),
              static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(command.WaitUntilWaiting(kWatchdogSeconds));
    command.Signal(GetParam().signal);
    Outcome o = command.Finish(kWatchdogSeconds);
    EXPECT_EQ(o.exitCode, GetParam().exitCode);
    EXPECT_EQ(o.err, "xmbox: interrupted\n");
    EXPECT_TRUE(ListDirectory(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Case{"sigint", SIGINT, 130},
                                           Case{"sigterm", SIGTERM, 143},
                                           Case{"sighup", SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace xmbox_test
