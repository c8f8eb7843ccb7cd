// What the command is given: inputs that are no mailbox, compressed
// mailboxes, several mailboxes of which some fail, names that would
// reach the terminal raw, and where standard input is spooled.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(Inputs, WhatIsNoMailboxIsRefusedInOneLine) {
    std::string dir = FreshDirectory("inputs-not-mailbox");
    const std::pair<std::string, std::string> cases[] = {
        {"Return-Path: <alice@example.org>\nFrom: Alice\n\nbody\n",
         "\"Return-Path: <alice@example.org>\""},
        {"\x1B]0;owned\x07\n", "\"\\x1b]0;owned\\x07\""},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "\"\\x89PNG\""},
    };
    for (const auto &[bytes, begins] : cases) {
        std::string path = dir + "/input";
        WriteFile(path, bytes);
        std::string expected =
            "xmbox: " + path +
            ": is not a mailbox: its first line should begin with \"From \", "
            "and it begins with " +
            begins + "\n";
        for (const char *command : {"list", "split"}) {
            std::vector<std::string> args{command, path};
            if (std::string(command) == "split") args.push_back(dir + "/out");
            Outcome o = RunXmbox(args);
            EXPECT_EQ(o.exitCode, 3) << begins;
            EXPECT_EQ(o.err, expected);
            EXPECT_EQ(o.out, "");
        }
        RunOptions piped;
        piped.input = bytes;
        Outcome o = RunXmbox({"list", "-"}, piped);
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_EQ(o.err.substr(0, 29), "xmbox: standard input: is not");
        // trace shows the module's reading of any bytes.
        EXPECT_EQ(RunXmbox({"trace", path}).exitCode, 0);
    }
    EXPECT_FALSE(fs::exists(dir + "/out/000001.eml"));
}

TEST(Inputs, AMarkAndEmptyLinesBeforeTheFirstLineArePassedOver) {
    std::string dir = FreshDirectory("inputs-mark");
    std::string mailbox = BasicFixture().Mailbox();
    std::string prefix = "\xEF\xBB\xBF\r\n\n";
    WriteFile(dir + "/marked.mbox", prefix + mailbox);
    Outcome o = RunXmbox({"list", "--format", "json", dir + "/marked.mbox"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> rows = Lines(o.out);
    ASSERT_EQ(rows.size(), 3u);
    // Offsets stay the file's.
    std::string start = "\"start\":" + std::to_string(BasicFixture().Start(0) + prefix.size());
    EXPECT_NE(rows[0].find(start), std::string::npos) << rows[0];
    Outcome shown = RunXmbox({"show", dir + "/marked.mbox", "1"});
    EXPECT_EQ(shown.out, BasicFixture().messages[0].extracted);
}

// gzip by file and by pipe (the formats' libraries are the library's
// tests' to try; this build's mingw has gzip alone).
TEST(Inputs, AGzippedMailboxListsAsTheMailbox) {
    std::string gz = SourcePath("tests/reader/data/plain.mbox.gz");
    std::string plain = std::string(XMBOX_TEST_DATA_DIR) + "/plain.mbox";
    Outcome expected = RunXmbox({"list", "--format", "json", plain});
    Outcome listed = RunXmbox({"list", "--format", "json", gz});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // JSON Lines: every line a row of the same keys, none of another
    // shape (xmbox info says that the offsets are of the decompressed
    // bytes).
    EXPECT_EQ(listed.out, expected.out);
    for (const std::string &line : Lines(listed.out))
        EXPECT_EQ(line.rfind("{\"n\":", 0), 0u) << line;
    RunOptions piped;
    piped.input = ReadFile(gz);
    Outcome fromPipe = RunXmbox({"list", "--format", "json", "-"}, piped);
    EXPECT_EQ(fromPipe.out, expected.out);
    EXPECT_EQ(RunXmbox({"list", "--format", "tsv", gz}).out,
              RunXmbox({"list", "--format", "tsv", plain}).out);
    EXPECT_EQ(RunXmbox({"show", gz, "1"}).out, RunXmbox({"show", plain, "1"}).out);
}

// As grep and cat do: each failure in one line, the others listed, the
// first failure's code at the end.
TEST(Inputs, SeveralMailboxesGoOnPastOneThatFails) {
    std::string dir = FreshDirectory("inputs-several");
    WriteFile(dir + "/a.mbox", BasicFixture().Mailbox());
    WriteFile(dir + "/c.mbox", ContentLengthFixture().Mailbox());
    WriteFile(dir + "/note.eml", "Subject: no\n\n");
    Outcome o = RunXmbox({"list", "--format", "tsv", dir + "/a.mbox", dir + "/missing.mbox",
                          dir + "/note.eml", dir + "/c.mbox"});
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err, "xmbox: " + dir +
                         "/missing.mbox: No such file or directory\nxmbox: " + dir +
                         "/note.eml: is not a mailbox: its first line should begin with "
                         "\"From \", and it begins with \"Subject: no\"\n");
    std::vector<std::string> rows = Lines(o.out);
    ASSERT_EQ(rows.size(), 1u + 3u + 2u);
    EXPECT_EQ(rows[3].rfind(dir + "/a.mbox\t3\t", 0), 0u) << rows[3];
    EXPECT_EQ(rows[4].rfind(dir + "/c.mbox\t1\t", 0), 0u) << rows[4];
}

// A file name of a bad byte, escapes and a line end: every place that
// shows it shows it as a field, one row one line.
TEST(Inputs, NamesNeverReachTheTerminalRaw) {
    std::string dir = FreshDirectory("inputs-names");
    std::string name = dir + "/x\xFF\x1B]0;owned\x07\n\x1B[2J.mbox";
    WriteFile(name, BasicFixture().Mailbox());
    std::string shown = dir + "/x\uFFFD\uFFFD]0;owned\uFFFD\uFFFD\uFFFD[2J.mbox";
    for (const char *format : {"text", "tsv", "csv"}) {
        Outcome o = RunXmbox({"list", "--format", format, name, name});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out.find('\x1B'), std::string::npos) << format;
        EXPECT_NE(o.out.find(shown), std::string::npos) << format;
        EXPECT_EQ(Lines(o.out).size(), std::string(format) == "text" ? 9u : 7u) << format;
    }
    RunOptions terminal;
    terminal.stderrTerminal = true;
    Outcome bar = RunXmbox({"split", name, dir + "/out"}, terminal);
    EXPECT_EQ(bar.exitCode, 0);
    EXPECT_EQ(bar.err.find("\x1B]"), std::string::npos) << bar.err;
    EXPECT_EQ(bar.err.find("\x1B[2J"), std::string::npos) << bar.err;
    Outcome missing = RunXmbox({"show", name + ".gone", "1"});
    EXPECT_EQ(missing.err, "xmbox: " + shown + ".gone: No such file or directory\n");
}

