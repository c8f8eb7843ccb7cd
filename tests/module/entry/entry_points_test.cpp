// The entry-point table, the information queries and the save data.
#include "module/entry/filter_instance.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace xmbox_test {
namespace {

// Turns a function into the untyped address a table word holds, so entry points of different
// signatures can share one array and be compared with the filled table.
void *Word(void (*function)(void)) { return reinterpret_cast<void *>(function); }
// Deduces the signature of the function passed. A function that takes and returns nothing fits
// both overloads equally, and the language then picks the non-template one.
template <typename Function>
void *Word(Function *function) {
    return reinterpret_cast<void *>(function);
}

// A table longer than the module's, each word a distinct value that is
// no address of an entry point.
constexpr int kTableWords = ENTRY_TABLE_WORDS + 4;
// Word 18, for example, gives 0x5E000012. The value is only compared, never dereferenced.
void *Sentinel(int word) { return reinterpret_cast<void *>(uintptr_t{0x5E000000} + word); }

// Each flag says whether VwGetRtns must overwrite that range of words at this version. Words 34
// and 35 have no flag because they are expected null at every version.
struct VersionCase {
    uint16_t version;
    bool entryPoints;  // words 0 to 17
    bool doSpecial;    // word 18
    bool null19to22;
    bool null23to33;
};
// Lets GoogleTest name the case in a failure message instead of dumping its bytes.
std::ostream &operator<<(std::ostream &out, const VersionCase &c) {
    return out << "version " << c.version;
}

class EntryTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(EntryTable, FillsTheWordsOfItsVersionAndNoOthers) {
    const VersionCase &c = GetParam();
    void *table[kTableWords];
    void *expected[kTableWords];
    // Both arrays start out equal, so a word that no step below changes in expected must come back
    // from VwGetRtns untouched.
    for (int i = 0; i < kTableWords; ++i) table[i] = expected[i] = Sentinel(i);
    // Outside every condition: even version 0, which sets no other word, clears these two.
    expected[34] = expected[35] = nullptr;
    if (c.entryPoints) {
        // The position in this list is the word's index in the table, so the order matters:
        // VwGetInfo, sixth here, is expected in word 5.
        void *const entryPoints[] = {
            Word(VwStreamOpen), Word(VwStreamSection), Word(VwStreamRead),  Word(VwStreamTell),
            Word(VwStreamSeek), Word(VwGetInfo),       Word(VwGetData),     Word(VwSetData),
            Word(VwLocalUp),    Word(VwLocalDown),     Word(VwAllocProc),   Word(VwFreeProc),
            Word(VwSetUser),    Word(VwSetSoRtn),      Word(VwStreamClose),
        };
        // The bound is the length of entryPoints and has to change with it.
        for (int i = 0; i < 15; ++i) expected[i] = entryPoints[i];
        expected[15] = expected[16] = nullptr;
        expected[17] = Word(SODummy);
    }
    if (c.doSpecial) expected[18] = Word(VwDoSpecial);
    if (c.null19to22)
        for (int i = 19; i <= 22; ++i) expected[i] = nullptr;
    if (c.null23to33)
        for (int i = 23; i <= 33; ++i) expected[i] = nullptr;

