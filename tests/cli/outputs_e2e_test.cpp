// Where the command writes: standard output, devices, FIFOs, links and
// directories as outputs; split's numbering and resuming; what a killed
// split leaves; and the progress bar's line on a way out by signal.
#include "fixtures.h"
#include "run_command.h"
#include "support/null_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

// The mailbox is the only file this puts in the directory, so a test can list the directory
// afterwards and see whatever else a command left there.
std::string Mailbox(const std::string &dir) {
    WriteFile(dir + "/basic.mbox", BasicFixture().Mailbox());
    return dir + "/basic.mbox";
}

TEST(Outputs, DashIsStandardOutput) {
    std::string dir = FreshDirectory("outputs-dash");
    std::string mailbox = Mailbox(dir);
    const Fixture f = BasicFixture();
    // The fixture counts messages from 0 and the command from 1: the range of index 1 and message
    // 2 below are the same message, so both must print the same bytes.
    Outcome range = RunXmbox({"extract", mailbox, "--range", std::to_string(f.Start(1)),
                              std::to_string(f.End(1)), "-o", "-"});
    EXPECT_EQ(range.exitCode, 0) << range.err;
    EXPECT_EQ(range.out, f.messages[1].extracted);
    Outcome one = RunXmbox({"extract", mailbox, "2", "-o", "-"});
    EXPECT_EQ(one.out, f.messages[1].extracted);
    Outcome two = RunXmbox({"extract", mailbox, "1", "2", "-o", "-"});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_EQ(two.err,
              "xmbox: extract: -o - writes one message or a range to standard output, and 2 "
              "are chosen; give a directory, or --mbox\n");
    // A command that took the dash for a file name would have left a file in a directory, but this
    // listing alone would only show one made beside the mailbox.
    EXPECT_EQ(ListDirectory(dir), std::vector<std::string>{"basic.mbox"});
}

