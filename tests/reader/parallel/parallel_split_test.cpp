// Copying out with the parallel reading gives what the sequential reading
// gives: the split into a directory (names and bytes) and into a Maildir
// (the messages delivered), every message by number, the count, and the
// same failure with the same files left when a name is taken. Built under
// ThreadSanitizer by the tsan preset.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

// The ways of reading compared with jobs 1.
struct Way {
    uint32_t jobs;
    uint64_t chunkBytes;
    uint64_t windowBytes;
};

const Way kWays[] = {{2, 13, 0}, {3, 40, 0}, {8, 100, 0}, {3, 40, 2000}};

xmbox::ReaderOptions OptionsFor(const Way &w) {
    xmbox::ReaderOptions o = Options();
    o.jobs = w.jobs;
    o.chunkBytes = w.chunkBytes;
    o.windowBytes = w.windowBytes;
    return o;
}

std::string Describe(const Way &w) {
    return "jobs " + std::to_string(w.jobs) + ", chunk bytes " + std::to_string(w.chunkBytes) +
           ", window bytes " + std::to_string(w.windowBytes);
}

// Every file under dir with its bytes, by name; or the failure.
std::vector<std::string> SplitInto(const std::string &mailbox, const std::string &dir,
                                   const xmbox::ReaderOptions &o, bool maildir,
                                   xmbox::SplitOptions split = {}) {
    std::vector<std::string> out;
    split.maildir = maildir;
    try {
        xmbox::Reader reader = xmbox::Reader::open(mailbox, o);
        reader.split(dir, split);
    } catch (const xmbox::Error &e) {
        std::string what = e.what();
        // The failing name is the directory's, which differs by test.
        out.push_back("failure " + std::to_string(e.exitCode()) + ": " +
                      what.substr(what.find_last_of("/\\") + 1));
    }
    std::vector<std::string> files;
    for (const std::string &name : Inventory(dir)) {
        if (fs::is_directory(fs::path(dir) / name)) continue;
        // A Maildir's names are unique, not the same: its messages count.
        files.push_back((maildir ? fs::path(name).parent_path().string() : name) + "\n" +
                        ReadFile((fs::path(dir) / name).string()));
    }
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
    return out;
}

// Every message by number, then the count; or the failure.
std::vector<std::string> EveryMessage(const std::string &mailbox,
                                      const xmbox::ReaderOptions &o) {
    std::vector<std::string> out;
    try {
        xmbox::Reader reader = xmbox::Reader::open(mailbox, o);
        uint64_t count = reader.count();
        out.push_back("count " + std::to_string(count));
        // From the last down: each is found by reading again.
        for (uint64_t n = count; n >= 1; --n) out.push_back(reader.messageBytes(n));
        reader.locate(count + 1);
    } catch (const xmbox::Error &e) {
        out.push_back("failure " + std::to_string(e.exitCode()) + ": " + e.what());
    }
    return out;
}

class ParallelCopy : public ::testing::TestWithParam<std::string> {};

TEST_P(ParallelCopy, SplitsAsTheSequentialReading) {
    std::string name = fs::path(GetParam()).stem().string();
    for (bool maildir : {false, true}) {
        std::string base = name + (maildir ? "-maildir" : "-dir");
        std::vector<std::string> expected = SplitInto(GetParam(), FreshDirectory(base + "-seq"),
                                                      OptionsFor({1, 0, 0}), maildir);
        std::vector<std::string> windowed = SplitInto(
            GetParam(), FreshDirectory(base + "-seqw"), OptionsFor({1, 0, 2000}), maildir);
        for (const Way &w : kWays) {
            SCOPED_TRACE(Describe(w) + (maildir ? ", Maildir" : ""));
            EXPECT_EQ(
                w.windowBytes == 0 ? expected : windowed,
                SplitInto(GetParam(), FreshDirectory(base + "-par"), OptionsFor(w), maildir));
        }
    }
}