TEST(Inputs, StandardInputIsSpooledIntoTmpdir) {
    RunOptions run;
    run.input = BasicFixture().Mailbox();
    run.inputPipe = true;
    std::string missing = FreshDirectory("inputs-tmpdir") + "/missing";
    run.environment = {{"TMPDIR", missing}};
    Outcome o = RunXmbox({"list", "-"}, run);
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err, "xmbox: standard input: cannot create a temporary file in " + missing +
                         " (the folder TMPDIR names) to hold it: No such file or directory\n");
    run.environment = {{"TMPDIR", FreshDirectory("inputs-tmpdir")}};
    EXPECT_EQ(RunXmbox({"list", "-"}, run).exitCode, 0);
}

// The spool's limit: what passes it is refused (exit 3) with the folder
// and the limit named; sizes take K, M, G and T.
TEST(Inputs, MaxSpoolBoundsWhatStandardInputTakes) {
    std::string dir = FreshDirectory("inputs-max-spool");
    RunOptions run;
    run.input = BasicFixture().Mailbox();
    run.inputPipe = true;
    run.environment = {{"TMPDIR", dir}};
    ASSERT_GT(run.input.size(), 100u);
    Outcome over = RunXmbox({"--max-spool", "100", "list", "-"}, run);
    EXPECT_EQ(over.exitCode, 3);
    EXPECT_EQ(over.err, "xmbox: standard input: cannot hold it in a temporary file in " + dir +
                            " (the folder TMPDIR names): it takes more than the 100 bytes a "
                            "spool may take\n");
    EXPECT_EQ(over.out, "");
    Outcome fits = RunXmbox({"--max-spool", "1M", "list", "-"}, run);
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(Lines(fits.out).size(), BasicFixture().messages.size());
    // A compressed mailbox is held decompressed: its plain size counts.
    std::string gz = SourcePath("tests/reader/data/plain.mbox.gz");
    RunOptions inTmpdir;
    inTmpdir.environment = run.environment;
    Outcome compressed = RunXmbox({"--max-spool", "150", "list", gz}, inTmpdir);
    EXPECT_EQ(compressed.exitCode, 3);
    EXPECT_EQ(compressed.err,
              "xmbox: " + gz + ": cannot hold it in a temporary file in " + dir +
                  " (the folder TMPDIR names): it takes more than the 150 bytes "
                  "a spool may take\n");
    for (const char *bad : {"0", "12X", "K", "1.5G", "20000000000T"}) {
        Outcome o = RunXmbox({"--max-spool", bad, "list", "-"}, run);
        EXPECT_EQ(o.exitCode, 2) << bad;
        EXPECT_EQ(o.err, std::string("xmbox: --max-spool: '") + bad +
                             "' is no size: give bytes, or a number with K, M, G or T\n");
    }
    EXPECT_TRUE(ListDirectory(dir).empty());
}

