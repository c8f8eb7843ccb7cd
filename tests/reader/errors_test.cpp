// Every failure of the C++ API as the kind the command tells apart and one
// line naming the thing; a progress callback that asks to stop.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace xmbox_reader_test {
namespace {

// Provokes failures of the C++ reader and compares the kind and text of the xmbox::Error that
// comes out. Most run from a table: each case is a callable given a fresh directory, and Fill puts
// the run's real paths into the expected text before one parameterised test compares them. The
// tests after it cover the exit codes, a module told through an environment variable how to
// misbehave, and progress callbacks that return false to stop a listing, a split or a copy, after
// which only whole files may remain.
struct ErrorCase {
    const char *label;
    std::function<void(const std::string &dir)> call;
    xmbox::ErrorKind kind;
    std::string message;  // {dir} and {sample} stand for themselves
};

// GoogleTest finds this by argument-dependent lookup and prints the label of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.label; }

// Opens a new reader on each call, so no case sees the position or the kept error of another.
xmbox::Reader Sample() { return xmbox::Reader::open(SamplePath(), Options()); }

std::string Fill(std::string text, const std::string &dir) {
    for (const auto &[key, value] :
         {std::pair<std::string, std::string>{"{dir}", dir}, {"{sample}", SamplePath()}}) {
        // The search starts again from the beginning after each replacement, so a value must not
        // contain its own key or the loop would not end. With dir "/tmp/x", "{dir}/r.eml" becomes
        // "/tmp/x/r.eml".
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

// Expected texts are compared in full, except for the module kind, where the entry is only the
// start of the message.
const ErrorCase kCases[] = {
    {"missing mailbox",
     [](const std::string &dir) { xmbox::Reader::open(dir + "/absent.mbox", Options()); },
     xmbox::ErrorKind::input, "{dir}/absent.mbox: No such file or directory"},
    {"a directory", [](const std::string &dir) { xmbox::Reader::open(dir, Options()); },
     xmbox::ErrorKind::input, "{dir}: is a directory"},
    {"module missing",
     [](const std::string &dir) {
         // The mailbox named here exists, so the module path is the one thing that can fail.
         xmbox::ReaderOptions o;
         o.modulePath = dir + "/absent.so";
         xmbox::Reader::open(SamplePath(), o);
     },
     xmbox::ErrorKind::module, "{dir}/absent.so: cannot load the module: "},
    {"message 0", [](const std::string &) { Sample().messageBytes(0); },
     xmbox::ErrorKind::range,
     "{sample}: message 0 is out of range (messages are numbered from 1)"},
    {"past the last", [](const std::string &) { Sample().messageBytes(38); },
     xmbox::ErrorKind::range, "{sample}: message 38 is out of range (it has 37 messages)"},
    {"locate past the last", [](const std::string &) { Sample().locate(40); },
     xmbox::ErrorKind::range, "{sample}: message 40 is out of range (it has 37 messages)"},
    {"range backwards",
     [](const std::string &) {
         xmbox::StringSink s;
         Sample().extractRange(20, 10, s);
     },
     xmbox::ErrorKind::range,
     "{sample}: range 20 to 10 is backwards: its end comes before its start"},
    {"range past the end, to a file that exists",
     [](const std::string &dir) {
         // The output name is taken and the range lies past the mailbox's 11417 bytes. The case
         // expects the range error, so the bounds must be reported ahead of the existing file.
         WriteFile(dir + "/r.eml", "mine");
         Sample().extractRangeToFile(20000, 30000, dir + "/r.eml");
     },
     xmbox::ErrorKind::range,
     "{sample}: range 20000 to 30000 is out of range (it has 11417 bytes)"},
    {"output in a missing directory",
     [](const std::string &dir) { Sample().extractToFile(1, dir + "/no/such.eml"); },
     xmbox::ErrorKind::output,
     "{dir}/no/such.eml: cannot be written: No such file or directory"},
    {"split under a file",
     [](const std::string &dir) {
         // A regular file stands where the split needs a parent directory, which the system
         // reports as "Not a directory".
         WriteFile(dir + "/file", "x");
         Sample().split(dir + "/file/out");
     },
     xmbox::ErrorKind::output, "{dir}/file/out: cannot be created: Not a directory"},
    {"a sink that throws",
     [](const std::string &) {
         // An error thrown inside the callback has to cross the reader unchanged: same kind, same
         // text, and no mailbox name put in front.
         xmbox::CallbackSink refuses([](std::string_view) {
             throw xmbox::Error(xmbox::ErrorKind::output, "mine: full");
         });
         Sample().extract(2, refuses);
     },
     xmbox::ErrorKind::output, "mine: full"},
    {"a moved-from reader's next",
     [](const std::string &) {
         // Move construction: the mailbox now belongs to the new reader, and the old one must
         // answer with a usage error instead of touching what it gave away.
         xmbox::Reader from = Sample();
         xmbox::Reader to = std::move(from);
         xmbox::Message m;
         from.next(m);
     },
     xmbox::ErrorKind::usage, "xmbox::Reader: this reader was moved from and holds no mailbox"},
    {"a moved-from reader's copy",
     [](const std::string &) {
         // Move assignment, onto a reader that already has a mailbox open. The source must end up
         // as empty as after move construction.
         xmbox::Reader from = Sample();
         xmbox::Reader to = Sample();
         to = std::move(from);
         from.messageBytes(1);
     },
     xmbox::ErrorKind::usage, "xmbox::Reader: this reader was moved from and holds no mailbox"},
};

class ErrorTest : public ::testing::TestWithParam<ErrorCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ErrorTest, ::testing::ValuesIn(kCases));

TEST_P(ErrorTest, KindAndMessage) {
    const ErrorCase &c = GetParam();
    // The label makes the directory's name, so labels must differ for the cases to keep their
    // files apart.
    std::string dir = FreshDirectory(std::string("errors-") + c.label);
    try {
        c.call(dir);
        ADD_FAILURE() << "no error";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), c.kind);
        std::string expected = Fill(c.message, dir);
        // Copied into a string because the module case shortens it before the comparison.
        std::string got = e.what();
        // The loader's own reason follows a module's path.
        if (c.kind == xmbox::ErrorKind::module) got = got.substr(0, expected.size());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.find('\n'), std::string::npos);
    }
}

