// Every way a command fails: one line naming the thing and the reason, the
// documented exit code, and nothing left behind.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

// Every file under dir, as paths relative to it, sorted.
std::vector<std::string> Inventory(const std::string &dir) {
    std::vector<std::string> names;
    // Directories get entries of their own, so a row that leaves one output file has to name both
    // out and out/000001.eml. Links to directories are listed but not entered.
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        // fs::relative resolves links in the part of the path that exists. A link to nowhere keeps
        // its own name because its target is missing, and the test of a split onto such a link
        // relies on that; a link to an existing file would be listed under its target's path.
        names.push_back(fs::relative(entry.path(), dir).string());
    }
    // The iteration order is unspecified, so without the sort the comparison with an expected list
    // would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// Fills in the placeholders of a table row. Arguments and expected messages both pass through here
// with the same directory, so a path in the message matches the one the command was given: with
// dir /t/errors, "{mbox}/out" becomes "/t/errors/basic.mbox/out".
std::string Replace(std::string text, const std::string &dir) {
    // {size} is computed from the fixture that is also written to basic.mbox, so the out-of-range
    // message stays right when the fixture changes.
    const std::pair<std::string, std::string> keys[] = {
        {"{dir}", dir},
        {"{mbox}", dir + "/basic.mbox"},
        {"{big}", dir + "/big.mbox"},
        {"{platform}", PlatformLibraryPath()},
        {"{partial}", PartialModulePath()},
        {"{size}", std::to_string(BasicFixture().Mailbox().size())},
    };
    for (const auto &[key, value] : keys) {
        // The search starts again from the front after each replacement, which handles a key that
        // occurs several times. It also means that a value must not contain its own key, or the
        // loop would not end.
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

// A mailbox whose second message is larger than the file-size limit the
// full-disk rows impose.
std::string BigMailbox() {
    // The first message takes 66 bytes and the second 2061, so a limit of 1024 lets the first be
    // written and stops the second. The whole is 2127 bytes: the row that extracts range 0 to 3000
    // reaches past the end and still expects the write error, not a range error.
    return "From a@example.org Mon Jan  1 00:00:00 2024\n"
           "Subject: small\n\nfits\n\n"
           "From b@example.org Mon Jan  1 00:00:01 2024\n"
           "Subject: large\n\n" +
           std::string(2000, 'x') + "\n";
}

// One command line and what must come of it. Rows are filled in by position, so the field order
// matters, and a row that sets a late field must spell out the ones before it, as "module is no
// library" does to reach messageIsPrefix.
struct ErrorCase {
    const char *label;
    // May hold placeholders, since the table is built before a test has made its directory.
    std::vector<std::string> args;
    int exitCode;
    std::string message;                       // the whole of standard error
    // Names in the form Inventory gives them, directories included; the order is free because the
    // test sorts the joined list.
    std::vector<std::string> leftBehind = {};  // besides the two mailboxes
    // Rows set it to /dev/full, a device that fails writes with "No space left on device", so a
    // full disk can be had without filling one.
    std::string stdoutPath = "";
    long fileSizeLimit = -1;
    // For a message whose end is the dynamic loader's own wording about the file; the test then
    // compares the start and counts the lines.
    bool messageIsPrefix = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing row would be printed as raw bytes instead of its label.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.label; }

// Rows without leftBehind also fix the order of the command's steps: "extract 2 9" must not leave
// even {dir}/out, so the numbers have to be checked before the directory is made. In the disk-full
// rows 000001.eml stays, but no part of 000002.eml may. The number 010 must be reported as message
// 10; read as octal it would be 8. Reading /proc/self/mem fails because its offset 0 is an address
// that is not mapped, while opening it succeeds.
const ErrorCase kCases[] = {
    {"missing mailbox",
     {"list", "{dir}/absent.mbox"},
     3,
     "xmbox: {dir}/absent.mbox: No such file or directory\n"},
    {"mailbox is a directory", {"show", "{dir}", "1"}, 3, "xmbox: {dir}: is a directory\n"},
    {"a read fails",
     {"list", "/proc/self/mem"},
     3,
     "xmbox: /proc/self/mem: read failed: Input/output error\n"},
    {"module missing",
     {"--module", "{dir}/absent.so", "list", "{mbox}"},
     4,
     "xmbox: {dir}/absent.so: cannot load the module: cannot open shared object file: No such "
     "file or directory\n"},
    {"module is no library",
     {"--module", "{mbox}", "list", "{mbox}"},
     4,
     "xmbox: {mbox}: cannot load the module: ",
     {},
     "",
     -1,
     true},
    {"module without VwGetRtns",
     {"--module", "{platform}", "list", "{mbox}"},
     4,
     "xmbox: {platform}: not an xmbox module: it exports no VwGetRtns\n"},
    {"module without VwDoSpecial",
     {"--module", "{partial}", "show", "{mbox}", "1"},
     4,
     "xmbox: {partial}: the module lacks the entry point VwDoSpecial\n"},
    {"standard output full, show",
     {"show", "{mbox}", "1"},
     5,
     "xmbox: standard output: write failed: No space left on device\n",
     {},
     "/dev/full"},
    {"standard output full, list",
     {"list", "--format", "json", "{mbox}"},
     5,
     "xmbox: standard output: write failed: No space left on device\n",
     {},
     "/dev/full"},
    {"standard output full, trace",
     {"trace", "{mbox}"},
     5,
     "xmbox: standard output: write failed: No space left on device\n",
     {},
     "/dev/full"},
    {"output directory under a file",
     {"extract", "{mbox}", "1", "-o", "{mbox}/out"},
     5,
     "xmbox: {mbox}/out: cannot be created: Not a directory\n"},
    {"message numbers into a file",
     {"extract", "{mbox}", "1", "-o", "{mbox}"},
     5,
     "xmbox: {mbox}: is not a directory (with message numbers, -o names a directory)\n"},
    {"output file in a missing directory",
     {"extract", "{mbox}", "--range", "0", "10", "-o", "{dir}/no/such.eml"},
     5,
     "xmbox: {dir}/no/such.eml: cannot be written: No such file or directory\n"},
    {"disk full during split",
     {"split", "{big}", "{dir}/out"},
     5,
     "xmbox: {dir}/out/000002.eml: write failed: File too large\n",
     {"out", "out/000001.eml"},
     "",
     1024},
    // The messages of a set are written in the mailbox's order: 1 first.
    {"disk full during extract",
     {"extract", "{big}", "2", "1", "-o", "{dir}/out"},
     5,
     "xmbox: {dir}/out/000002.eml: write failed: File too large\n",
     {"out", "out/000001.eml"},
     "",
     1024},
    {"disk full during a range",
     {"extract", "{big}", "--range", "0", "3000", "-o", "{dir}/r"},
     5,
     "xmbox: {dir}/r: write failed: File too large\n",
     {},
     "",
     1024},
    {"message past the last",
     {"show", "{mbox}", "4"},
     6,
     "xmbox: {mbox}: message 4 is out of range (it has 3 messages)\n"},
    {"message 0",
     {"show", "{mbox}", "0"},
     6,
     "xmbox: {mbox}: message 0 is out of range (messages are numbered from 1)\n"},
    {"one of several past the last",
     {"extract", "{mbox}", "2", "9", "-o", "{dir}/out"},
     6,
     "xmbox: {mbox}: message 9 is out of range (it has 3 messages)\n"},
    {"range past the end",
     {"extract", "{mbox}", "--range", "5000", "6000", "-o", "{dir}/r"},
     6,
     "xmbox: {mbox}: range 5000 to 6000 is out of range (it has {size} bytes)\n"},
    {"range backwards",
     {"extract", "{mbox}", "--range", "20", "10", "-o", "{dir}/r"},
     6,
     "xmbox: {mbox}: range 20 to 10 is backwards: its end comes before its start\n"},
    {"not a number", {"show", "{mbox}", "abc"}, 2, "xmbox: 'abc' is not a message number\n"},
    {"octal-looking number is decimal",
     {"show", "{mbox}", "010"},
     6,
     "xmbox: {mbox}: message 10 is out of range (it has 3 messages)\n"},
    {"numbers and a range",
     {"extract", "{mbox}", "1", "--range", "0", "9", "-o", "{dir}/x"},
     2,
     "xmbox: extract: give message numbers or --range START END, not both\n"},
    {"buffer of 0 KiB",
     {"--buffer-kib", "0", "list", "{mbox}"},
     2,
     "xmbox: --buffer-kib: Value 0 not in range 1 to 4194303 (xmbox --help tells more)\n"},
    {"no command",
     {},
     2,
     "xmbox: give a command: list, count, show, extract, split, trace, info (xmbox --help "
     "tells more)\n"},
    {"a word that is no command",
     {"--quiet", "lsit", "{mbox}"},
     2,
     "xmbox: 'lsit' is no command; the commands are list, count, show, extract, split, trace, "
     "info (xmbox --help tells more)\n"},
    {"extract without numbers or a range",
     {"extract", "{mbox}", "-o", "{dir}/d"},
     2,
     "xmbox: extract: give message numbers, a filter, or --range START END\n"},
    {"an empty output path",
     {"extract", "{mbox}", "--range", "0", "10", "-o", ""},
     2,
     "xmbox: the output path is empty\n"},
    {"an empty output directory",
     {"extract", "{mbox}", "1", "-o", ""},
     2,
     "xmbox: the output path is empty\n"},
    {"an existing directory as the output file, forced",
     {"extract", "{mbox}", "--range", "0", "10", "-o", "{dir}", "-f"},
     5,
     "xmbox: {dir}: is a directory\n"},
};

class ErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Runs one row in its own directory. Both mailboxes are written whether or not the row uses them,
// so that the expected inventory can start from the same two names.
TEST_P(ErrorTest, OneLineTheCodeAndNothingLeft) {
    const ErrorCase &c = GetParam();
    // The rows share this directory name, and the inventory check at the end needs it to be empty
    // at the start of each.
    std::string dir = FreshDirectory("errors");
    WriteFile(dir + "/basic.mbox", BasicFixture().Mailbox());
    WriteFile(dir + "/big.mbox", BigMailbox());
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(Replace(a, dir));
    RunOptions options;
    options.stdoutPath = c.stdoutPath;
    options.fileSizeLimit = c.fileSizeLimit;
    Outcome o = RunXmbox(args, options);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    std::string message = Replace(c.message, dir);
    if (c.messageIsPrefix) {
        // rfind with position 0 can match at the very start and nowhere else, so 0 means that the
        // message is a prefix.
        EXPECT_EQ(o.err.rfind(message, 0), 0u) << o.err;
        // The unknown tail must not add lines: one newline in the whole output keeps the one-line
        // rule for prefix rows too.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    } else {
        EXPECT_EQ(o.err, message);
    }
    std::vector<std::string> expected = {"basic.mbox", "big.mbox"};
    expected.insert(expected.end(), c.leftBehind.begin(), c.leftBehind.end());
    std::sort(expected.begin(), expected.end());
    // An exact comparison, so a forgotten temporary file fails the row just as a missing output
    // does.
    EXPECT_EQ(Inventory(dir), expected);
}

// No name generator is given, so tests are numbered by their place in the table; a row put in the
// middle renumbers those after it, and filters that use a number then select another row.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorTest, ::testing::ValuesIn(kCases));

TEST(Errors, MailboxThatCannotBeOpened) {
    // A socket is no file to read, root or not.
    std::string dir = FreshDirectory("socket");
    std::string path = dir + "/mailbox.sock";
    // Opening a Unix socket's file with open fails with ENXIO, whatever the permissions. A file
    // made unreadable by its mode would not do, since root can read it all the same.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero that the copy below takes along with
    // size() + 1.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // It is bind that creates the file in the directory; nothing has to listen on it for the
    // command to find it.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    Outcome o = RunXmbox({"list", path});
    close(s);
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err, "xmbox: " + path + ": No such device or address\n");
}

// A module's own failures: routine 20, no memory for the stream, no input
// context, and user words that are not the host's.
TEST(Errors, TheModuleGivesUp) {
    // The one directory serves twelve runs, four faults times three commands, so an out directory
    // made by an early split is still there for the later faults.
    std::string dir = FreshDirectory("module-fault");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    // The texts lack the "xmbox: " prefix, which the comparison adds. The last one names no
    // mailbox, so the path is part of the other texts and not added for all.
    const std::pair<const char *, std::string> cases[] = {
        {"fatal", mailbox + ": the module gave up reading (fatal error 461, out of memory)"},
        {"no-memory", mailbox + ": the module cannot obtain its buffers (out of memory)"},
        {"no-context",
         mailbox + ": the module cannot create its input context (out of memory)"},
        {"words",
         "the module called routine 20 with user words 0x7 0x786d6278, which are not "
         "the host's"},
    };
    for (const auto &[fault, message] : cases) {
        RunOptions run;
        run.environment = {{"XMBOX_TEST_MODULE_FAULT", fault}};
        for (const char *command : {"list", "split", "trace"}) {
            std::vector<std::string> args{"--module", MisbehavingModulePath(), command,
                                          mailbox};
            // Of the three commands, split alone takes an output directory.
            if (std::string(command) == "split") args.push_back(dir + "/out");
            Outcome o = RunXmbox(args, run);
            EXPECT_EQ(o.exitCode, 7) << fault << " " << command;
            EXPECT_EQ(o.err, "xmbox: " + message + "\n") << fault << " " << command;
            // The tracing host writes the fatal call before it ends.
            bool traced = std::string(command) == "trace" && std::string(fault) == "fatal";
            // 0x1cd is 461, the number in the "fatal" message: 1 * 256 + 12 * 16 + 13. In the
            // other runs nothing may reach standard output before the failure.
            EXPECT_EQ(o.out, traced ? "20 0x1cd\n" : "") << fault << " " << command;
        }
        // Split may or may not have made its directory before the module failed; both are
        // accepted, as long as the directory holds nothing.
        std::vector<std::string> left = ListDirectory(dir);
        EXPECT_TRUE(left == std::vector<std::string>{"basic.mbox"} ||
                    left == (std::vector<std::string>{"basic.mbox", "out"}))
            << fault;
        if (left.size() == 2) {
            EXPECT_TRUE(ListDirectory(dir + "/out").empty()) << fault;
        }
    }
}

// An extraction the module cuts short for want of memory: exit 7, and no
// file under the message's name (show has written what it was given).
TEST(Errors, ACopyTheModuleCutShortIsAModuleFault) {
    std::string dir = FreshDirectory("copy-memory");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    RunOptions run;
    run.environment = {{"XMBOX_TEST_MODULE_FAULT", "copy-memory"}};
    // The three commands must give the same text: it names the mailbox and the message, not the
    // output that was being written.
    const std::string message =
        "xmbox: " + mailbox +
        ": message 1: the module ran out of memory copying it (a line too long for its "
        "buffer)\n";
    const std::vector<std::vector<std::string>> commands = {
        {"show", mailbox, "1"},
        {"extract", mailbox, "1", "-o", dir + "/out"},
        {"split", mailbox, dir + "/split"},
    };
    for (const std::vector<std::string> &command : commands) {
        // --module is an option of the program, not of a command, so it goes before the command's
        // name.
        std::vector<std::string> args{"--module", MisbehavingModulePath()};
        args.insert(args.end(), command.begin(), command.end());
        Outcome o = RunXmbox(args, run);
        EXPECT_EQ(o.exitCode, 7) << command[0];
        EXPECT_EQ(o.err, message) << command[0];
        // show writes straight to standard output and cannot take back the line it passed on
        // before the fault. The other two commands must print nothing.
        EXPECT_EQ(o.out, command[0] == "show" ? "Subject: the first line\n" : "") << command[0];
    }
    // Both directories exist by now but must be empty, so neither a short 000001.eml nor a
    // temporary file may remain.
    EXPECT_TRUE(ListDirectory(dir + "/out").empty());
    EXPECT_TRUE(ListDirectory(dir + "/split").empty());
}

TEST(Errors, HelpIsACommandToo) {
    Outcome help = RunXmbox({"help"});
    EXPECT_EQ(help.exitCode, 0);
    // Compares the two outputs with each other, so the help text can change without touching this
    // test.
    EXPECT_EQ(help.out, RunXmbox({"--help"}).out);
}

TEST(Errors, ExistingFilesNeedForce) {
    std::string dir = FreshDirectory("force");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    // An assertion, not an expectation, because the steps below need the three files this split
    // makes.
    ASSERT_EQ(RunXmbox({"split", mailbox, dir + "/out"}).exitCode, 0);
    // A content the command would not write, so that any replacement of the file shows.
    WriteFile(dir + "/out/000001.eml", "mine");

    Outcome again = RunXmbox({"split", mailbox, dir + "/out"});
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_EQ(again.err,
              "xmbox: " + dir + "/out/000001.eml: already exists (--force replaces it)\n");
    EXPECT_EQ(ReadFile(dir + "/out/000001.eml"), "mine");

    // Both named files exist already; the content check below covers 000001.eml, the one that was
    // marked.
    Outcome extract = RunXmbox({"extract", mailbox, "3", "1", "-o", dir + "/out"});
    EXPECT_EQ(extract.exitCode, 5);
    EXPECT_EQ(ReadFile(dir + "/out/000001.eml"), "mine");

    // With --range, -o names the output file itself, so this reaches the same refusal by way of a
    // single file.
    Outcome range =
        RunXmbox({"extract", mailbox, "--range", "0", "9", "-o", dir + "/out/000001.eml"});
    EXPECT_EQ(range.exitCode, 5);
    EXPECT_EQ(ReadFile(dir + "/out/000001.eml"), "mine");

    Outcome forced = RunXmbox({"split", "--force", mailbox, dir + "/out"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadFile(dir + "/out/000001.eml"), BasicFixture().messages[0].extracted);
    // The full listing also shows that replacing left no temporary file beside the three messages.
    EXPECT_EQ(ListDirectory(dir + "/out"),
              (std::vector<std::string>{"000001.eml", "000002.eml", "000003.eml"}));
}

// Split refuses an existing name when it renames the copy into place: the
// messages before it are written, the name keeps what it held (a link
// that leads nowhere included), and no temporary file is left.
TEST(Errors, SplitStopsAtTheFirstNameThatExists) {
    std::string dir = FreshDirectory("split-exists");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    struct Case {
        const char *label;
        const char *existing;
        bool link;
        // What the directory holds afterwards, the existing name included. With 000002.eml in the
        // way, 1 is written, 2 is kept and 3 is not reached.
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"a later file", "000002.eml", false, {"000001.eml", "000002.eml"}},
        {"the last file", "000003.eml", false, {"000001.eml", "000002.eml", "000003.eml"}},
        {"a link to nowhere", "000001.eml", true, {"000001.eml"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own directory, out1 to out3, so files of one do not stand in the way
        // of the next.
        std::string out = dir + "/out" + std::to_string(++n);
        fs::create_directories(out);
        std::string existing = out + "/" + c.existing;
        if (c.link) {
            // A check that follows links would take this name for free, as its target does not
            // exist. The name itself has to count as taken.
            fs::create_symlink(dir + "/nowhere", existing);
        } else {
            WriteFile(existing, "mine");
        }
        Outcome o = RunXmbox({"split", mailbox, out});
        EXPECT_EQ(o.exitCode, 5) << c.label;
        EXPECT_EQ(o.err, "xmbox: " + existing + ": already exists (--force replaces it)\n")
            << c.label;
        EXPECT_EQ(Inventory(out), c.left) << c.label;
        if (c.link) {
            // symlink_status looks at the link and not at its target, which is missing, so there
            // is no content to compare here.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(existing))) << c.label;
        } else {
            EXPECT_EQ(ReadFile(existing), "mine") << c.label;
        }
        for (const std::string &name : c.left) {
            // The existing name holds "mine" or is the link, not an extracted message, and was
            // checked above.
            if (name == c.existing) continue;
            // Message numbers start at 1 and the fixture's vector at 0: "000002.eml" gives
            // "000002", then 2, then index 1. stoul reads decimal by default, so the leading zeros
            // do no harm.
            size_t i = std::stoul(name.substr(0, 6)) - 1;
            EXPECT_EQ(ReadFile(out + "/" + name), BasicFixture().messages[i].extracted)
                << c.label << ", " << name;
        }
    }
}

TEST(Errors, HelpDocumentsTheExitCodes) {
    Outcome o = RunXmbox({"--help"});
    EXPECT_EQ(o.exitCode, 0);
    // Only the start of each entry is looked for, so the rest of its wording may change, but the
    // code, the spacing and the first words may not.
    for (const char *line :
         {"  2  bad arguments", "  3  a mailbox is missing", "  4  the module cannot be loaded",
          "  5  an output cannot be written",
          "  6  a message number or byte range outside the mailbox",
          "  7  the module gave up"}) {
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace xmbox_test
