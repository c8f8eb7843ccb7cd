// Choosing messages with the command: message sets, the filters of list,
// count, extract and split, mbox output read back by the command and
// taken by git am, show --from-line, and Ctrl-C. The fixtures:
// tests/cli/data/select.mbox (its answers are worked out in
// tests/reader/select/filter_test.cpp) and git_series.mbox (two patches
// made by git format-patch, and two messages of discussion).
#include "run_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace xmbox_test {
namespace {

namespace fs = std::filesystem;

const std::string kSelect = XMBOX_SOURCE_DIR "/tests/cli/data/select.mbox";
const std::string kSeries = XMBOX_SOURCE_DIR "/tests/cli/data/git_series.mbox";

// Tests that choose by header, date or body skip themselves when the build lacks either part;
// those on message sets and mbox output alone run in both kinds of build.
bool FiltersBuilt() { return XMBOX_HEADERS_BUILT && XMBOX_PATTERNS_BUILT; }

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // The newline at the end opens no further line, so "7\n" is one line and an empty text none. A
    // CR before the newline stays in the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first list is taken by value and returned longer, so calls can be nested and the caller's
// lists stay as they were.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The numbers list --format json gives.
std::vector<uint64_t> Listed(const std::vector<std::string> &args) {
    Outcome o = RunXmbox(args);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has one to give.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    std::vector<uint64_t> numbers;
    for (const std::string &line : Lines(o.out))
        numbers.push_back(nlohmann::json::parse(line)["n"].get<uint64_t>());
    return numbers;
}

// ---------------------------------------------------------------- rows

struct RowCase {
    // Options as typed; the test puts them after the subcommand and before the mailbox.
    std::vector<std::string> filter;
    // In mailbox order, since the list is compared element by element.
    std::vector<uint64_t> chosen;
};

// Message 5 has no date: --since 2024-03-05 and --until 2024-03-04 share out the other six, and
// --undated finds just this one. A bound given as a month takes in the whole month, so message 6,
// of March 30 at 23:59:59, is within --until 2024-03. Filters of different kinds, and two --match,
// must hold together: laser and nozzle leave message 5. --invert gives the complement, 3, 4, 6 and
// 7 against the 1, 2 and 5 of the same pattern. Where a row differs from another by --ignore-case,
// the extra message is spelt in another case.
const RowCase kRows[] = {
    {{"--since", "2024-03-05"}, {3, 4, 6, 7}},
    {{"--until", "2024-03-04"}, {1, 2}},
    {{"--since", "2024-03", "--until", "2024-03"}, {1, 2, 3, 4, 6}},
    {{"--undated"}, {5}},
    {{"--match", "subject:\\[PATCH"}, {1, 2, 5}},
    {{"--match", "subject:^\\[PATCH"}, {1, 5}},
    {{"--match", "list-id:MAKERS", "--ignore-case"}, {1, 2, 6}},
    {{"--match", "subject:laser", "--match", "subject:nozzle"}, {5}},
    {{"--body", "Signed-off-by"}, {1, 5}},
    {{"--body", "signed-off-by", "--ignore-case"}, {1, 5, 7}},
    {{"--body", "^From the"}, {2, 3}},
    {{"--invert", "--match", "subject:\\[PATCH"}, {3, 4, 6, 7}},
    {{"--since", "2024-03-04", "--until", "2024-03-04", "--match", "subject:PATCH", "--body",
      "Signed"},
     {1}},
    {{"--messages", "2-4,$"}, {2, 3, 4, 7}},
    {{"--messages", "1-5", "--match", "subject:PATCH"}, {1, 2, 5}},
    {{"--messages", "6-"}, {6, 7}},
};

// The same rows at --jobs 1, by default, with tiny chunks, and in
// windows; list and count agree.
class Rows : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Rows, ListAndCountChooseTheSameMessages) {
    if (!FiltersBuilt()) GTEST_SKIP() << "this build has no header fields or patterns";
    for (const RowCase &c : kRows) {
        std::string label;
        for (const std::string &a : c.filter) label += a + " ";
        // The whole table runs within one test, so the trace is what tells which row failed.
        SCOPED_TRACE(label);
        // The parameter holds options of the command as a whole, which go before the subcommand;
        // the filter and the mailbox come after it.
        EXPECT_EQ(Listed(With(With(GetParam(), {"list", "--format", "json"}),
                              With(c.filter, {kSelect}))),
                  c.chosen);
        Outcome count = RunXmbox(With(With(GetParam(), {"count"}), With(c.filter, {kSelect})));
        EXPECT_EQ(count.exitCode, 0) << count.err;
        // For a single mailbox count prints the bare number, without the path and tab it puts
        // before the number for several.
        EXPECT_EQ(count.out, std::to_string(c.chosen.size()) + "\n");
    }
}

