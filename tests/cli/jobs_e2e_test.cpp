// Reading with several module instances at once (--jobs), the mailbox cut
// every few dozen bytes (--chunk-bytes, the testing aid), gives what one
// instance reading in order gives, byte for byte: list in JSON and text,
// split into a directory and into a Maildir, show; in windows too.
#include "fixture_mailboxes.h"
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

// A sequential reading and a parallel one compared with it, in the same
// windows.
struct Comparison {
    std::vector<std::string> sequential, parallel;
    bool everything;  // list in text and split into a Maildir too
};

const Comparison kComparisons[] = {
    {{"--jobs", "1"}, {"--jobs", "3", "--chunk-bytes", "40"}, true},
    {{"--jobs", "1", "--window-bytes", "2000"},
     {"--jobs", "8", "--chunk-bytes", "13", "--window-bytes", "2000"},
     false},
};

std::vector<std::string> With(const std::vector<std::string> &way,
                              std::vector<std::string> args) {
    args.insert(args.begin(), way.begin(), way.end());
    args.insert(args.begin(), "-q");
    return args;
}

// What a command gave: its exit code, standard output and error.
std::string Result(const Outcome &o) {
    return std::to_string(o.exitCode) + "\n" + o.out + "\n" + o.err;
}

// The files a split left, name and bytes; a Maildir's by folder, as its
// names are unique rather than the same.
std::vector<std::string> Files(const std::string &dir, bool maildir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) continue;
        std::string name =
            maildir ? e.path().parent_path().filename().string() : e.path().filename().string();
        files.push_back(name + "\n" + ReadFile(e.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Everything one way of reading gives of the mailbox, the paths in its
// messages written as DIR.
std::vector<std::string> Readings(const std::string &path, const std::vector<std::string> &way,
                                  const std::string &dir, bool everything) {
    std::vector<std::string> got;
    got.push_back(Result(RunXmbox(With(way, {"list", "--format", "json", path}))));
    if (everything) got.push_back(Result(RunXmbox(With(way, {"list", path}))));
    got.push_back(Result(RunXmbox(With(way, {"split", path, dir + "/split"}))));
    std::vector<std::string> files = Files(dir + "/split", false);
    got.insert(got.end(), files.begin(), files.end());
    if (everything) {
        got.push_back(
            Result(RunXmbox(With(way, {"split", "--maildir", path, dir + "/maildir"}))));
        std::vector<std::string> delivered = Files(dir + "/maildir", true);
        got.insert(got.end(), delivered.begin(), delivered.end());
    }
    for (size_t n : {files.size(), files.size() + 1})
        got.push_back(Result(RunXmbox(With(way, {"show", path, std::to_string(n)}))));
    for (std::string &line : got)
        for (size_t at; (at = line.find(dir)) != std::string::npos;)
            line.replace(at, dir.size(), "DIR");
    return got;
}

class JobsFixture : public ::testing::TestWithParam<Mailbox> {};

TEST_P(JobsFixture, ListSplitAndShowAreTheSequentialReadings) {
    const std::string &path = GetParam().path;
    for (const Comparison &c : kComparisons) {
        std::vector<std::string> expected = Readings(
            path, c.sequential, FreshDirectory("jobs-seq-" + GetParam().name), c.everything);
        SCOPED_TRACE(c.parallel[1] + " jobs");
        EXPECT_EQ(Readings(path, c.parallel, FreshDirectory("jobs-par-" + GetParam().name),
                           c.everything),
                  expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JobsFixture,
                         ::testing::ValuesIn(FixtureMailboxes("jobs-fixtures")),
                         [](const auto &info) { return info.param.name; });

// --jobs and --chunk-bytes take counts of one and more.
TEST(Jobs, RefusesCountsBelowOne) {
    std::string sample = SourcePath("examples/sample.mbox");
    for (const char *option : {"--jobs", "--chunk-bytes"}) {
        Outcome o = RunXmbox({option, "0", "list", sample});
        EXPECT_EQ(o.exitCode, 2) << option;
    }
}

}  // namespace
}  // namespace xmbox_test