TEST_P(ParallelCopy, CopiesEveryMessageAsTheSequentialReading) {
    std::vector<std::string> expected = EveryMessage(GetParam(), OptionsFor({1, 0, 0}));
    for (const Way &w : kWays) {
        if (w.windowBytes != 0) continue;
        SCOPED_TRACE(Describe(w));
        EXPECT_EQ(expected, EveryMessage(GetParam(), OptionsFor(w)));
    }
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, ParallelCopy, ::testing::ValuesIn(FixtureMailboxes()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A name already taken: the sequential split writes the messages before
// it and fails there; so does the parallel one, and whatever it wrote
// after it is gone again.
TEST(ParallelCopy, StopsAtTheFirstNameTakenAsTheSequentialSplit) {
    for (const char *taken : {"000003.eml", "000020.eml", "000037.eml"}) {
        SCOPED_TRACE(taken);
        auto split = [&](const Way &w, const std::string &label) {
            std::string dir = FreshDirectory(std::string("taken-") + label);
            WriteFile((fs::path(dir) / taken).string(), "mine\n");
            return SplitInto(SamplePath(), dir, OptionsFor(w), false);
        };
        std::vector<std::string> expected = split({1, 0, 0}, "seq");
        ASSERT_EQ(expected.front().substr(0, 10), "failure 5:");
        for (const Way &w : kWays) {
            SCOPED_TRACE(Describe(w));
            EXPECT_EQ(expected, split(w, "par"));
        }
    }
}

// The split's options: files kept that exist, names of other widths,
// numbers from elsewhere, files replaced.
TEST(ParallelCopy, TakesTheSplitOptionsAsTheSequentialSplit) {
    const xmbox::SplitOptions kOptions[] = {
        {.skipExisting = true},
        {.digits = 3, .start = 995},
        {.force = true, .digits = 1, .start = 7},
    };
    for (const xmbox::SplitOptions &options : kOptions) {
        SCOPED_TRACE("digits " + std::to_string(options.digits) + ", start " +
                     std::to_string(options.start));
        auto split = [&](const Way &w, const std::string &label) {
            std::string dir = FreshDirectory("options-" + label);
            // One name taken: kept, or replaced.
            WriteFile((fs::path(dir) / "000020.eml").string(), "mine\n");
            WriteFile((fs::path(dir) / "1001.eml").string(), "mine\n");
            WriteFile((fs::path(dir) / "9.eml").string(), "mine\n");
            return SplitInto(SamplePath(), dir, OptionsFor(w), false, options);
        };
        std::vector<std::string> expected = split({1, 0, 0}, "seq");
        for (const Way &w : kWays) {
            SCOPED_TRACE(Describe(w));
            EXPECT_EQ(expected, split(w, "par"));
        }
    }
}

// A message larger than a window: the sequential split writes every
// message before it and fails there; so does the parallel one, also when
// the message before it is the last of its chunk's copies still to post.
TEST(ParallelCopy, StopsAtAMessageLargerThanAWindowAsTheSequentialSplit) {
    const std::string sep = "From a@b.example Mon Jan  1 10:00:00 2024\n";
    std::string mailbox;
    for (int i = 1; i <= 4; ++i)
        mailbox += sep + "Subject: small " + std::to_string(i) + "\n\nbody " +
                   std::to_string(i) + "\n\n";
    mailbox += sep + "Subject: large\n\n" + std::string(3000, 'x') + "\n\n";
    mailbox += sep + "Subject: after\n\nbody\n";
    const std::string path = FreshDirectory("large-window") + "/large.mbox";
    WriteFile(path, mailbox);
    const Way kWindowed[] = {{8, 13, 2000}, {2, 13, 2000}, {3, 40, 2000}, {8, 100, 2000}};
    for (bool maildir : {false, true}) {
        std::vector<std::string> expected =
            SplitInto(path, FreshDirectory("large-seq"), OptionsFor({1, 0, 2000}), maildir);
        ASSERT_EQ(expected.size(), 5u);
        ASSERT_EQ(expected.front().substr(0, 10), "failure 3:");
        for (const Way &w : kWindowed) {
            SCOPED_TRACE(Describe(w) + (maildir ? ", Maildir" : ""));
            EXPECT_EQ(expected,
                      SplitInto(path, FreshDirectory("large-par"), OptionsFor(w), maildir));
        }
    }
}

}  // namespace
}  // namespace xmbox_reader_test
