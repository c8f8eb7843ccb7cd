// Durable files, seen in the system calls the command makes (through
// strace): no file gets a name before its data was synced, and every
// directory that got a final name is synced after it, before the command
// ends. So that after a crash no name stands for an empty or short file;
// --no-sync, the documented setting, makes neither wait.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace xmbox_test {
namespace {

// What the trace shows.
struct Syncs {
    int named = 0;          // final names given
    int namedUnsynced = 0;  // ... of which before the file's data was synced
    int dataSyncs = 0;
    int directorySyncs = 0;
    int unsyncedDirectories = 0;  // a final name given after its directory's last sync
    std::vector<std::string> problems;
};

// strace -f writes a call that another thread interrupts in two pieces:
// "PID call(args <unfinished ...>" and "PID <... call resumed>rest".
std::vector<std::string> WholeCalls(const std::string &log) {
    std::vector<std::string> calls;
    std::map<std::string, std::string> unfinished;
    std::istringstream in(log);
    static const std::regex resumed(R"(^(\d+) +<\.\.\. \w+ resumed>(.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        size_t cut = line.find(" <unfinished ...>");
        std::string pid = line.substr(0, line.find(' '));
        if (cut != std::string::npos) {
            unfinished[pid] = line.substr(0, cut);
        } else if (std::regex_match(line, m, resumed)) {
            calls.push_back(unfinished[m[1]] + m[2].str());
            unfinished.erase(m[1]);
        } else {
            calls.push_back(line);
        }
    }
    return calls;
}

// Follows descriptors and names through the calls: a file is opened
// (unnamed, or under a part name), synced, linked or renamed to its
// name; final names are the split's NNNNNN.eml and the names moved into
// a Maildir's new/.
Syncs Follow(const std::string &log) {
    Syncs s;
    std::set<std::string> synced;                          // descriptors synced
    std::map<std::string, std::set<std::string>> fdNames;  // temporary names a descriptor has
    std::map<std::string, bool> nameSynced;                // ... and whether synced
    std::set<std::string> pending;                         // directories that owe a sync
    std::string newDir;
    static const std::regex openCall(
        R"re(openat\((\w+), "([^"]*)", ([A-Z_|]+)(?:, \d+)?\) += (\d+))re");
    static const std::regex syncCall(R"((?:fdatasync|fsync)\((\d+)\) += 0)");
    static const std::regex linkCall(
        R"re(linkat\((\w+), "([^"]*)", (\w+), "([^"]*)", (\w+)\) += 0)re");
    static const std::regex renameCall(
        R"re(renameat2?\((\w+), "([^"]*)", (\w+), "([^"]*)"(?:, \w+)?\) += 0)re");
    static const std::regex closeCall(R"(close\((\d+)\) += 0)");
    static const std::regex finalName(R"(^\d{6}\.eml$)");
    // A name given: a final one (a split's file, a name in a Maildir's
    // new/) must be a synced file's, and its directory is owed a sync.
    auto give = [&](bool isSynced, const std::string &fd, const std::string &dir,
                    const std::string &name, const std::string &call) {
        bool final = std::regex_match(name, finalName) || (dir == newDir && !newDir.empty());
        if (!final) {
            nameSynced[name] = isSynced;
            if (!fd.empty()) fdNames[fd].insert(name);
            return;
        }
        ++s.named;
        if (!isSynced) {
            ++s.namedUnsynced;
            s.problems.push_back("named before its data was synced: " + call);
        }
        pending.insert(dir);
    };
    for (const std::string &call : WholeCalls(log)) {
        std::smatch m;
        if (std::regex_search(call, m, openCall)) {
            synced.erase(m[4]);
            fdNames.erase(m[4]);
            if (m[2] == "new" && m[3].str().find("O_DIRECTORY") != std::string::npos)
                newDir = m[4];
            if (m[3].str().find("O_CREAT") != std::string::npos) {
                fdNames[m[4]].insert(m[2]);
                nameSynced[m[2]] = false;
            }
        } else if (std::regex_search(call, m, syncCall)) {
            if (pending.erase(m[1])) {
                ++s.directorySyncs;
            } else {
                ++s.dataSyncs;
                synced.insert(m[1]);
                for (const std::string &name : fdNames[m[1]]) nameSynced[name] = true;
            }
        } else if (std::regex_search(call, m, linkCall)) {
            // linkat(fd, "", dir, name, AT_EMPTY_PATH), through
            // /proc/self/fd/N, or from a name: linkat(dir, from, dir, to, 0).
            if (m[2].str().rfind("/proc/self/fd/", 0) == 0) {
                std::string fd = m[2].str().substr(14);
                give(synced.count(fd) > 0, fd, m[3], m[4], call);
            } else if (m[2] == "") {
                give(synced.count(m[1]) > 0, m[1], m[3], m[4], call);
            } else {
                give(nameSynced[m[2]], "", m[3], m[4], call);
            }
        } else if (std::regex_search(call, m, renameCall)) {
            give(nameSynced[m[2]], "", m[3], m[4], call);
        } else if (std::regex_search(call, m, closeCall)) {
            synced.erase(m[1]);
            fdNames.erase(m[1]);
            if (pending.erase(m[1])) {
                ++s.unsyncedDirectories;
                s.problems.push_back("directory closed before it was synced: " + call);
            }
        }
    }
    s.unsyncedDirectories += static_cast<int>(pending.size());
    for (const std::string &d : pending) s.problems.push_back("directory never synced: " + d);
    return s;
}

bool StraceRuns() { return std::system("strace -o /dev/null true > /dev/null 2>&1") == 0; }

// The split under strace: its trace.
std::string Traced(const std::string &dir, const std::vector<std::string> &args) {
    std::string log = dir + "/strace.log";
    // LeakSanitizer cannot run under ptrace: the sanitizer build's leak
    // check is left to the other tests.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    Running command(args,
                    {"env", "ASAN_OPTIONS=" + options, "strace", "-f", "-qq", "-o", log, "-e",
                     "trace=openat,linkat,renameat,renameat2,fsync,fdatasync,close"});
    Outcome o = command.Finish(120);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    return ReadFile(log);
}

struct SplitCase {
    std::string name;
    std::vector<std::string> args;  // before the mailbox and the directory
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class DurableSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DurableSplit, NoFileIsNamedBeforeItsDataIsOnDisk) {
    if (!StraceRuns()) GTEST_SKIP() << "strace cannot trace here";
    std::string dir = FreshDirectory("durable");
    std::string box;
    for (int n = 1; n <= 60; ++n) {
        box += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::to_string(n) +
               "\n\n" + std::string(static_cast<size_t>(n) * 7, 'x') + "\n\n";
    }
    WriteFile(dir + "/box.mbox", box);
    std::string out = dir + "/out";
    std::vector<std::string> args = GetParam().args;
    // The old files that --force replaces.
    if (std::find(args.begin(), args.end(), "--force") != args.end()) {
        std::filesystem::create_directories(out);
        for (int n = 1; n <= 60; n += 2) WriteFile(out + "/" + MessageFile(n), "old");
    }
    args.insert(args.end(), {dir + "/box.mbox", out});
    Syncs s = Follow(Traced(dir, args));
    EXPECT_EQ(s.named, 60);
    EXPECT_EQ(s.namedUnsynced, 0);
    EXPECT_GE(s.dataSyncs, 60);
    EXPECT_GE(s.directorySyncs, 1);
    EXPECT_EQ(s.unsyncedDirectories, 0);
    for (const std::string &p : s.problems) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(
    Splits, DurableSplit,
    ::testing::Values(SplitCase{"in_order", {"--jobs", "1", "split"}},
                      SplitCase{"replacing", {"--jobs", "1", "split", "--force"}},
                      SplitCase{"parallel", {"--jobs", "3", "--chunk-bytes", "300", "split"}},
                      SplitCase{"maildir", {"--jobs", "1", "split", "--maildir"}},
                      SplitCase{"maildir_parallel",
                                {"--jobs", "3", "--chunk-bytes", "300", "split", "--maildir"}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

TEST(Durable, ExtractSyncsItsFileToo) {
    if (!StraceRuns()) GTEST_SKIP() << "strace cannot trace here";
    std::string dir = FreshDirectory("durable-extract");
    WriteFile(dir + "/basic.mbox", BasicFixture().Mailbox());
    Syncs s =
        Follow(Traced(dir, {"extract", dir + "/basic.mbox", "1", "3", "-o", dir + "/out"}));
    EXPECT_EQ(s.named, 2);
    EXPECT_EQ(s.namedUnsynced, 0);
    EXPECT_EQ(s.unsyncedDirectories, 0);
    for (const std::string &p : s.problems) ADD_FAILURE() << p;
}

// The setting that skips the waits, documented as such: names come
// without a sync of the data or of the directory.
TEST(Durable, NoSyncSyncsNothing) {
    if (!StraceRuns()) GTEST_SKIP() << "strace cannot trace here";
    std::string dir = FreshDirectory("durable-no-sync");
    WriteFile(dir + "/basic.mbox", BasicFixture().Mailbox());
    Syncs s = Follow(
        Traced(dir, {"--jobs", "1", "split", "--no-sync", dir + "/basic.mbox", dir + "/out"}));
    EXPECT_EQ(s.named, 3);
    EXPECT_EQ(s.dataSyncs, 0);
    EXPECT_EQ(s.directorySyncs, 0);
    EXPECT_EQ(ReadFile(dir + "/out/000002.eml"), BasicFixture().messages[1].extracted);
}

}  // namespace
}  // namespace xmbox_test
