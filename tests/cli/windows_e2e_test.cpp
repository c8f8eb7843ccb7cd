// Reading a mailbox in windows, each a module input of its own, gives what
// reading it whole gives: the same rows with the same offsets, the same
// files from split, the same messages from show and extract. The window
// size is the command's testing aid, --window-bytes; without it only a
// mailbox of 4 GiB or more is windowed.
#include "fixture_mailboxes.h"
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

std::vector<nlohmann::json> Rows(const std::string &jsonLines) {
    std::vector<nlohmann::json> rows;
    std::istringstream in(jsonLines);
    for (std::string line; std::getline(in, line);) rows.push_back(nlohmann::json::parse(line));
    return rows;
}

std::vector<std::string> Windowed(uint64_t bytes, std::vector<std::string> args) {
    args.insert(args.begin(), {"--window-bytes", std::to_string(bytes)});
    return args;
}

// The smallest window that holds every message whole: from a message's
// separator line through the next message's separator line, and a byte
// more for the look past a line end.
uint64_t SmallestWindow(const std::vector<nlohmann::json> &rows, uint64_t size) {
    uint64_t need = 1;
    for (size_t k = 0; k < rows.size(); ++k) {
        uint64_t from = k == 0 ? 0 : rows[k - 1]["end"].get<uint64_t>();
        uint64_t to = k + 1 < rows.size() ? rows[k + 1]["start"].get<uint64_t>() + 1 : size;
        need = std::max(need, to - from + 1);
    }
    return need;
}

class WindowedFixture : public ::testing::TestWithParam<Mailbox> {
  protected:
    void SetUp() override {
        const std::string &path = GetParam().path;
        size_ = fs::file_size(path);
        Outcome whole = RunXmbox({"-q", "list", "--format", "json", path});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        list_ = whole.out;
        rows_ = Rows(whole.out);
        smallest_ = SmallestWindow(rows_, size_);
    }

    // Window sizes that make the reading take more than one window.
    std::vector<uint64_t> WindowSizes() const {
        std::vector<uint64_t> sizes;
        for (uint64_t w :
             {smallest_, smallest_ + 1, smallest_ + 7, (smallest_ + size_) / 2, size_ - 1})
            if (w >= smallest_ && w < size_ &&
                std::find(sizes.begin(), sizes.end(), w) == sizes.end())
                sizes.push_back(w);
        return sizes;
    }

    uint64_t size_ = 0;
    uint64_t smallest_ = 0;
    std::string list_;
    std::vector<nlohmann::json> rows_;
};

TEST_P(WindowedFixture, ListIsTheSame) {
    if (WindowSizes().empty()) {
        // No smaller window holds every message: one is refused.
        Outcome o = RunXmbox(Windowed(size_ - 1, {"-q", "list", GetParam().path}));
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_NE(o.err.find("is larger than the"), std::string::npos) << o.err;
    }
    for (uint64_t w : WindowSizes()) {
        Outcome o = RunXmbox(Windowed(w, {"-q", "list", "--format", "json", GetParam().path}));
        ASSERT_EQ(o.exitCode, 0) << "window " << w << ": " << o.err;
        EXPECT_EQ(o.out, list_) << "window " << w;
        Outcome text = RunXmbox(Windowed(w, {"-q", "list", GetParam().path}));
        Outcome wholeText = RunXmbox({"-q", "list", GetParam().path});
        EXPECT_EQ(text.out, wholeText.out) << "window " << w;
    }
}