    VwGetRtns(table, c.version);
    // Runs four words past the module's table, so a write beyond its end shows up as a lost
    // sentinel.
    for (int i = 0; i < kTableWords; ++i) EXPECT_EQ(table[i], expected[i]) << "word " << i;
}

// The pairs 18 and 19, 22 and 23, 29 and 30 sit on either side of a version where more words get
// filled. 0x8000 and 0xFFFF would turn negative if the version were treated as a signed 16-bit
// number, and would then fill too little.
INSTANTIATE_TEST_SUITE_P(Versions, EntryTable,
                         ::testing::Values(VersionCase{0, false, false, false, false},
                                           VersionCase{1, true, false, false, false},
                                           VersionCase{18, true, false, false, false},
                                           VersionCase{19, true, true, false, false},
                                           VersionCase{22, true, true, false, false},
                                           VersionCase{23, true, true, true, false},
                                           VersionCase{29, true, true, true, false},
                                           VersionCase{30, true, true, true, true},
                                           VersionCase{0x8000, true, true, true, true},
                                           VersionCase{0xFFFF, true, true, true, true}),
                         [](const auto &info) { return std::to_string(info.param.version); });

// Every answer lands at the start of the buffer given (here one byte into
// a larger one, so that the answers need no alignment) and nothing else
// of the buffer changes.
constexpr unsigned char kUntouched = 0xCC;
// The longest answer is 12 bytes and starts at byte 1, which leaves at least 27 guard bytes behind
// it.
constexpr size_t kAnswerBuffer = 40;

struct InfoCase {
    uint16_t type;
    std::string bytes;  // the answer; checked only for its length when format is set
    bool format;        // the build date or time
};
std::ostream &operator<<(std::ostream &out, const InfoCase &c) {
    return out << "type " << c.type;
}

class InfoQuery : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoQuery, WritesItsAnswerAndNothingElse) {
    const InfoCase &c = GetParam();
    unsigned char buffer[kAnswerBuffer];
    std::memset(buffer, kUntouched, sizeof buffer);
    EXPECT_EQ(VwGetInfo(buffer + 1, c.type), 1u);
    EXPECT_EQ(buffer[0], kUntouched);
    // The text of the build date and time changes from build to build, so for them only the length
    // counts here; separate tests below check their form.
    if (!c.format) {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + 1), c.bytes.size()), c.bytes);
    }
    for (size_t i = 1 + c.bytes.size(); i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], kUntouched) << "byte " << i - 1 << " of the answer buffer";
}

// Numbers are expected little-endian: type 3 answers the bytes 08 01, which is 0x0108. The
// explicit lengths are needed because a plain literal would end at its first zero byte. The runs
// of 'd' and 't' only supply the lengths 12 and 9, terminating zero included.
INSTANTIATE_TEST_SUITE_P(
    EveryType, InfoQuery,
    ::testing::Values(
        InfoCase{1, {"\x0c\x00", 2}, false}, InfoCase{2, {"\x6c\x00", 2}, false},
        InfoCase{3, {"\x08\x01", 2}, false}, InfoCase{4, {"\x90\x01", 2}, false},
        InfoCase{5, {"\xb8\x01", 2}, false}, InfoCase{6, {"\x01\x00", 2}, false},
        InfoCase{7, {"\x19\x07", 2}, false}, InfoCase{8, std::string(12, 'd'), true},
        InfoCase{9, std::string(9, 't'), true}, InfoCase{10, {"\x0c\x00", 2}, false},
        InfoCase{11, {"\x00\x00", 2}, false}, InfoCase{12, {"\x78\x56\x34\x12", 4}, false},
        InfoCase{13, {"\x00\x00\x00\x00", 4}, false}),
    [](const auto &info) { return std::to_string(info.param.type); });

class UnknownInfoQuery : public ::testing::TestWithParam<uint16_t> {};

TEST_P(UnknownInfoQuery, AnswersZeroAndWritesNothing) {
    unsigned char buffer[kAnswerBuffer];
    std::memset(buffer, kUntouched, sizeof buffer);
    EXPECT_EQ(VwGetInfo(buffer, GetParam()), 0u);
    for (unsigned char b : buffer) EXPECT_EQ(b, kUntouched);
}

// 0 and 14 lie directly beside the valid range. 0x8001 would be answered as type 1 if the top bit
// were dropped.
INSTANTIATE_TEST_SUITE_P(OutsideOneToThirteen, UnknownInfoQuery,
                         ::testing::Values(0, 14, 15, 0x7FFF, 0x8000, 0x8001, 0xFFFF));

