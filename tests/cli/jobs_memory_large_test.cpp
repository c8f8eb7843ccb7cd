// The parallel reading's memory on the mailboxes that made it grow with
// the mailbox: interleaved Content-Length chains, whose cuts never meet
// the reading, and a million small messages (tests/support/
// mailbox_shapes.h), 64 MiB each. At four jobs, list, show of the last
// message and (for the chains) split give what --jobs 1 gives, and the
// command's peak resident memory stays within 24 MiB of --jobs 1's: three
// chunks' worth (2 MiB a chunk here) a thread. Before the bound the chains
// took 33 MiB more and the small messages 155 MiB more.
//
// The peak is the child's ru_maxrss, a measure only an optimised build
// without the sanitizers gives (a limit on address space would measure
// the threads' malloc arenas, reserved and not used); the test process
// stays small, as its pages count in the child until the exec.
#include "run_command.h"
#include "support/mailbox_shapes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

constexpr long kAllowedKib = 24 * 1024;

struct Shape {
    std::string name;
    bool split;  // the split too (the small messages would make a million files)
};

// Writes the shape to path, piece by piece; answers its messages.
uint64_t Generate(const Shape &shape, const std::string &path) {
    std::ofstream out(path, std::ios::binary);
    auto sink = [&](std::string_view piece) { out.write(piece.data(), piece.size()); };
    uint64_t size = uint64_t{64} << 20;
    uint64_t messages = shape.name == "InterleavedChains" ? InterleavedChains(size, 20, sink)
                                                          : SmallMessages(size, sink);
    out.close();
    EXPECT_TRUE(out.good());
    return messages;
}

// Whether two files hold the same bytes, read a block at a time.
bool SameFile(const std::string &a, const std::string &b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 16), q(1 << 16);
    for (;;) {
        x.read(p.data(), p.size());
        y.read(q.data(), q.size());
        if (x.gcount() != y.gcount()) return false;
        if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        if (x.gcount() == 0) return x.eof() && y.eof();
    }
}

// Whether two split directories hold the same names with the same bytes.
bool SameDirectory(const std::string &a, const std::string &b) {
    std::vector<std::string> names = ListDirectory(a);
    if (names != ListDirectory(b)) return false;
    for (const std::string &name : names)
        if (!SameFile(a + "/" + name, b + "/" + name)) return false;
    return true;
}

class JobsMemory : public ::testing::TestWithParam<Shape> {};

TEST_P(JobsMemory, StaysWithinTheBound) {
    const Shape &shape = GetParam();
    std::string dir = FreshDirectory("jobs-memory");
    std::string box = dir + "/" + shape.name + ".mbox";
    uint64_t messages = Generate(shape, box);
    std::vector<std::vector<std::string>> commands = {{"list", "--format", "tsv", box},
                                                      {"show", box, std::to_string(messages)}};
    if (shape.split) commands.push_back({"split", box, "OUT"});
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0]);
        long peak[2] = {0, 0};
        std::string outputs[2];
        for (int parallel = 0; parallel < 2; ++parallel) {
            std::vector<std::string> args{"-q", "--jobs", parallel ? "4" : "1"};
            RunOptions options;
            outputs[parallel] =
                dir + "/" + command[0] + (parallel ? "-parallel" : "-sequential");
            for (std::string arg : command)
                args.push_back(arg == "OUT" ? outputs[parallel] : arg);
            if (command[0] != "split") options.stdoutPath = outputs[parallel];
            Outcome o = RunXmbox(args, options);
            ASSERT_EQ(o.exitCode, 0) << o.err;
            peak[parallel] = o.peakKib;
        }
        if (command[0] == "split") {
            EXPECT_EQ(ListDirectory(outputs[1]).size(), messages);
            EXPECT_TRUE(SameDirectory(outputs[0], outputs[1]));
            fs::remove_all(outputs[0]);
            fs::remove_all(outputs[1]);
        } else {
            EXPECT_TRUE(SameFile(outputs[0], outputs[1]));
        }
        EXPECT_LE(peak[1], peak[0] + kAllowedKib)
            << "--jobs 1: " << peak[0] << " KiB, --jobs 4: " << peak[1] << " KiB";
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shapes, JobsMemory,
                         ::testing::Values(Shape{"InterleavedChains", true},
                                           Shape{"SmallMessages", false}),
                         [](const ::testing::TestParamInfo<Shape> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace xmbox_test