// Message 6 with its separator line takes 234 bytes, so chunks of 48 bytes cut through it several
// times. The mailbox is longer than 1488 bytes, so a window of 600 never holds it whole. The
// answers must not depend on where those cuts fall.
INSTANTIATE_TEST_SUITE_P(
    Ways, Rows,
    ::testing::Values(std::vector<std::string>{"--jobs", "1"}, std::vector<std::string>{},
                      std::vector<std::string>{"--jobs", "4", "--chunk-bytes", "48"},
                      std::vector<std::string>{"--jobs", "1", "--window-bytes", "600"}));

TEST(Count, CountsEveryMailboxAndNamesEach) {
    Outcome all = RunXmbox({"count", kSelect});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "7\n");
    // The set is applied to each mailbox on its own: "2-" leaves 6 of the 7 messages in the first
    // and 3 of the 4 in the second.
    Outcome two = RunXmbox({"count", "--messages", "2-", kSelect, kSeries});
    EXPECT_EQ(two.exitCode, 0) << two.err;
    EXPECT_EQ(two.out, kSelect + "\t6\n" + kSeries + "\t3\n");
    // A mailbox where the set is out of range is told; the others counted.
    Outcome some = RunXmbox({"count", "--messages", "5", kSelect, kSeries});
    // One failing mailbox decides the exit code, although the other has been counted and printed.
    EXPECT_EQ(some.exitCode, 6);
    EXPECT_EQ(some.out, kSelect + "\t1\n");
    EXPECT_EQ(some.err,
              "xmbox: " + kSeries + ": message 5 is out of range (it has 4 messages)\n");
}

// ------------------------------------------------------- message sets

struct SetCase {
    // Separate arguments, each of which may hold several parts joined by commas.
    std::vector<std::string> sets;
    // In ascending order, because the test compares them with a sorted listing; empty for a row
    // that fails.
    std::vector<std::string> files;  // written into the directory
    int exitCode = 0;
    // The text {box} stands for the path of the mailbox, which the test fills in.
    std::string err{};
};

// Order and repeats do not matter: "6", "2-3" and "3" give 2, 3 and 6 once each. A part that
// reaches past the last message is refused and not cut short, so 5-9 fails on a mailbox of 7, and
// so does 2 when 8 is asked for with it. Exit code 6 means a well-formed set that does not fit the
// mailbox; 2 means a part that cannot be read as one, and that error quotes the part and does not
// name the mailbox.
const SetCase kSets[] = {
    {{"3"}, {"000003.eml"}},
    {{"1-3"}, {"000001.eml", "000002.eml", "000003.eml"}},
    {{"6-"}, {"000006.eml", "000007.eml"}},
    {{"$"}, {"000007.eml"}},
    {{"1-2,5,$"}, {"000001.eml", "000002.eml", "000005.eml", "000007.eml"}},
    {{"6", "2-3", "3"}, {"000002.eml", "000003.eml", "000006.eml"}},
    {{"7-$"}, {"000007.eml"}},
    {{"2", "8"}, {}, 6, "xmbox: {box}: message 8 is out of range (it has 7 messages)\n"},
    {{"5-9"}, {}, 6, "xmbox: {box}: part 5-9 is out of range (it has 7 messages)\n"},
    {{"8-"}, {}, 6, "xmbox: {box}: part 8- is out of range (it has 7 messages)\n"},
    {{"0"}, {}, 6, "xmbox: {box}: message 0 is out of range (messages are numbered from 1)\n"},
    {{"4-2"},
     {},
     2,
     "xmbox: '4-2' is no part of a message set: it is backwards: its end comes before its "
     "start\n"},
    {{"1,x"},
     {},
     2,
     "xmbox: 'x' is no part of a message set: give N, N-M, N- or $ (the last message), "
     "joined by commas\n"},
};

