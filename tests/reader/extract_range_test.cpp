// A byte range comes out the same whatever the windows of the reading:
// its last line whole, as from the whole file, never cut at a window's
// end. Ranges of every fixture, starting and ending anywhere.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

std::string Range(const std::string &mailbox, uint64_t start, uint64_t end,
                  uint64_t windowBytes) {
    xmbox::ReaderOptions o = Options();
    o.windowBytes = windowBytes;
    xmbox::Reader reader = xmbox::Reader::open(mailbox, o);
    std::string bytes;
    xmbox::StringSink sink(bytes);
    reader.extractRange(start, end, sink);
    return bytes;
}

// The case that showed it: the range's line cut to the window's 3 bytes.
TEST(ExtractRange, TheLastLineIsWholeInWindowsOfThreeBytes) {
    std::string box = "From a@b Mon Jan  1 10:00:00 2024\nSubject: x\n\nsome body\n123456789\n";
    std::string path = (fs::path(FreshDirectory("range-three")) / "box.mbox").string();
    WriteFile(path, box);
    size_t line = box.find("123");
    EXPECT_EQ(Range(path, line, line + 2, 3), "123456789\n");
    EXPECT_EQ(Range(path, line, line + 2, 0), "123456789\n");
}

class ExtractRangeInWindows : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtractRangeInWindows, IsTheSameWhateverTheWindows) {
    std::string bytes = ReadFile(GetParam());
    uint64_t size = bytes.size();
    uint32_t x = 12345;
    auto next = [&x](uint64_t n) {
        x = x * 1103515245u + 12345u;
        return n == 0 ? 0 : (x >> 8) % n;
    };
    for (int i = 0; i < 40; ++i) {
        uint64_t start = next(size + 1);
        uint64_t end = start + next(size - start + 2);
        std::string whole = Range(GetParam(), start, end, 0);
        for (uint64_t window : {uint64_t{3}, uint64_t{17}, uint64_t{300}}) {
            SCOPED_TRACE("range " + std::to_string(start) + " to " + std::to_string(end) +
                         ", window bytes " + std::to_string(window));
            EXPECT_EQ(whole, Range(GetParam(), start, end, window));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, ExtractRangeInWindows,
                         ::testing::ValuesIn(FixtureMailboxes()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace xmbox_reader_test
