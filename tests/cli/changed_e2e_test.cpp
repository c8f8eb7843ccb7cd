// A mailbox that shrinks while list reads it: the rows before the cut are
// listed, and the command says "the mailbox changed while it was being
// read" and exits 3, as the copies do, rather than end with a partial
// list and 0. The command is held in its writing (its standard output a
// pipe the test does not read) while it has read well short of the cut;
// the mailbox is cut; then its rows are read.
#include "run_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace xmbox_test {
namespace {

std::string Message(int n) {
    return "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: message " +
           std::to_string(n) + " " + std::string(100, 's') + "\n\nbody\n\n";
}

// Waits until the pipe that fd reads is full: its writer is held.
bool Full(int fd, int seconds) {
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= capacity) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

class ShrinkingMailbox : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ShrinkingMailbox, ListSaysItChangedAndExits3) {
    std::string dir = FreshDirectory("changed-list");
    std::string path = dir + "/box.mbox";
    const int kMessages = 20000;
    std::string box;
    for (int n = 1; n <= kMessages; ++n) box += Message(n);
    WriteFile(path, box);
    // Three quarters of the way in, in the middle of a message: the
    // command holds at most a few hundred KiB of rows when it is cut.
    uint64_t cut = box.find(Message(kMessages * 3 / 4)) + 50;

    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"--buffer-kib", "1", "list", "--format", "tsv", path});
    Running command(args);
    ASSERT_TRUE(Full(command.output(), 60));
    std::filesystem::resize_file(path, cut);
    std::string rows = ReadToEnd(command.output());
    Outcome o = command.Finish(60);
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err, "xmbox: " + path + ": the mailbox changed while it was being read\n");
    // Every row listed is a whole message before the cut, in order.
    std::istringstream in(rows);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "n\tdate\tfrom\tsubject");
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // No Date or From header: the envelope line's sender and date.
        EXPECT_EQ(line, std::to_string(n) +
                            "\tMon Jan  1 00:00:00 2024\ta@example.org\tmessage " +
                            std::to_string(n) + " " + std::string(100, 's'));
    }
    EXPECT_GT(n, 0);
    EXPECT_LT(n, kMessages * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Readings, ShrinkingMailbox,
                         ::testing::Values(std::vector<std::string>{"--jobs", "1"},
                                           std::vector<std::string>{"--jobs", "2",
                                                                    "--chunk-bytes", "65536"}));

}  // namespace
}  // namespace xmbox_test
