// The records the module shares with its host, and its own two records,
// laid out as the ABI says on every build: words 32 bits wide, addresses
// the platform's pointer size, fields in their documented order. On a
// 32-bit build (Win32, the module's own platform, and -m32 Linux) every
// offset is exact.
#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr bool kIs32Bit = sizeof(void *) == 4;

struct Field {
    const char *name;
    size_t offset;
    size_t offset32;  // on a 32-bit build
};

// Offsets strictly grow in the table's order, and are exact on 32 bits.
void ExpectLayout(const std::vector<Field> &fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].name);
        if (i > 0) {
            EXPECT_GT(fields[i].offset, fields[i - 1].offset) << "after " << fields[i - 1].name;
        }
        if (kIs32Bit) {
            EXPECT_EQ(fields[i].offset, fields[i].offset32);
        }
    }
}

TEST(AbiLayout, SaveDataIsThreeWordsOnEveryBuild) {
    EXPECT_EQ(sizeof(SaveData), 12u);
    ExpectLayout({{"savedPosition", offsetof(SaveData, savedPosition), 0},
                  {"messageCount", offsetof(SaveData, messageCount), 4},
                  {"itemCounter", offsetof(SaveData, itemCounter), 8}});

    // What the host is told to reserve, and what VwGetData then writes.
    uint16_t answered = 0;
    ASSERT_EQ(VwGetInfo(&answered, 1), 1u);
    EXPECT_EQ(answered, 12u);
    FilterInstance instance{};
    instance.savedPosition = 0x11111111u;
    instance.messageCount = 0x22222222u;
    instance.itemCounter = 0x33333333u;
    unsigned char bytes[16];
    std::memset(bytes, 0xEE, sizeof bytes);
    VwGetData(bytes, &instance);
    const unsigned char expected[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
                                        0x33, 0x33, 0x33, 0x33, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(AbiLayout, ExtractRequestWordsLieInTableOrder) {
    // Word 0 is the output object's address; words 1 to 9 are 32-bit.
    auto word = [](size_t n) { return n == 0 ? 0 : sizeof(HostIO *) + 4 * (n - 1); };
    const std::vector<Field> fields = {
        {"output", offsetof(ExtractRequest, output), 0},
        {"reserved1", offsetof(ExtractRequest, reserved1), 4},
        {"reserved2", offsetof(ExtractRequest, reserved2), 8},
        {"flags", offsetof(ExtractRequest, flags), 12},
        {"messageNumber", offsetof(ExtractRequest, messageNumber), 16},
        {"reserved5", offsetof(ExtractRequest, reserved5), 20},
        {"reserved6", offsetof(ExtractRequest, reserved6), 24},
        {"reserved7", offsetof(ExtractRequest, reserved7), 28},
        {"rangeStart", offsetof(ExtractRequest, rangeStart), 32},
        {"rangeEnd", offsetof(ExtractRequest, rangeEnd), 36},
    };
    ExpectLayout(fields);
    for (size_t n = 0; n < fields.size(); ++n)
        EXPECT_EQ(fields[n].offset, word(n)) << fields[n].name;
    if (kIs32Bit) {
        EXPECT_EQ(sizeof(ExtractRequest), 40u);
    }
}

TEST(AbiLayout, HostIOIsNineSlots) {
    constexpr size_t slot = sizeof(void (*)(void));
    EXPECT_EQ(sizeof(HostIO), 9 * slot);
    if (kIs32Bit) {
        EXPECT_EQ(sizeof(HostIO), 36u);
    }
    ExpectLayout({{"unused1", offsetof(HostIO, unused1), 0},
                  {"read", offsetof(HostIO, read), 4},
                  {"write", offsetof(HostIO, write), 8},
                  {"seek", offsetof(HostIO, seek), 12},
                  {"tell", offsetof(HostIO, tell), 16},
                  {"getInfo", offsetof(HostIO, getInfo), 20},
                  {"unused7", offsetof(HostIO, unused7), 24},
                  {"seek64", offsetof(HostIO, seek64), 28},
                  {"tell64", offsetof(HostIO, tell64), 32}});
    EXPECT_EQ(offsetof(HostIO, tell64), 8 * slot);
}

TEST(AbiLayout, EntryTableIsThirtySixPointerWords) {
    // One guard word past the table: the highest version fills every word
    // of the table and stops there.
    void *marker = &marker;
    void *table[ENTRY_TABLE_WORDS + 1];
    for (void *&w : table) w = marker;
    VwGetRtns(table, 0xFFFF);
    for (size_t i = 0; i < ENTRY_TABLE_WORDS; ++i) EXPECT_NE(table[i], marker) << "word " << i;
    EXPECT_EQ(table[ENTRY_TABLE_WORDS], marker);
    EXPECT_EQ(table[5], reinterpret_cast<void *>(&VwGetInfo));
    EXPECT_EQ(table[17], reinterpret_cast<void *>(&SODummy));
    EXPECT_EQ(table[35], nullptr);
}

TEST(AbiLayout, FilterInstanceFieldsInOrder) {
    // On 32 bits: a buffer is four words, the envelope two buffers and two
    // flags, the routine table 139 addresses.
    ExpectLayout({{"savedPosition", offsetof(FilterInstance, savedPosition), 0},
                  {"messageCount", offsetof(FilterInstance, messageCount), 4},
                  {"itemCounter", offsetof(FilterInstance, itemCounter), 8},
                  {"messageIndex", offsetof(FilterInstance, messageIndex), 12},
                  {"indexCapacity", offsetof(FilterInstance, indexCapacity), 16},
                  {"envelope", offsetof(FilterInstance, envelope), 20},
                  {"subject", offsetof(FilterInstance, subject), 60},
                  {"line", offsetof(FilterInstance, line), 76},
                  {"routines", offsetof(FilterInstance, routines), 92},
                  {"user1", offsetof(FilterInstance, user1), 648},
                  {"user2", offsetof(FilterInstance, user2), 652},
                  {"self", offsetof(FilterInstance, self), 656}});
    EXPECT_EQ(sizeof(SoRoutineTable), SO_ROUTINE_SLOTS * sizeof(SoRoutine));
}

TEST(AbiLayout, InputContextFieldsInOrder) {
    ExpectLayout({{"remaining", offsetof(InputContext, remaining), 0},
                  {"filled", offsetof(InputContext, filled), 4},
                  {"bufferStart", offsetof(InputContext, bufferStart), 8},
                  {"next", offsetof(InputContext, next), 16},
                  {"io", offsetof(InputContext, io), 20},
                  {"self", offsetof(InputContext, self), 24},
                  {"buffer", offsetof(InputContext, buffer), 28},
                  {"bufferSize", offsetof(InputContext, bufferSize), 32}});
    // The host's read stores its count straight into filled.
    EXPECT_EQ(sizeof(InputContext::filled), sizeof(uint32_t));
    EXPECT_EQ(sizeof(InputContext::bufferStart), sizeof(uint64_t));
}

}  // namespace
