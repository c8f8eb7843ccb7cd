// Character-set labels: substring search and the ordered key table.
#include "module/decode/header_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A zero-terminated copy that ends exactly where its heap block ends, so
// that a read past the terminator is caught under AddressSanitizer.
class TightString {
  public:
    explicit TightString(const std::string &s) : bytes_(s.begin(), s.end()) {
        bytes_.push_back('\0');
        bytes_.shrink_to_fit();
    }
    const char *c_str() const { return bytes_.data(); }

  private:
    std::vector<char> bytes_;
};

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// --- FindSubstringNoCase ---

struct SearchCase {
    const char *name;
    std::string label;
    std::string key;
    int offset;  // of the answer within label, -1 for null
};

void PrintTo(const SearchCase &c, std::ostream *out) { *out << c.name; }

class FindSubstringNoCaseTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindSubstringNoCaseTest, AnswersFirstOccurrence) {
    const SearchCase &c = GetParam();
    TightString label(c.label);
    TightString key(c.key);
    const char *found = FindSubstringNoCase(label.c_str(), key.c_str());
    if (c.offset < 0) {
        EXPECT_EQ(found, nullptr);
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found - label.c_str(), c.offset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindSubstringNoCaseTest,
    ::testing::Values(SearchCase{"Whole", "utf-8", "utf-8", 0},
                      SearchCase{"AtEnd", "x-mac-roman", "roman", 6},
                      SearchCase{"FirstOfTwo", "abab", "ab", 0},
                      SearchCase{"LabelUpperKeyLower", "ISO-8859-1", "8859-1", 4},
                      SearchCase{"KeyUpperLabelLower", "shift_jis", "JIS", 6},
                      SearchCase{"MixedCase", "ShIfT", "sHiFt", 0},
                      SearchCase{"RetriesAfterPartialMatch", "aaab", "aab", 1},
                      SearchCase{"Absent", "iso-2022-jp", "jis", -1},
                      SearchCase{"KeyLongerThanLabel", "utf", "utf-8", -1},
                      SearchCase{"KeyOneLongerThanLabel", "utf-", "utf-8", -1},
                      SearchCase{"EmptyLabel", "", "a", -1},
                      SearchCase{"EmptyKeyIsAtStart", "abc", "", 0},
                      SearchCase{"EmptyKeyInEmptyLabel", "", "", 0},
                      // Only A to Z fold: 0xC9 is not the same byte as 0xE9,
                      // and "@" (0x40) is not "`" (0x60).
                      SearchCase{"HighBytesDoNotFold", "caf\xC9", "caf\xE9", -1},
                      SearchCase{"HighBytesMatchThemselves", "caf\xE9", "\xE9", 3},
                      SearchCase{"PunctuationDoesNotFold", "a@b", "a`b", -1},
                      SearchCase{"LongestLabel", std::string(30, 'x') + "y", "y", 30}),
    [](const auto &info) { return std::string(info.param.name); });

// --- CharsetIdFromName: every key alone gives its row's id ---

struct KeyRow {
    std::vector<const char *> keys;
    uint32_t id;
};

// The key table, row by row, as the module documents it.
const std::vector<KeyRow> kDocumentedRows = {
    {{"ascii", "plain"}, 0x14B00000},
    {{"utf-8", "utf8"}, 0x000B000B},
    {{"utf-7", "utf7"}, 0x000B000C},
    {{"1250"}, 0x14E20100},
    {{"1251"}, 0x14E30100},
    {{"1252"}, 0x14E40100},
    {{"1253"}, 0x14E50100},
    {{"1254"}, 0x14E60100},
    {{"1255"}, 0x14E70100},
    {{"1256"}, 0x14E80100},
    {{"1257"}, 0x14E90100},
    {{"mac-romanian", "apple-romanian", "macromanian"}, 0x80020100},
    {{"mac-croatian", "apple-croatian", "maccroatian"}, 0x80010100},
    {{"mac-iceland", "apple-iceland", "maciceland"}, 0x80040100},
    {{"mac-turkish", "apple-turkish", "macturkish"}, 0x80030100},
    {{"mac-cyrillic", "apple-cyrillic", "maccyrillic"}, 0x80050100},
    {{"mac-arabic", "apple-arabic", "macarabic"}, 0x800A0100},
    {{"mac-greek", "apple-greek", "macgreek"}, 0x80060100},
    {{"mac-hebrew", "apple-hebrew", "machebrew"}, 0x80090100},
    {{"mac-roman", "apple-roman", "macroman"}, 0x80000100},
    {{"8859-1", "8859_1", "latin1"}, 0x00080101},
    {{"8859-2", "8859_2", "latin2"}, 0x00080102},
    {{"8859-3", "8859_3", "latin3"}, 0x00080103},
    {{"8859-4", "8859_4", "latin4"}, 0x00080104},
    {{"8859-9", "8859_9", "latin5"}, 0x00080109},
    {{"8859-5", "8859_5", "cyrillic"}, 0x00080105},
    {{"8859-6", "8859_6", "arabic"}, 0x00080106},
    {{"8859-7", "8859_7", "greek"}, 0x00080107},
    {{"8859-8", "8859_8", "hebrew"}, 0x00080108},
    {{"koi8-r"}, 0x436E0100},
    {{"932", "shift", "jis", "kanji", "euc-jp"}, 0x13A40000},
    {{"936", "2312", "gbk", "chinese", "euc-cn"}, 0x13A80000},
    {{"949", "5601", "korean", "euc-kr"}, 0x13B50000},
    {{"950", "big5"}, 0x13B60000},
    {{"866"}, 0x13620100},
    {{"roman8"}, 0x201A0100},
};

TEST(CharsetIdFromNameTest, DocumentedTableHasAllKeys) {
    size_t keys = 0;
    for (const KeyRow &row : kDocumentedRows) keys += row.keys.size();
    EXPECT_EQ(kDocumentedRows.size(), 36u);
    EXPECT_EQ(keys, 87u);
}

TEST(CharsetIdFromNameTest, EveryKeyGivesItsRowsIdInEitherCase) {
    for (const KeyRow &row : kDocumentedRows) {
        for (const char *key : row.keys) {
            TightString lower(key);
            TightString upper(Upper(key));
            EXPECT_EQ(CharsetIdFromName(lower.c_str()), row.id) << key;
            EXPECT_EQ(CharsetIdFromName(upper.c_str()), row.id) << Upper(key);
        }
    }
}

TEST(CharsetIdFromNameTest, SingleByteBitMarksExactlyTheSingleByteRows) {
    // Rows 4 to 30, 35 and 36 (from 1) carry the bit; the rest do not.
    for (size_t i = 0; i < kDocumentedRows.size(); ++i) {
        size_t row = i + 1;
        bool singleByte = (row >= 4 && row <= 30) || row == 35 || row == 36;
        TightString key(kDocumentedRows[i].keys[0]);
        uint32_t id = CharsetIdFromName(key.c_str());
        EXPECT_EQ((id & CHARSET_SINGLE_BYTE) != 0, singleByte) << "row " << row;
        EXPECT_NE(id, 0u);
    }
}

// An encoded word's label (at most 31 bytes) is folded once and searched
// for the keys; a longer label is searched key by key, A to Z folded at
// each compare. Bytes 0x01 after a label add no key and take none away, so
// the two searches must agree on every label and its long form.
TEST(CharsetIdFromNameTest, ShortAndLongLabelsAgree) {
    std::vector<std::string> labels = {"", "x", std::string(31, 'a'),
                                       std::string(30, '8') + "1"};
    for (const KeyRow &row : kDocumentedRows) {
        for (const char *key : row.keys) {
            for (const std::string &k : {std::string(key), Upper(key)}) {
                labels.push_back(k);
                labels.push_back("x-" + k);
                labels.push_back(k + "-x");
                labels.push_back(k.substr(1));
                labels.push_back(k.substr(0, k.size() - 1));
                labels.push_back("iso-8859-" + k);
                labels.push_back("windows-12" + k);
                labels.push_back("mac" + k);
            }
        }
    }
    // Labels of pieces that keys share: digits, hyphens, the gates' words.
    static const char *const kPieces[] = {
        "8",   "5",     "9",   "1",   "2",   "-", "_", "mac", "apple", "latin", "utf", "euc",
        "jis", "roman", "cyr", "KOI", "big", "7", "3", "6",   "ic",    "an",    "X"};
    uint32_t seed = 7;
    for (int i = 0; i < 3000; ++i) {
        std::string label;
        do {
            seed = seed * 1103515245u + 12345u;
            label += kPieces[(seed >> 16) % (sizeof kPieces / sizeof kPieces[0])];
        } while ((seed >> 8) % 5 != 0 && label.size() < 31);
        labels.push_back(label.substr(0, 31));
    }
    for (const std::string &label : labels) {
        ASSERT_LE(label.size(), 31u);
        TightString shortForm(label);
        TightString longForm(label + std::string(32, '\x01'));
        EXPECT_EQ(CharsetIdFromName(shortForm.c_str()), CharsetIdFromName(longForm.c_str()))
            << label;
    }
}

TEST(CharsetIdFromNameTest, NullLabelGivesDefault) {
    EXPECT_EQ(CharsetIdFromName(nullptr), CHARSET_DEFAULT);
}

// --- CharsetIdFromName: real labels, order of the rows, gates ---

struct LabelCase {
    const char *name;
    std::string label;
    uint32_t id;
};

void PrintTo(const LabelCase &c, std::ostream *out) { *out << c.name; }

class CharsetLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(CharsetLabelTest, GivesId) {
    const LabelCase &c = GetParam();
    TightString label(c.label);
    EXPECT_EQ(CharsetIdFromName(label.c_str()), c.id) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetLabelTest,
    ::testing::Values(
        LabelCase{"Empty", "", 0x14B00000}, LabelCase{"UsAscii", "us-ascii", 0x14B00000},
        LabelCase{"TextPlain", "text/plain", 0x14B00000},
        LabelCase{"Utf8Upper", "UTF-8", 0x000B000B},
        LabelCase{"Utf8NoHyphen", "utf8", 0x000B000B},
        LabelCase{"Utf7", "unicode-1-1-utf-7", 0x000B000C},
        LabelCase{"Unknown", "x-unknown", 0x14B00000},
        // Rows 1 to 3 win over everything after them.
        LabelCase{"AsciiBeatsLaterKey", "ascii-8859-2", 0x14B00000},
        LabelCase{"PlainBeatsUtf8", "utf-8-plain", 0x14B00000},
        LabelCase{"Utf8BeatsLaterKey", "utf-8-koi8-r", 0x000B000B},
        // Numeric keys inside longer numbers and names.
        LabelCase{"Windows1252", "windows-1252", 0x14E40100},
        LabelCase{"Cp1252", "cp1252", 0x14E40100}, LabelCase{"Cp1250", "CP1250", 0x14E20100},
        LabelCase{"Windows1257", "windows-1257", 0x14E90100},
        LabelCase{"Cp936", "cp936", 0x13A80000}, LabelCase{"Ibm866", "ibm866", 0x13620100},
        LabelCase{"Cp950", "cp950", 0x13B60000}, LabelCase{"Cp949", "cp949", 0x13B50000},
        LabelCase{"Cp932", "cp932", 0x13A40000},
        // Gate "12" passed, no key of its group: later rows still answer.
        LabelCase{"Windows1258PassesGateOnly", "windows-1258", 0x14B00000},
        LabelCase{"Gb2312PassesGate12First", "gb2312", 0x13A80000},
        // ISO 8859.
        LabelCase{"Iso88591", "ISO-8859-1", 0x00080101},
        LabelCase{"Iso885915ContainsIso88591", "iso-8859-15", 0x00080101},
        LabelCase{"Iso885910ContainsIso88591", "iso-8859-10", 0x00080101},
        LabelCase{"Iso885916ContainsIso88591", "iso-8859-16", 0x00080101},
        LabelCase{"Latin10ContainsLatin1", "latin10", 0x00080101},
        LabelCase{"LatinWithHyphenPassesGateOnly", "latin-1", 0x14B00000},
        LabelCase{"Latin5IsIso88599", "latin5", 0x00080109},
        LabelCase{"Iso88599", "iso-8859-9", 0x00080109},
        LabelCase{"Iso88598i", "iso-8859-8-i", 0x00080108},
        LabelCase{"Iso88595OutsideGateGroup", "iso-8859-5", 0x00080105},
        LabelCase{"Underscore", "ISO_8859_2", 0x00080102},
        LabelCase{"CyrillicAlone", "cyrillic", 0x00080105},
        LabelCase{"GreekAlone", "Greek", 0x00080107},
        // Mac OS rows come before the ISO script names.
        LabelCase{"MacCyrillicBeforeIso", "x-mac-cyrillic", 0x80050100},
        LabelCase{"MacArabicBeforeIso", "x-mac-arabic", 0x800A0100},
        LabelCase{"AppleGreekBeforeIso", "apple-greek", 0x80060100},
        LabelCase{"MacHebrewBeforeIso", "MacHebrew", 0x80090100},
        // Romanian before Roman.
        LabelCase{"MacRoman", "MacRoman", 0x80000100},
        LabelCase{"XMacRoman", "x-mac-roman", 0x80000100},
        LabelCase{"MacRomanian", "mac-romanian", 0x80020100},
        LabelCase{"MacRomanianNoHyphen", "x-macromanian", 0x80020100},
        LabelCase{"AppleRomanian", "apple-romanian", 0x80020100},
        // Gate "mac"/"apple" passed without a key of the group.
        LabelCase{"MacintoshPassesGateOnly", "macintosh", 0x14B00000},
        LabelCase{"AppleAlonePassesGateOnly", "apple", 0x14B00000},
        // A group's keys need their gate, and no gate key alone is a key.
        LabelCase{"RomanWithoutGate", "roman", 0x14B00000},
        LabelCase{"Gate8859Alone", "8859", 0x14B00000},
        LabelCase{"HpRoman8", "hp-roman8", 0x201A0100},
        LabelCase{"Koi8r", "KOI8-R", 0x436E0100}, LabelCase{"Koi8u", "koi8-u", 0x14B00000},
        // Far East.
        LabelCase{"ShiftJis", "Shift_JIS", 0x13A40000},
        LabelCase{"XSjisByJis", "x-sjis", 0x13A40000}, LabelCase{"EucJp", "EUC-JP", 0x13A40000},
        LabelCase{"Iso2022JpHasNoKey", "iso-2022-jp", 0x14B00000},
        LabelCase{"Gb18030HasNoKey", "gb18030", 0x14B00000},
        LabelCase{"Gbk", "GBK", 0x13A80000}, LabelCase{"KsC5601", "ks_c_5601-1987", 0x13B50000},
        LabelCase{"EucKr", "euc-kr", 0x13B50000},
        LabelCase{"Big5Hkscs", "big5-hkscs", 0x13B60000},
        // The longest label the decoder passes, key at its very end.
        LabelCase{"ThirtyOneBytes", std::string(25, 'x') + "koi8-r", 0x436E0100}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