TEST(Errors, ExitCodesAreTheCommands) {
    // The same numbers as xmbox_status_exit_code gives for the matching C statuses, so both
    // interfaces end a command alike.
    const std::pair<xmbox::ErrorKind, int> codes[] = {
        {xmbox::ErrorKind::usage, 2},       {xmbox::ErrorKind::input, 3},
        {xmbox::ErrorKind::module, 4},      {xmbox::ErrorKind::output, 5},
        {xmbox::ErrorKind::range, 6},       {xmbox::ErrorKind::moduleFault, 7},
        {xmbox::ErrorKind::cancelled, 130}, {xmbox::ErrorKind::internal, 1},
    };
    // Built with an empty text, since the exit code follows from the kind alone.
    for (const auto &[kind, code] : codes) EXPECT_EQ(xmbox::Error(kind, "").exitCode(), code);
}

#if defined(XMBOX_MISBEHAVING_MODULE_FILE)
// A module that calls routine 20, or passes words that are not the host's:
// the reader leaves the module, answers a module fault, and answers it
// again to every later call; the process goes on.
TEST(Errors, AModuleFaultIsAnsweredAndKept) {
    // Each pair holds the value for the environment variable and the text expected back. For
    // "words" the text is only the fixed beginning.
    const std::pair<const char *, std::string> cases[] = {
        {"fatal",
         SamplePath() + ": the module gave up reading (fatal error 461, out of memory)"},
        {"no-memory", SamplePath() + ": the module cannot obtain its buffers (out of memory)"},
        {"no-context",
         SamplePath() + ": the module cannot create its input context (out of memory)"},
        // The words are the handle's of the moment, plus 7.
        {"words", "the module called routine 20 with user words 0x"},
    };
    xmbox::ReaderOptions o;
    o.modulePath = XMBOX_MISBEHAVING_MODULE_FILE;
    for (const auto &[fault, message] : cases) {
        // Set before the reader is opened, so the value is in place whenever the module comes to
        // look at it.
        setenv("XMBOX_TEST_MODULE_FAULT", fault, 1);
        xmbox::Reader reader = xmbox::Reader::open(SamplePath(), o);
        // The second round asks the same reader again and expects the same kind and text, which
        // shows that the fault is kept and not cleared by being reported once.
        for (int call = 0; call < 2; ++call) {
            xmbox::Message m;
            try {
                reader.next(m);
                ADD_FAILURE() << fault;
            } catch (const xmbox::Error &e) {
                EXPECT_EQ(e.kind(), xmbox::ErrorKind::moduleFault) << fault;
                std::string got = e.what();
                // The words printed in this message change from run to run, so only its fixed
                // start and end can be compared.
                if (std::string(fault) == "words") {
                    EXPECT_EQ(got.rfind(message, 0), 0u) << got;
                    EXPECT_TRUE(got.ends_with(", which are not the host's")) << got;
                } else {
                    EXPECT_EQ(got, message) << fault;
                }
            }
        }
    }
    // The environment belongs to the whole process, so the variable would otherwise still be set
    // for the tests that run after this one.
    unsetenv("XMBOX_TEST_MODULE_FAULT");
}
#endif

