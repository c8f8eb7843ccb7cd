// The rows of list are formatted in the reading's threads, a batch at a
// time, and written in order by the command's own: byte for byte what one
// instance reading in order writes, in every format, with and without
// --fields, on a terminal, for one mailbox and several. --chunk-bytes (the
// testing aid) also makes batches of three rows, so that these listings
// cross many batch edges.
#include "fixture_mailboxes.h"
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmbox_test {
namespace {

// A sequential reading and a parallel one on small chunks compared with
// it, in one window and in several.
struct Comparison {
    std::vector<std::string> sequential, parallel;
};
const Comparison kComparisons[] = {
    {{"--jobs", "1"}, {"--jobs", "4", "--chunk-bytes", "40"}},
    {{"--jobs", "1", "--window-bytes", "2000"},
     {"--jobs", "3", "--chunk-bytes", "13", "--window-bytes", "2000"}},
};

// A listing: its format and its columns (empty: the default ones).
struct Listing {
    const char *format;
    const char *fields;
    int terminalColumns;  // 0: standard output is a file
};

const Listing kListings[] = {
    {"text", "", 0},
    {"text", "", 72},
    {"tsv", "", 0},
    {"csv", "", 0},
    {"json", "", 0},
    {"text", "n,date-utc,from,message-id,subject", 60},
    {"tsv", "n,start,end,date,date-utc,date-offset,to,references", 0},
    {"csv", "subject,n,in-reply-to,cc", 0},
    {"json", "n,from,to,date-utc,date-offset,message-id,references", 0},
};

// What a command gave: its exit code, standard output and error.
std::string Result(const Outcome &o) {
    return std::to_string(o.exitCode) + "\n" + o.out + "\n" + o.err;
}

std::string ListWith(const std::vector<std::string> &way, const Listing &l,
                     const std::vector<std::string> &paths) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), way.begin(), way.end());
    args.insert(args.end(), {"list", "--format", l.format});
    if (*l.fields != '\0') args.insert(args.end(), {"--fields", l.fields});
    args.insert(args.end(), paths.begin(), paths.end());
    RunOptions options;
    options.terminalColumns = l.terminalColumns;
    return Result(RunXmbox(args, options));
}

void ExpectTheSequentialListings(const std::vector<std::string> &paths) {
    for (const Listing &l : kListings) {
        SCOPED_TRACE(std::string(l.format) + " " + l.fields + " " +
                     std::to_string(l.terminalColumns));
        for (const Comparison &c : kComparisons) {
            SCOPED_TRACE(c.parallel[1] + " jobs");
            EXPECT_EQ(ListWith(c.parallel, l, paths), ListWith(c.sequential, l, paths));
        }
    }
}

class ListBatches : public ::testing::TestWithParam<Mailbox> {};

TEST_P(ListBatches, ListsAsTheSequentialReading) {
    ExpectTheSequentialListings({GetParam().path});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListBatches,
                         ::testing::ValuesIn(FixtureMailboxes("list-batches")),
                         [](const auto &info) { return info.param.name; });

// Every fixture in one listing: the mailbox column and the text's heads,
// and the failures of some mailboxes between the rows of the others.
TEST(ListBatchesOfSeveralMailboxes, ListAsTheSequentialReading) {
    std::vector<std::string> paths;
    for (const Mailbox &m : FixtureMailboxes("list-batches-all")) paths.push_back(m.path);
    ExpectTheSequentialListings(paths);
}

}  // namespace
}  // namespace xmbox_test
