// The host utility stand-in: global options and lead bytes.
#include "support/session.h"
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xmbox_test {
namespace {

// Checks the global option calls and the lead-byte lookup at their edges. Options outlive the call
// that stores them, so each test that sets one ends by dropping it, through a scope or by setting
// null. Buffers are first filled with this value, so that a byte the call wrote can be told from
// one it left alone. The lead-byte part stores nothing and walks a table of cases.
constexpr unsigned char kUntouched = 0xCC;

TEST(GlobalOption, IsAbsentUntilSetAndAfterRemoval) {
    unsigned char value[16];
    std::memset(value, kUntouched, sizeof value);
    uint32_t size = sizeof value;
    EXPECT_NE(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
    for (unsigned char b : value) EXPECT_EQ(b, kUntouched);
    {
        ScopedGlobalOption option(OPTION_INPUT_BUFFER_KB, 4u);
        // The size is both input and output, so it goes back to the full room before each call.
        size = sizeof value;
        EXPECT_EQ(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
    }
    size = sizeof value;
    EXPECT_NE(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
}

struct OptionCase {
    const char *label;
    std::string stored;
    uint32_t room;  // *size on the call
};
std::ostream &operator<<(std::ostream &out, const OptionCase &c) { return out << c.label; }

class GlobalOptionCopy : public ::testing::TestWithParam<OptionCase> {};

// The value is copied up to the room given; *size becomes the stored
// size, and the bytes past the copy are untouched.
TEST_P(GlobalOptionCopy, CopiesAtMostTheRoomAndTellsTheStoredSize) {
    const OptionCase &c = GetParam();
    ASSERT_EQ(UTSetGlobalOption(7000, c.stored.data(), static_cast<uint32_t>(c.stored.size())),
              0);
    unsigned char value[16];
    std::memset(value, kUntouched, sizeof value);
    uint32_t size = c.room;
    EXPECT_EQ(UTGetGlobalOption(7000, value, &size), 0);
    EXPECT_EQ(size, c.stored.size());
    // With 8 bytes stored and room for 4, 4 are copied, size becomes 8, and value[4] to value[15]
    // must keep the fill.
    size_t copied = std::min<size_t>(c.room, c.stored.size());
    EXPECT_EQ(std::memcmp(value, c.stored.data(), copied), 0);
    for (size_t i = copied; i < sizeof value; ++i) EXPECT_EQ(value[i], kUntouched) << i;
    UTSetGlobalOption(7000, nullptr, 0);
}

// The explicit lengths keep the zero bytes, as a string made from the literal alone would end
// after 0x04. The empty case still expects the get to return 0: an option of no bytes counts as
// set.
INSTANTIATE_TEST_SUITE_P(Sizes, GlobalOptionCopy,
                         ::testing::Values(OptionCase{"word", {"\x04\x00\x00\x00", 4}, 16},
                                           OptionCase{"fewer_than_asked", {"\x04\x00", 2}, 16},
                                           OptionCase{"more_than_room", "abcdefgh", 4},
                                           OptionCase{"no_room", "abc", 0},
                                           OptionCase{"empty", "", 16}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(GlobalOption, OptionsAreKeptApart) {
    ScopedGlobalOption a(7001, 1u);
    ScopedGlobalOption b(7002, 2u);
    uint32_t value = 0, size = 4;
    ASSERT_EQ(UTGetGlobalOption(7001, &value, &size), 0);
    EXPECT_EQ(value, 1u);
    // The size is not reset here, so the first read must have left enough room in it for the
    // second.
    ASSERT_EQ(UTGetGlobalOption(7002, &value, &size), 0);
    EXPECT_EQ(value, 2u);
}

struct LeadCase {
    uint32_t charset;
    // Wider than a byte so that 0x181 can be passed: its low byte 0x81 is a lead byte in
    // 0x13A40000, but the whole value must not count as one.
    uint32_t byte;
    bool lead;
};
std::ostream &operator<<(std::ostream &out, const LeadCase &c) {
    return out << std::hex << c.charset << " " << c.byte;
}

class LeadByte : public ::testing::TestWithParam<LeadCase> {};

TEST_P(LeadByte, FollowsTheCodePageRanges) {
    EXPECT_EQ(UTIsLeadByte(GetParam().charset, GetParam().byte) != 0, GetParam().lead);
}

// The cases sit on both sides of each change. For 0x13A40000 the lead bytes run from 0x81 to 0x9F
// and from 0xE0 to 0xFC, with 0xA0 and 0xDF as the ends of the gap. UTF-8 has none here, although
// 0xE0 starts a sequence in it.
INSTANTIATE_TEST_SUITE_P(
    Edges, LeadByte,
    ::testing::Values(LeadCase{0x13A40000, 0x80, false}, LeadCase{0x13A40000, 0x81, true},
                      LeadCase{0x13A40000, 0x9F, true}, LeadCase{0x13A40000, 0xA0, false},
                      LeadCase{0x13A40000, 0xDF, false}, LeadCase{0x13A40000, 0xE0, true},
                      LeadCase{0x13A40000, 0xFC, true}, LeadCase{0x13A40000, 0xFD, false},
                      LeadCase{0x13A80000, 0x80, false}, LeadCase{0x13A80000, 0x81, true},
                      LeadCase{0x13A80000, 0xFE, true}, LeadCase{0x13A80000, 0xFF, false},
                      LeadCase{0x13B50000, 0x81, true}, LeadCase{0x13B50000, 0xFF, false},
                      LeadCase{0x13B60000, 0xFE, true}, LeadCase{0x13B60000, 0x40, false},
                      LeadCase{0x13A40000, 0x181, false},
                      LeadCase{CHARSET_DEFAULT, 0x81, false},
                      LeadCase{CHARSET_UTF8, 0xE0, false}, LeadCase{0x14E20100, 0x81, false}));

}  // namespace
}  // namespace xmbox_test