class Sets : public ::testing::TestWithParam<SetCase> {};

TEST_P(Sets, ExtractWritesTheirMessagesOrNothing) {
    const SetCase &c = GetParam();
    std::string dir = FreshDirectory("select-sets");
    Outcome o = RunXmbox(With(With({"extract", kSelect}, c.sets), {"-o", dir + "/out"}));
    EXPECT_EQ(o.exitCode, c.exitCode);
    std::string err = c.err;
    // The first {box} is replaced and no other, which is enough as no row holds two.
    if (size_t at = err.find("{box}"); at != std::string::npos) err.replace(at, 5, kSelect);
    EXPECT_EQ(o.err, err);
    if (c.exitCode != 0) {
        // Not even the directory may be there: the set is checked against the mailbox before any
        // output is made.
        EXPECT_FALSE(fs::exists(dir + "/out"));
        return;
    }
    EXPECT_EQ(ListDirectory(dir + "/out"), c.files);
    for (const std::string &name : c.files) {
        // stoi stops at the dot and reads in base 10, leading zeros and all: "000003.eml" gives 3.
        // What show prints is the measure for the bytes of the file.
        Outcome shown = RunXmbox({"show", kSelect, std::to_string(std::stoi(name))});
        EXPECT_EQ(ReadFile(dir + "/out/" + name), shown.out) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Sets, ::testing::ValuesIn(kSets));

TEST(Sets, ShowTakesANumberOrTheLast) {
    Outcome last = RunXmbox({"show", kSelect, "$"});
    ASSERT_EQ(last.exitCode, 0) << last.err;
    EXPECT_EQ(last.out, RunXmbox({"show", kSelect, "7"}).out);
    std::string dir = FreshDirectory("select-show-empty");
    WriteFile(dir + "/empty.mbox", "");
    // In an empty mailbox $ has no message to stand for, so it counts as out of range (6) and not
    // as a mistake in the command line (2).
    Outcome none = RunXmbox({"show", dir + "/empty.mbox", "$"});
    EXPECT_EQ(none.exitCode, 6);
    EXPECT_EQ(none.err,
              "xmbox: " + dir + "/empty.mbox: message $ is out of range (it has 0 messages)\n");
    // show takes a single message, so a range that extract would accept is a usage error here.
    Outcome range = RunXmbox({"show", kSelect, "2-3"});
    EXPECT_EQ(range.exitCode, 2);
    EXPECT_EQ(range.err, "xmbox: '2-3' is not a message number\n");
}

TEST(Sets, ExtractToStandardOutputTakesOneMessageChosen) {
    if (!FiltersBuilt()) GTEST_SKIP() << "this build has no header fields or patterns";
    Outcome one = RunXmbox({"extract", kSelect, "--undated", "-o", "-"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, RunXmbox({"show", kSelect, "5"}).out);
    // Three messages match. The refusal must come before the first is written, which the check for
    // empty output below confirms.
    Outcome three = RunXmbox({"extract", kSelect, "--match", "subject:PATCH", "-o", "-"});
    EXPECT_EQ(three.exitCode, 2);
    EXPECT_EQ(three.err,
              "xmbox: extract: -o - writes one message or a range to standard output, and 3 "
              "are chosen; give a directory, or --mbox\n");
    EXPECT_EQ(three.out, "");
}

// Filters into a directory: the files of the messages chosen, under
// their own numbers; one that exists refuses them all before any is
// written.
TEST(Sets, ExtractAndSplitWriteTheChosenUnderTheirNumbers) {
    if (!FiltersBuilt()) GTEST_SKIP() << "this build has no header fields or patterns";
    std::string dir = FreshDirectory("select-dir");
    Outcome e = RunXmbox({"extract", kSelect, "--match", "list-id:Makers", "-o", dir + "/e"});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(ListDirectory(dir + "/e"),
              (std::vector<std::string>{"000001.eml", "000002.eml", "000006.eml"}));
    // The file in the way is the last of the three to be written, and the first two are removed. A
    // command that checked each name only as it came to it would leave 000001.eml and 000002.eml
    // behind.
    WriteFile(dir + "/e/000006.eml", "mine");
    fs::remove(dir + "/e/000001.eml");
    fs::remove(dir + "/e/000002.eml");
    Outcome again =
        RunXmbox({"extract", kSelect, "--match", "list-id:Makers", "-o", dir + "/e"});
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_EQ(again.err,
              "xmbox: " + dir + "/e/000006.eml: already exists (--force replaces it)\n");
    EXPECT_EQ(ListDirectory(dir + "/e"), (std::vector<std::string>{"000006.eml"}));
    Outcome forced =
        RunXmbox({"extract", "-f", kSelect, "--match", "list-id:Makers", "-o", dir + "/e"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    // The text "mine" is gone: with force the file holds the message itself.
    EXPECT_EQ(ReadFile(dir + "/e/000006.eml"), RunXmbox({"show", kSelect, "6"}).out);
    for (const char *jobs : {"1", "4"}) {
        std::string out = dir + "/s" + jobs;
        Outcome s = RunXmbox({"--jobs", jobs, "--chunk-bytes", "48", "split", "--since",
                              "2024-03-05", kSelect, out});
        ASSERT_EQ(s.exitCode, 0) << s.err;
        EXPECT_EQ(ListDirectory(out), (std::vector<std::string>{"000003.eml", "000004.eml",
                                                                "000006.eml", "000007.eml"}));
        // The second message chosen is still 000004.eml: files are numbered by place in the
        // mailbox, not by place in the choice.
        EXPECT_EQ(ReadFile(out + "/000004.eml"), RunXmbox({"show", kSelect, "4"}).out);
        Outcome m = RunXmbox({"--jobs", jobs, "--chunk-bytes", "48", "split", "--maildir",
                              "--messages", "2-3", kSelect, dir + "/m" + jobs});
        ASSERT_EQ(m.exitCode, 0) << m.err;
        // Both messages are expected in new/, so the count there is the whole of the set 2-3.
        EXPECT_EQ(ListDirectory(dir + "/m" + jobs + "/new").size(), 2u);
    }
}

// --------------------------------------------------------------- mbox

// Every message as one mbox, read back: the same rows and, shown, the
// same bytes, but for the empty line that message 4 lacked.
TEST(Mbox, ReadBackItGivesTheSameMessagesAndBytes) {
    std::string dir = FreshDirectory("select-mbox");
    for (const std::string &box :
         {kSelect, kSeries, std::string(XMBOX_SOURCE_DIR "/examples/sample.mbox")}) {
        SCOPED_TRACE(box);
        std::string out = dir + "/" + fs::path(box).filename().string();
        Outcome o = RunXmbox({"extract", "--mbox", box, "1-", "-o", out});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        Outcome before = RunXmbox({"list", "--format", "tsv", box});
        Outcome after = RunXmbox({"list", "--format", "tsv", out});
        EXPECT_EQ(after.out, before.out);
        // The first line of the tsv output names the columns and is no message.
        size_t n = Lines(before.out).size() - 1;
        for (size_t i = 1; i <= n; ++i) {
            std::string original = RunXmbox({"show", box, std::to_string(i)}).out;
            std::string again = RunXmbox({"show", out, std::to_string(i)}).out;
            // Message 4 ends without an empty line in the fixture. The mbox written gives it one,
            // so read back it is a newline longer.
            if (box == kSelect && i == 4) original += "\n";  // "Subject: Delivery report\n"
            EXPECT_EQ(again, original) << "message " << i;
        }
    }
    // Nothing but the files: no part file is left behind.
    EXPECT_EQ(ListDirectory(dir),
              (std::vector<std::string>{"git_series.mbox", "sample.mbox", "select.mbox"}));
    // The separator lines as read, and the quoting given back: the file
    // is select.mbox with message 3's bare "From the" line quoted and the
    // empty line message 4 lacked.
    std::string original = ReadFile(kSelect);
    // The expected file is built from the original by two insertions; replace with a length of 0
    // removes nothing. The second position is searched for after the first insertion, which has
    // moved the later text by one byte. "Subject: Delivery report\n" is 25 bytes long, so the
    // newline goes right behind it.
    std::string expected = original;
    expected.replace(expected.find("From the workshop"), 0, ">");
    expected.replace(expected.find("Subject: Delivery report\n") + 25, 0, "\n");
    EXPECT_EQ(ReadFile(dir + "/select.mbox"), expected);
    // An output that exists is refused without --force, replaced with it.
    Outcome refused = RunXmbox({"split", "--mbox", dir + "/select.mbox", kSeries});
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_EQ(refused.err,
              "xmbox: " + dir + "/select.mbox: already exists (--force replaces it)\n");
    Outcome forced = RunXmbox({"split", "-f", "--mbox", dir + "/select.mbox", kSeries});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // The same bytes as extract --mbox wrote for this mailbox above: split --mbox without a filter
    // and extract with "1-" agree.
    EXPECT_EQ(ReadFile(dir + "/select.mbox"), ReadFile(dir + "/git_series.mbox"));
}

TEST(Mbox, ToStandardOutputAndWithFilters) {
    if (!FiltersBuilt()) GTEST_SKIP() << "this build has no header fields or patterns";
    for (const char *jobs : {"1", "4"}) {
        // For extract, --mbox is a plain switch and -o names the output; for split, --mbox itself
        // takes the output, here "-". The day given to --since is included, so message 6 of March
        // 30 is chosen.
        Outcome o = RunXmbox({"--jobs", jobs, "--chunk-bytes", "48", "extract", "--mbox",
                              "--since", "2024-03-30", kSelect, "-o", "-"});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        std::string file = ReadFile(kSelect);
        // Messages 6 (CR LF lines) and 7, as they are in the file.
        EXPECT_EQ(o.out, file.substr(1254));
        Outcome split = RunXmbox(
            {"--jobs", jobs, "split", "--mbox", "-", "--match", "subject:^Re:", kSelect});
        ASSERT_EQ(split.exitCode, 0) << split.err;
        // The one message whose subject begins with "Re:" fills bytes 339 to 672, separator line
        // included, 334 bytes in all.
        EXPECT_EQ(split.out, file.substr(339, 673 - 339));
    }
}

TEST(Mbox, ShowFromLinePrintsTheSeparatorLineAsItWasRead) {
    Outcome o = RunXmbox({"show", "--from-line", kSelect, "6"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::string file = ReadFile(kSelect);
    // Message 6 begins at byte 1254 and message 7 at 1488, which makes 234 bytes. An offset here
    // has to be worked out anew when the fixture changes.
    EXPECT_EQ(o.out, file.substr(1254, 1488 - 1254));
    // The line is 49 characters and its CR LF, 51 bytes; the CR must come through as it was read.
    EXPECT_EQ(o.out.substr(0, 51), "From kenji@osaka.example Sat Mar 30 23:59:59 2024\r\n");
    Outcome first = RunXmbox({"show", "--from-line", kSeries, "1"});
    EXPECT_EQ(first.out.substr(0, first.out.find('\n') + 1),
              "From 223896df51a3cd39a0b3ee2f4e405a875eae6a92 Mon Sep 17 00:00:00 2001\n");
    // Past the separator line the output is just what show prints without --from-line.
    EXPECT_EQ(first.out.substr(first.out.find('\n') + 1), RunXmbox({"show", kSeries, "1"}).out);
    Outcome both = RunXmbox({"show", "--headers", "--from-line", kSelect, "1"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.err,
              "xmbox: show: --headers prints fields and --from-line bytes: give one\n");
}

// -------------------------------------------------------------- git am

int Shell(const std::string &command) {
    // A command killed by a signal, or one that could not be started, gives -1, which matches no
    // exit code. For a pipeline the shell reports the status of its last command.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellOutput(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    // Failure to start gives an empty text, and the exit status is not looked at; the comparison
    // with the expected text is what fails.
    if (p == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

// The patches of a list archive, chosen by their subject, as git am takes
// them from standard output.
TEST(GitAm, TakesTheSeriesChosenFromAnArchive) {
    if (!FiltersBuilt()) GTEST_SKIP() << "this build has no header fields or patterns";
    // A missing git fails the test instead of skipping it, so the check cannot drop out unnoticed.
    ASSERT_EQ(Shell("git --version >/dev/null 2>&1"), 0)
        << "git is not installed (scripts/setup.sh installs it)";
    std::string dir = FreshDirectory("select-git-am");
    // A repository of its own, with nothing of the user's configuration.
    std::string git = "cd '" + dir + "/repo' && HOME='" + dir +
                      "' GIT_CONFIG_NOSYSTEM=1 GIT_COMMITTER_NAME=Tester "
                      "GIT_COMMITTER_EMAIL=tester@example.com git -c user.name=Tester -c "
                      "user.email=tester@example.com ";
    fs::create_directories(dir + "/repo");
    WriteFile(dir + "/repo/greet.txt", "Hello.\n");
    ASSERT_EQ(Shell(git + "init -q -b main && " + git + "add greet.txt && " + git +
                    "commit -q -m base"),
              0);
    std::string xmbox = "'" + CommandPath() + "' --module '" + ModulePath() + "'";
    std::string chosen =
        xmbox + " extract --mbox --match 'subject:\\[PATCH' '" + kSeries + "' -o -";
    // The prefix begins with "cd ... &&", so git needs the parentheses: without them the pipe
    // would feed cd, and git am would get none of the patches. The status is that of git am; the
    // checks on the file and the log show whether the right messages came.
    ASSERT_EQ(Shell(chosen + " | (" + git + "am -q)"), 0);
    EXPECT_EQ(ReadFile(dir + "/repo/greet.txt"), "Hello, world.\nGoodbye.\n");
    // Author, date and subject of the two patches must be those of their messages. The base commit
    // is made at the time of the test, so its date is asked of git, at HEAD~2, and not written
    // down here.
    EXPECT_EQ(ShellOutput(git + "log --reverse --format='%an <%ae>|%ad|%s' --date=iso-strict"),
              "Tester <tester@example.com>|" +
                  Lines(ShellOutput(git + "log -1 --format=%ad --date=iso-strict HEAD~2"))[0] +
                  "|base\n"
                  "Dana Reyes <dana@example.com>|2024-01-02T09:00:00+01:00|greet: say hello to "
                  "the world\n"
                  "Björn Holm <bjorn@example.com>|2024-01-03T14:30:00+01:00|greet: add a "
                  "farewell\n");
    // git am reads the quoting back with --patch-format=mboxrd: the
    // commit message's line that begins with "From " is as it was.
    ASSERT_EQ(Shell(git + "reset -q --hard HEAD~2"), 0);
    ASSERT_EQ(Shell(chosen + " | (" + git + "am -q --patch-format=mboxrd)"), 0);
    // The message ends in a newline of its own and git log adds one, hence the two at the end.
    EXPECT_EQ(ShellOutput(git + "log -1 --format=%B"),
              "greet: add a farewell\n\nFrom now on every greeting ends with a farewell.\n\n");
}

// ------------------------------------------------------------- failures

struct FailureCase {
    // In args and err, {box} stands for the mailbox and {dir} for the empty directory of the test.
    std::vector<std::string> args;
    int exitCode;
    std::string err;
    // False for the rows that a build without filters must refuse with the same words; the others
    // are skipped there.
    bool needsFilters = true;
};

// A missing colon and an empty field name get the same message. The pattern (a+)+$ compiles and
// fails only while matching, so its error names the mailbox and the message it had come to, yet
// still ends in 2 like the mistakes on the command line. The last row is well formed but asks for
// message 9 of 7, hence 6.
const FailureCase kFailures[] = {
    {{"list", "--match", "subject", "{box}"},
     2,
     "xmbox: --match: 'subject' is no FIELD:REGEX (a header name, a colon, a pattern: "
     "subject:^\\[PATCH)\n",
     false},
    {{"list", "--match", ":x", "{box}"},
     2,
     "xmbox: --match: ':x' is no FIELD:REGEX (a header name, a colon, a pattern: "
     "subject:^\\[PATCH)\n",
     false},
    {{"count", "--since", "March", "{box}"},
     2,
     "xmbox: the start date 'March' is no ISO 8601 date or time: give 2024, 2024-03, "
     "2024-03-07, 2024-03-07T14:30, 2024-03-07T14:30:15, with Z or an offset such as +01:00 "
     "after a time (UTC without one)\n"},
    {{"count", "--undated", "--until", "2024", "{box}"},
     2,
     "xmbox: messages without a date are outside every date bound: undated does not go with "
     "since or until\n"},
    {{"list", "--match", "subject:[", "{box}"},
     2,
     "xmbox: the pattern for subject '[' is no pattern: missing terminating ] for character "
     "class (at byte 1)\n"},
    {{"count", "--body", "(a+)+$", "{box}"},
     2,
     "xmbox: {box}: message 7: the body pattern '(a+)+$' takes more than PCRE2 allows one "
     "match (10000000 steps, or its memory): it backtracks too much on this text (nested "
     "repeats such as (a+)+ do); write it otherwise\n"},
    {{"extract", "{box}", "-o", "{dir}/d"},
     2,
     "xmbox: extract: give message numbers, a filter, or --range START END\n",
     false},
    {{"extract", "--mbox", "{box}", "--range", "0", "9", "-o", "{dir}/r"},
     2,
     "xmbox: extract: give message numbers or --range START END, not both\n",
     false},
    {{"split", "{box}"}, 2, "xmbox: split: give DIR, or --mbox FILE\n", false},
    {{"split", "--mbox", "{dir}/x.mbox", "{box}", "{dir}/d"},
     2,
     "xmbox: split: give DIR or --mbox FILE, not both\n",
     false},
    {{"split", "--mbox", "{dir}/x.mbox", "--maildir", "{box}"},
     2,
     "xmbox: split: --mbox writes one file: --maildir, --skip-existing, --digits and --start "
     "name files of a directory\n",
     false},
    {{"extract", "--mbox", "{box}", "9", "-o", "{dir}/x.mbox"},
     6,
     "xmbox: {box}: message 9 is out of range (it has 7 messages)\n",
     false},
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, OneLineTheCodeAndNothingWritten) {
    const FailureCase &c = GetParam();
    if (c.needsFilters && !FiltersBuilt()) GTEST_SKIP() << "this build has no filters";
    std::string dir = FreshDirectory("select-failure");
    auto fill = [&](std::string s) {
        for (const auto &[key, value] :
             {std::pair<std::string, std::string>{"{box}", kSelect}, {"{dir}", dir}}) {
            // The search starts from the front after each replacement, so a value must not contain
            // its own key, or this would not end.
            for (size_t at; (at = s.find(key)) != std::string::npos;)
                s.replace(at, key.size(), value);
        }
        return s;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(fill(a));
    Outcome o = RunXmbox(args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.err, fill(c.err));
    EXPECT_EQ(o.out, "");
    // The rows that name an output place it in this directory, so an output begun before the error
    // would show up here, a leftover part file included.
    EXPECT_EQ(ListDirectory(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailures));

// ---------------------------------------------------------------- Ctrl-C

// A big mailbox's mbox written to a FIFO: once it has begun, Ctrl-C
// stops it at the next message (130, "interrupted"), and into a file
// none is left.
TEST(Interrupt, StopsTheMboxAtTheNextMessage) {
    std::string dir = FreshDirectory("select-interrupt");
    std::string box;
    // Each message takes 465 bytes and the digits of its number, about 9.4 MB in all. That is far
    // more than a FIFO holds, so the command cannot finish before the test has read most of it.
    const int kMessages = 20000;
    for (int n = 1; n <= kMessages; ++n) {
        box += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: message " +
               std::to_string(n) + "\n\n" + std::string(400, 'x') + "\n\n";
    }
    WriteFile(dir + "/big.mbox", box);
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        // Keeps the message about the interruption out of the test's own output.
        dup2(null, 2);
        execl(CommandPath().c_str(), "xmbox", "extract", "--mbox", (dir + "/big.mbox").c_str(),
              "1-", "-o", fifo.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Opening a FIFO to read waits until a writer opens it, so from here on the command is known
    // to have reached its output.
    int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    size_t got = 0;
    // Bytes in hand prove that writing has begun; the signal sent next therefore falls into the
    // middle of the work.
    ssize_t n = read(fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
    kill(pid, SIGINT);
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got += static_cast<size_t>(n);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit of its own and not a death by SIGINT: the command must have caught the signal and
    // then returned 130.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // A full run copies the whole mailbox, so fewer bytes mean that it did stop early.
    EXPECT_LT(got, box.size());
}

// ---------------------------------------------------------------- Maildir

// A Maildir split of a big mailbox killed (SIGKILL) in the middle, then
// run again with --skip-existing: each message is in the Maildir exactly
// once, whole, in new/ or in cur/ as its Status says (every third message
// read: cur/, ":2,S"), and the files of the first run are kept as they
// were.
class KilledMaildir : public ::testing::TestWithParam<int> {};

TEST_P(KilledMaildir, ResumedWithSkipExistingHoldsEachMessageOnce) {
    const int jobs = GetParam();
    std::string dir = FreshDirectory("select-killed-maildir-" + std::to_string(jobs));
    const int kMessages = 6000;
    // One message without its separator line. The same function builds the mailbox and gives the
    // bytes expected of the delivered file, so the empty line at the end is part of the
    // comparison.
    auto message = [](int n) {
        return "Subject: message " + std::to_string(n) + "\n" +
               (n % 3 == 0 ? "Status: RO\n" : "") + "\n" + std::string(200, 'x') + "\n\n";
    };
    std::string mbox;
    for (int n = 1; n <= kMessages; ++n)
        mbox += "From a@example.org Mon Jan  1 00:00:00 2024\n" + message(n);
    WriteFile(dir + "/big.mbox", mbox);
    std::string box = dir + "/box";
    // Counts files in new/ and cur/ and leaves tmp/ out, where unfinished ones may lie. The error
    // code takes the place of exceptions because the folders may not exist yet when the first
    // counts are made; such a folder adds nothing.
    auto delivered = [&] {
        size_t count = 0;
        for (const char *folder : {"/new", "/cur"}) {
            std::error_code ec;
            for (fs::directory_iterator it(box + folder, ec), end; !ec && it != end;
                 it.increment(ec))
                ++count;
        }
        return count;
    };

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(CommandPath().c_str(), "xmbox", "--jobs", std::to_string(jobs).c_str(), "split",
              "--maildir", (dir + "/big.mbox").c_str(), box.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline keeps a split that delivers nothing from hanging the test; the check for at
    // least 100 files then fails.
    while (delivered() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A split that ended before the signal has a normal exit status, and the rest would then prove
    // nothing about resuming.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the split ended before it was killed";
    // Counted after waitpid, when the killed process can add no more files.
    size_t first = delivered();
    ASSERT_GE(first, 100u);
    ASSERT_LT(first, static_cast<size_t>(kMessages));
    // What the first run delivered, by name: kept as it is.
    std::vector<std::pair<std::string, std::string>> before;
    for (const char *folder : {"/new/", "/cur/"})
        for (const std::string &name : ListDirectory(box + folder))
            before.emplace_back(box + folder + name, ReadFile(box + folder + name));

    Outcome again = RunXmbox({"--jobs", std::to_string(jobs), "split", "--maildir",
                              "--skip-existing", dir + "/big.mbox", box});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    for (const auto &[path, bytes] : before) EXPECT_EQ(ReadFile(path), bytes) << path;
    // Indexed by message number, so one longer than the count; place 0 stays unused.
    std::vector<int> seen(kMessages + 1, 0);
    for (const char *folder : {"new", "cur"}) {
        for (const std::string &name : ListDirectory(box + "/" + folder)) {
            std::string bytes = ReadFile(box + "/" + folder + "/" + name);
            // The number follows the 17 characters of "Subject: message " and ends at the newline.
            // Text that is no number gives 0, which the next check refuses.
            int n = std::atoi(bytes.c_str() + std::string("Subject: message ").size());
            ASSERT_GE(n, 1) << name;
            ASSERT_LE(n, kMessages) << name;
            ++seen[n];
            EXPECT_EQ(bytes, message(n)) << name;
            bool read = n % 3 == 0;
            EXPECT_EQ(std::string(folder), read ? "cur" : "new") << name;
            // Message 3 must lie in cur/ under a name that ends in ":2,S", message 4 in new/
            // without that ending.
            EXPECT_EQ(name.size() > 4 && name.compare(name.size() - 4, 4, ":2,S") == 0, read)
                << name;
        }
    }
    // A count of 0 is a message lost between the runs, 2 one that the second run delivered again
    // under another name.
    for (int n = 1; n <= kMessages; ++n) EXPECT_EQ(seen[n], 1) << "message " << n;
    // Thousands of small files, removed at once instead of being left until the test program ends.
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Jobs, KilledMaildir, ::testing::Values(1, 4));

}  // namespace
}  // namespace xmbox_test