// ------------------------------------------------------------- cancel

// A callback that lets `allowed` messages be found, then asks to stop.
xmbox::ReaderOptions StopAfter(int *calls, int allowed, bool whileCopying = false) {
    xmbox::ReaderOptions o = Options();
    // The lambda outlives this function, so it captures by value. The counter itself stays with
    // the caller and must live as long as the reader calls back.
    o.progress = [calls, allowed, whileCopying](const xmbox::Progress &p) {
        // Calls from the other phase go on without being counted, so allowed applies to finding or
        // to copying, not to their sum.
        if (p.copying != whileCopying) return true;
        // Counts first and compares after: with allowed at 3, calls 1 to 3 return true and the
        // fourth returns false, which stops the reader.
        return ++*calls <= allowed;
    };
    return o;
}

TEST(Cancel, TheIterationStopsAndGoesOnWhenAskedAgain) {
    int calls = 0;
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), StopAfter(&calls, 3));
    xmbox::Message m;
    uint64_t read = 0;
    try {
        while (reader.next(m)) ++read;
        ADD_FAILURE() << "not stopped";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
        EXPECT_EQ(e.exitCode(), 130);
    }
    // An upper bound and not an exact count, because the callback counts messages found, and the
    // reader may have found one that next has not yet handed out.
    EXPECT_LE(read, 3u);
}

TEST(Cancel, AnInterruptedSplitLeavesWholeFilesOnly) {
    std::string dir = FreshDirectory("cancel-split");
    std::vector<std::string> expected;
    {
        // The reference bytes come from a reader without a progress callback, so nothing can stop
        // it halfway.
        xmbox::Reader all = Sample();
        for (uint64_t n = 1; n <= 37; ++n) expected.push_back(all.messageBytes(n));
    }
    // Stops the split once while it is still finding messages and once in the middle of copying
    // them; both must leave the same kind of result.
    for (bool copying : {false, true}) {
        std::string out = dir + (copying ? "/copying" : "/reading");
        int calls = 0;
        // Five messages found, or about five copied (a call a line).
        xmbox::Reader reader =
            xmbox::Reader::open(SamplePath(), StopAfter(&calls, copying ? 60 : 5, copying));
        try {
            reader.split(out);
            ADD_FAILURE() << "not stopped";
        } catch (const xmbox::Error &e) {
            EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
        }
        std::vector<std::string> files = Inventory(out);
        // Together the two bounds show that the stop came midway: something was written, but not
        // all 37 messages.
        EXPECT_GT(files.size(), 0u);
        EXPECT_LT(files.size(), 37u);
        for (size_t i = 0; i < files.size(); ++i) {
            char name[32];
            // File i must carry number i + 1, so the first is "000001.eml". A gap in the numbers
            // or a leftover under another name fails the comparison.
            std::snprintf(name, sizeof name, "%06zu.eml", i + 1);
            EXPECT_EQ(files[i], name);
            EXPECT_EQ(ReadFile(out + "/" + name), expected[i]);
        }
    }
}

TEST(Cancel, AFileBeingCopiedIsDropped) {
    std::string dir = FreshDirectory("cancel-copy");
    int calls = 0;
    // One copying call is let through and the second stops the reader, so the cancel falls inside
    // message 18 after its output has begun.
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), StopAfter(&calls, 1, true));
    EXPECT_THROW(reader.extractToFile(18, dir + "/18.eml"), xmbox::Error);
    // Neither the final name nor a partly written file under another name may stay behind.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace xmbox_reader_test