// Stops at the first character that is not a digit, so a terminator inside the n characters ends
// the check with false. The cast keeps negative char values away from isdigit, where they are
// undefined.
bool Digits(const char *text, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

TEST(InfoQuery, BuildDateIsMonthDayYear) {
    char date[12];
    // Asserted rather than expected, since the checks below print and parse the buffer as
    // terminated text.
    ASSERT_EQ(VwGetInfo(date, 8), 1u);
    ASSERT_EQ(date[11], '\0');
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::string month(date, 3);
    size_t at = std::string(kMonths).find(month);
    // The remainder rejects a match that straddles two names: "anF" is found at 1, while "Feb" is
    // found at 3.
    EXPECT_TRUE(at != std::string::npos && at % 3 == 0) << date;
    EXPECT_EQ(date[3], ' ') << date;
    // The day in two characters, a space before 1 to 9.
    int day = date[4] == ' ' ? date[5] - '0' : (date[4] - '0') * 10 + (date[5] - '0');
    EXPECT_TRUE(date[4] == ' ' || std::isdigit(static_cast<unsigned char>(date[4]))) << date;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[5]))) << date;
    // A leading zero is refused separately, because "07" would still compute to day 7.
    EXPECT_TRUE(day >= 1 && day <= 31 && (date[4] != '0')) << date;
    EXPECT_EQ(date[6], ' ') << date;
    EXPECT_TRUE(Digits(date + 7, 4)) << date;
    EXPECT_GE(std::atoi(date + 7), 2024) << date;
}

TEST(InfoQuery, BuildTimeIsHoursMinutesSeconds) {
    char time[9];
    ASSERT_EQ(VwGetInfo(time, 9), 1u);
    ASSERT_EQ(time[8], '\0');
    EXPECT_TRUE(Digits(time, 2) && Digits(time + 3, 2) && Digits(time + 6, 2)) << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    // atoi stops at the colon, so each call reads just its own two digits.
    EXPECT_LE(std::atoi(time), 23) << time;
    EXPECT_LE(std::atoi(time + 3), 59) << time;
    // 60 is allowed because C's calendar time leaves room for a leap second.
    EXPECT_LE(std::atoi(time + 6), 60) << time;
}

TEST(InfoQuery, BuildDateAndTimeAreFixed) {
    char first[24], second[24];
    VwGetInfo(first, 8);
    VwGetInfo(first + 12, 9);
    VwGetInfo(second, 8);
    VwGetInfo(second + 12, 9);
    // The date fills bytes 0 to 11 and the time bytes 12 to 20; the last three bytes are never
    // written and must stay out of the comparison.
    EXPECT_EQ(std::memcmp(first, second, 21), 0);
}

// SaveData is the instance's first three words, in order, little-endian,
// taken as they come.
TEST(SaveData, RoundTripsThroughTheInstance) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    unsigned char in[13];
    // The first word shows the byte order, 01 02 03 04 becoming 0x04030201. The others, all ones
    // and only the top bit set, show that large values are not clamped or rejected.
    const unsigned char words[12] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
    std::memcpy(in + 1, words, sizeof words);  // unaligned, as a host may keep it
    FilterInstance before;
    // Copied as raw bytes so that padding matches too when memcmp compares the two.
    std::memcpy(&before, instance, sizeof before);
    VwSetData(in + 1, instance);
    EXPECT_EQ(instance->savedPosition, 0x04030201u);
    EXPECT_EQ(instance->messageCount, 0xFFFFFFFFu);
    EXPECT_EQ(instance->itemCounter, 0x80000000u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(instance) + 12,
                          reinterpret_cast<char *>(&before) + 12, sizeof before - 12),
              0)
        << "VwSetData changed more than the three words";

    unsigned char out[18];
    std::memset(out, kUntouched, sizeof out);
    // A fresh snapshot is needed, as VwSetData has changed the first three words since the last
    // one.
    std::memcpy(&before, instance, sizeof before);
    VwGetData(out + 3, instance);
    EXPECT_EQ(std::memcmp(out + 3, words, 12), 0);
    // The answer fills bytes 3 to 14, so these are the three guard bytes on each side.
    for (int i : {0, 1, 2, 15, 16, 17}) EXPECT_EQ(out[i], kUntouched) << "byte " << i;
    EXPECT_EQ(std::memcmp(instance, &before, sizeof before), 0)
        << "VwGetData changed the instance";
    VwFreeProc(instance);
}

TEST(SaveData, IsZeroAfterVwStreamOpen) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kInstalled, {}});
    // Nonzero values go in before the open, so the zeros read afterwards can only come from a
    // reset.
    s.SetData(SaveData{7, 8, 9});
    s.Open();
    unsigned char out[12];
    // Filled with a nonzero pattern so that a VwGetData that wrote nothing could not pass.
    std::memset(out, kUntouched, sizeof out);
    VwGetData(out, s.instance());
    for (unsigned char b : out) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace xmbox_test