TEST_P(WindowedFixture, SplitIsTheSame) {
    std::string dir = FreshDirectory("windows-split-" + GetParam().name);
    Outcome whole = RunXmbox({"-q", "split", GetParam().path, dir + "/whole"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    std::vector<std::string> names = ListDirectory(dir + "/whole");
    ASSERT_EQ(names.size(), rows_.size());
    for (uint64_t w : WindowSizes()) {
        std::string out = dir + "/" + std::to_string(w);
        Outcome o = RunXmbox(Windowed(w, {"-q", "split", GetParam().path, out}));
        ASSERT_EQ(o.exitCode, 0) << "window " << w << ": " << o.err;
        ASSERT_EQ(ListDirectory(out), names) << "window " << w;
        for (const std::string &name : names)
            EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(dir + "/whole/" + name))
                << "window " << w << ", " << name;
    }
}

TEST_P(WindowedFixture, ShowAndExtractAreTheSame) {
    // The smallest window that holds each message, or the whole file.
    uint64_t w = WindowSizes().empty() ? size_ : WindowSizes().front();
    std::string dir = FreshDirectory("windows-extract-" + GetParam().name);
    std::vector<std::string> numbers;
    for (size_t n = rows_.size(); n >= 1; --n) numbers.push_back(std::to_string(n));
    std::vector<std::string> args = {"-q", "extract", GetParam().path};
    args.insert(args.end(), numbers.begin(), numbers.end());
    std::vector<std::string> wholeArgs = args, windowArgs = args;
    wholeArgs.insert(wholeArgs.end(), {"-o", dir + "/whole"});
    windowArgs.insert(windowArgs.end(), {"-o", dir + "/windowed"});
    ASSERT_EQ(RunXmbox(wholeArgs).exitCode, 0);
    Outcome o = RunXmbox(Windowed(w, windowArgs));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    for (size_t n = 1; n <= rows_.size(); ++n) {
        std::string file = MessageFile(n);
        std::string shown =
            RunXmbox(Windowed(w, {"-q", "show", GetParam().path, std::to_string(n)})).out;
        EXPECT_EQ(shown, ReadFile(dir + "/whole/" + file)) << "show " << n;
        EXPECT_EQ(ReadFile(dir + "/windowed/" + file), ReadFile(dir + "/whole/" + file)) << n;
    }
    Outcome beyond = RunXmbox(
        Windowed(w, {"-q", "show", GetParam().path, std::to_string(rows_.size() + 1)}));
    EXPECT_EQ(beyond.exitCode, 6);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WindowedFixture,
                         ::testing::ValuesIn(FixtureMailboxes("windows-fixtures")),
                         [](const auto &info) { return info.param.name; });

// The character set an encoded word selects stays in force for the plain
// bytes after it, into the next message; a window that begins at the next
// message keeps it too. Message 2's subject is the byte 0xE1, which
// KOI8-R shows as a Cyrillic letter and the default set as "á".
TEST(Windows, TheCharacterSetCarriesIntoTheNextWindow) {
    std::string first =
        "From a@b Mon Jan  1 10:00:00 2024\nSubject: =?koi8-r?B?4Q==?=\n\nx\n\n";
    std::string second = "From c@d Mon Jan  1 10:00:00 2024\nSubject: \xe1\n\ny\n\n";
    std::string third = "From e@f Mon Jan  1 10:00:00 2024\nSubject: =?utf-8?Q?z?= \xe1\n\nz\n";
    std::string dir = FreshDirectory("windows-charset");
    std::string path = dir + "/charset.mbox";
    WriteFile(path, first + second + third);
    Outcome whole = RunXmbox({"-q", "list", "--format", "json", path});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    std::vector<nlohmann::json> rows = Rows(whole.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["subject"], "\xd0\x90");  // U+0410
    EXPECT_EQ(rows[1]["subject"], "\xd0\x90");
    EXPECT_EQ(rows[2]["subject"], "z \xc3\xa1");  // the UTF-8 word selected the default set
    // A window of 120 bytes holds the first message whole but not the
    // second: the second window begins at the second message.
    Outcome windowed =
        RunXmbox({"--window-bytes", "120", "-q", "list", "--format", "json", path});
    ASSERT_EQ(windowed.exitCode, 0) << windowed.err;
    EXPECT_EQ(windowed.out, whole.out);
}

// A message that no window holds whole is refused, with its number, after
// the rows before it.
TEST(Windows, AMessageLargerThanAWindowIsAnError) {
    std::string small = "From a@b Mon Jan  1 10:00:00 2024\nSubject: s\n\nx\n\n";
    std::string large =
        "From c@d Mon Jan  1 10:00:00 2024\nSubject: l\n\n" + std::string(500, 'y') + "\n\n";
    std::string dir = FreshDirectory("windows-large");
    std::string path = dir + "/large.mbox";
    WriteFile(path, small + large + small);
    Outcome o = RunXmbox({"--window-bytes", "200", "-q", "list", "--format", "tsv", path});
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err, "xmbox: " + path +
                         ": message 2 is larger than the 200 bytes the module can read as one "
                         "input\n");
    EXPECT_NE(o.out.find("\ts\n"), std::string::npos) << "the first row is listed";
    Outcome split = RunXmbox({"--window-bytes", "200", "-q", "split", path, dir + "/split"});
    EXPECT_EQ(split.exitCode, 3);
    EXPECT_EQ(ListDirectory(dir + "/split"), std::vector<std::string>{MessageFile(1)});
    Outcome trace = RunXmbox({"--window-bytes", "200", "trace", path});
    EXPECT_EQ(trace.exitCode, 3);
    EXPECT_EQ(trace.out, "");
}

}  // namespace
}  // namespace xmbox_test