TEST(Outputs, ADeviceIsWrittenInPlaceForceOrNot) {
    std::string dir = FreshDirectory("outputs-device");
    std::string mailbox = Mailbox(dir);
    std::string why;
    std::string device = NullDevice(dir, &why);
    if (device.empty()) GTEST_SKIP() << why;
    // An existing regular file needs --force, or the command ends with 5; a device must be
    // accepted both without the option and with it.
    for (const std::vector<std::string> &tail :
         {std::vector<std::string>{}, std::vector<std::string>{"-f"}}) {
        std::vector<std::string> args{"extract", mailbox, "--range", "0", "300", "-o", device};
        args.insert(args.end(), tail.begin(), tail.end());
        Outcome o = RunXmbox(args);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        // Writing a temporary file and renaming it over the path would leave a regular file here,
        // so the type is checked after each run.
        struct stat st {};
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST(Outputs, AFifoIsWrittenAndStaysAFifo) {
    std::string dir = FreshDirectory("outputs-fifo");
    std::string mailbox = Mailbox(dir);
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
    // own while the command runs. Its loop ends when read gives 0, once the writer has closed.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<size_t>(n));
        close(fd);
    });
    Outcome f = RunXmbox({"extract", mailbox, "--range", "0", "100000", "-o", fifo, "-f"});
    // The thread appends to the string until it ends, so the string may be looked at only after
    // the join.
    reader.join();
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(read, RunXmbox({"extract", mailbox, "--range", "0", "100000", "-o", "-"}).out);
    EXPECT_FALSE(read.empty());
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(Outputs, ALinkIsFollowedAndADirectoryRefused) {
    std::string dir = FreshDirectory("outputs-link");
    std::string mailbox = Mailbox(dir);
    WriteFile(dir + "/mine.eml", "mine");
    // The link's target is relative and resolves against the link's own directory, so it names the
    // mine.eml written above.
    fs::create_symlink("mine.eml", dir + "/link.eml");
    Outcome refused =
        RunXmbox({"extract", mailbox, "--range", "0", "10", "-o", dir + "/link.eml"});
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_EQ(refused.err,
              "xmbox: " + dir + "/link.eml: already exists (--force replaces it)\n");
    Outcome forced =
        RunXmbox({"extract", mailbox, "2", "-o", dir + "/out"});  // a directory of files
    ASSERT_EQ(forced.exitCode, 0);
    // The first 47 bytes of the mailbox are its first separator line, which is what the link's
    // target must hold afterwards. The link itself has to survive, so the bytes must go through
    // it.
    Outcome replaced = RunXmbox(
        {"extract", mailbox, "--range", "0", "47", "-o", dir + "/link.eml", "--force"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.eml"));
    EXPECT_EQ(ReadFile(dir + "/mine.eml"), BasicFixture().messages[0].separator);
    // A directory is refused whether or not --force is given, and -q does not silence the error.
    for (const char *force : {"--force", "-q"}) {
        Outcome o =
            RunXmbox({"extract", mailbox, "--range", "0", "10", "-o", dir + "/out", force});
        EXPECT_EQ(o.exitCode, 5);
        EXPECT_EQ(o.err, "xmbox: " + dir + "/out: is a directory\n");
    }
}

TEST(Outputs, SplitNumbersAsAskedAndResumes) {
    std::string dir = FreshDirectory("outputs-split");
    std::string mailbox = Mailbox(dir);
    const Fixture f = BasicFixture();
    // The digits are a least width, not a limit: three messages from 99 give 99, 100 and 101. The
    // listing below is in text order, which puts 99 last.
    Outcome numbered =
        RunXmbox({"split", "--digits", "2", "--start", "99", mailbox, dir + "/n"});
    ASSERT_EQ(numbered.exitCode, 0) << numbered.err;
    EXPECT_EQ(ListDirectory(dir + "/n"),
              (std::vector<std::string>{"100.eml", "101.eml", "99.eml"}));
    EXPECT_EQ(ReadFile(dir + "/n/100.eml"), f.messages[1].extracted);

    // A split stopped after its first file, and a crash that left the
    // second short under its name: the rerun keeps the first (it has its
    // message's size), writes the second again and the rest.
    fs::create_directories(dir + "/r");
    // Filler of the right size but the wrong content: if the rerun wrote this file again, the
    // comparison below would see the real message instead.
    std::string kept(f.messages[0].extracted.size(), '#');
    WriteFile(dir + "/r/000001.eml", kept);
    WriteFile(dir + "/r/000002.eml", f.messages[1].extracted.substr(0, 10));
    Outcome resumed = RunXmbox({"split", "--skip-existing", mailbox, dir + "/r"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(ReadFile(dir + "/r/000001.eml"), kept);
    EXPECT_EQ(ReadFile(dir + "/r/000002.eml"), f.messages[1].extracted);
    EXPECT_EQ(ReadFile(dir + "/r/000003.eml"), f.messages[2].extracted);

    Outcome both = RunXmbox({"split", "--skip-existing", "-f", mailbox, dir + "/r"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.err, "xmbox: replacing files and keeping them do not go together\n");
}

// A big mailbox, split with --force over files that are there, killed
// in the middle: every file is an old one or a whole new one, at most one
// temporary file is left for each thread that copies (one with --jobs 1),
// and the next run removes them.
class KilledSplit : public ::testing::TestWithParam<int> {};

TEST_P(KilledSplit, LeavesWholeFilesAndOneTemporaryAThreadAtMost) {
    const int jobs = GetParam();
    std::string dir = FreshDirectory("outputs-killed-" + std::to_string(jobs));
    std::string box;
    const int kMessages = 20000;
    // The text without its separator line, used both to build the mailbox and to check the split
    // files. The blank line at the end belongs to what split writes.
    auto message = [](int n) {
        return "Subject: message " + std::to_string(n) + "\n\n" + std::string(400, 'x') +
               "\n\n";
    };
    for (int n = 1; n <= kMessages; ++n)
        box += "From a@example.org Mon Jan  1 00:00:00 2024\n" + message(n);
    WriteFile(dir + "/big.mbox", box);
    std::string out = dir + "/out";
    fs::create_directories(out);
    // No message starts with this text, so a file cut short by the kill matches neither the old
    // content nor the new.
    for (int n = 1; n <= kMessages; ++n) WriteFile(out + "/" + MessageFile(n), "old");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(CommandPath().c_str(), "xmbox", "--jobs", std::to_string(jobs).c_str(), "split",
              "--force", (dir + "/big.mbox").c_str(), out.c_str(),
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit ends the child at once, without running the exit
        // handlers and flushing the buffers it copied from the test process.
        _exit(127);
    }
    // Once the split has replaced some files.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // File 50 of 20000 is early, which leaves the kill much of the run to land in. The deadline
    // keeps a split that replaces nothing from hanging the test; the count of replaced files then
    // fails instead.
    while (ReadFile(out + "/" + MessageFile(50)) == "old" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // SIGKILL cannot be caught, so the command gets no chance to tidy up. Waiting for the process
    // makes sure that nothing is still being written when the directory is listed.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    int parts = 0, replaced = 0;
    for (const std::string &name : ListDirectory(out)) {
        if (name.rfind(".xmbox-part.", 0) == 0) {
            ++parts;
            continue;
        }
        // The first six characters of a name are its message number: 000050.eml gives 50, whose
        // text is then built again for comparison.
        int n = std::stoi(name.substr(0, 6));
        std::string text = ReadFile(out + "/" + name);
        if (text != "old") {
            ++replaced;
            EXPECT_TRUE(text == message(n)) << name;
        }
    }
    EXPECT_LE(parts, jobs);
    EXPECT_GT(replaced, 0);

    Outcome again = RunXmbox({"split", "--force", dir + "/big.mbox", out});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The exact count shows that no temporary file is left. Such a name starts with a dot, which
    // sorts before the digits, so a leftover would also show up at the front.
    std::vector<std::string> names = ListDirectory(out);
    EXPECT_EQ(names.size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(names.front(), MessageFile(1));
}

INSTANTIATE_TEST_SUITE_P(Jobs, KilledSplit, ::testing::Values(1, 4));

// A broken pipe ends the command as ever, and the bar's line is cleared
// before: nothing stays on the terminal.
TEST(Outputs, TheBarIsClearedWhenABrokenPipeEndsTheCommand) {
    std::string dir = FreshDirectory("outputs-pipe");
    std::string box;
    for (int n = 1; n <= 4000; ++n) {
        box +=
            "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::string(100, 's') +
            "\n\nbody\n\n";
    }
    WriteFile(dir + "/big.mbox", box);
    RunOptions run;
    run.stdoutGone = true;
    run.stderrTerminal = true;
    Outcome o = RunXmbox({"list", dir + "/big.mbox"}, run);
    // The shell's way of giving a death by signal: 128 plus 13 for SIGPIPE, 141.
    EXPECT_EQ(o.exitCode, 128 + SIGPIPE);
    // This has to stop the test: with an empty text, the size less 4 below would wrap round and
    // substr would throw.
    ASSERT_NE(o.err.find("%"), std::string::npos) << "no bar was drawn";
    // The last four bytes are a carriage return and the three-byte sequence that erases to the end
    // of the line.
    EXPECT_EQ(o.err.substr(o.err.size() - 4), "\r\x1b[K");
}

}  // namespace
}  // namespace xmbox_test