// A spool that cannot be written names the folder and the cause (here a
// file-size limit; a full disk alike).
TEST(Inputs, AFullSpoolNamesTheFolderAndTheCause) {
    std::string dir = FreshDirectory("inputs-full");
    RunOptions run;
    while (run.input.size() < 4000) run.input += BasicFixture().Mailbox();
    run.inputPipe = true;
    run.fileSizeLimit = 1000;  // standard error is a file too
    run.environment = {{"TMPDIR", dir}};
    Outcome o = RunXmbox({"list", "-"}, run);
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err, "xmbox: standard input: cannot hold it in a temporary file in " + dir +
                         " (the folder TMPDIR names): File too large\n");
}

// Ctrl-C stops the spooling of standard input as it stops any reading:
// the command ends (130) without reading the rest of its input.
TEST(Inputs, AnInterruptStopsTheSpoolingOfStandardInput) {
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += BasicFixture().Mailbox();
    const size_t chunks = 64;
    size_t written = 0;
    RunOptions run;
    run.environment = {{"TMPDIR", FreshDirectory("inputs-interrupt")}};
    run.feedInput = [&](int fd, int pid) {
        for (size_t i = 0; i < chunks; ++i) {
            // The first chunk taken (the pipe holds far less): the command
            // is spooling, its handlers long installed.
            if (i == 1) kill(pid, SIGINT);
            for (size_t at = 0; at < chunk.size();) {
                ssize_t n = write(fd, chunk.data() + at, chunk.size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return;  // EPIPE: the command has ended
                at += static_cast<size_t>(n);
            }
            written += chunk.size();
        }
    };
    Outcome o = RunXmbox({"list", "-"}, run);
    EXPECT_EQ(o.exitCode, 130);
    EXPECT_EQ(o.err, "xmbox: interrupted\n");
    EXPECT_EQ(o.out, "");
    EXPECT_LT(written, chunks * chunk.size() / 4) << "the spooling went on after the interrupt";
}

// The bar shows the bytes spooled while standard input is copied.
TEST(Inputs, TheBarShowsTheBytesSpooled) {
    RunOptions run;
    run.input = BasicFixture().Mailbox();
    run.inputPipe = true;
    run.stderrTerminal = true;
    run.environment = {{"TMPDIR", FreshDirectory("inputs-bar")}};
    Outcome o = RunXmbox({"list", "-"}, run);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(
        o.err.find("standard input  " + std::to_string(run.input.size()) + " bytes spooled"),
        std::string::npos)
        << o.err;
}

// (head -c N; xmbox list -) < file: standard input is read from where it
// stands, as cat reads it, and offsets count from there.
TEST(Inputs, StandardInputIsReadFromItsPosition) {
    std::string dir = FreshDirectory("inputs-position");
    std::string mailbox = BasicFixture().Mailbox();
    uint64_t second = BasicFixture().End(0);
    WriteFile(dir + "/rest.mbox", mailbox.substr(second));
    Outcome expected = RunXmbox({"list", "--format", "json", dir + "/rest.mbox"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    RunOptions run;
    run.input = mailbox;
    run.inputOffset = static_cast<long>(second);
    Outcome o = RunXmbox({"list", "--format", "json", "-"}, run);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, expected.out);
    EXPECT_EQ(Lines(o.out).size(), BasicFixture().messages.size() - 1);
    EXPECT_EQ(RunXmbox({"show", "-", "1"}, run).out, BasicFixture().messages[1].extracted);
}

// bzip2 is read as gzip is; a build without it names the format.
TEST(Inputs, ABzip2MailboxListsAsTheMailbox) {
    std::string bz2 = SourcePath("tests/reader/data/plain.mbox.bz2");
    std::string plain = std::string(XMBOX_TEST_DATA_DIR) + "/plain.mbox";
    Outcome listed = RunXmbox({"list", "--format", "json", bz2});
#if defined(XMBOX_HAVE_BZIP2)
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, RunXmbox({"list", "--format", "json", plain}).out);
#else
    EXPECT_EQ(listed.exitCode, 3);
    EXPECT_EQ(listed.err, "xmbox: " + bz2 +
                              ": is bzip2-compressed, and this build of xmbox reads no bzip2 "
                              "(decompress it first)\n");
#endif
}

}  // namespace
}  // namespace xmbox_test
