// The in-place base64 and Q decoders of encoded-word text.
#include "module/decode/header_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Decoder = uint8_t *(*)(uint8_t *, uint32_t);

// Runs a decoder the way the header decoder does: over a block of exactly
// the text's length + 1 bytes, zero-terminated, so that AddressSanitizer
// sees any access outside it. A result may hold zero bytes of its own, so
// the caller says how long it should be and the terminator is looked for
// right there.
struct Decoded {
    std::string bytes;  // result without its terminating zero
    bool terminated;    // a zero byte follows bytes inside the block
};

Decoded RunInBlock(Decoder decode, const std::string &text, size_t expectedLength) {
    std::vector<uint8_t> block(text.begin(), text.end());
    block.push_back(0);
    block.shrink_to_fit();
    uint8_t *answer = decode(block.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(answer, block.data());
    Decoded d;
    size_t n = expectedLength < block.size() ? expectedLength : block.size() - 1;
    d.bytes.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    d.terminated = expectedLength < block.size() && block[expectedLength] == 0;
    return d;
}

std::string Hex(const std::string &s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
        out += ' ';
    }
    return out;
}

struct TextCase {
    const char *name;
    std::string text;
    std::string decoded;  // every byte written before the terminator
};

void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

// --- Base64 ---

class Base64Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(Base64Test, Decodes) {
    const TextCase &c = GetParam();
    Decoded d = RunInBlock(DecodeBase64InPlace, c.text, c.decoded.size());
    EXPECT_EQ(Hex(d.bytes), Hex(c.decoded));
    EXPECT_TRUE(d.terminated);
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Test,
    ::testing::Values(TextCase{"Empty", "", ""}, TextCase{"OneGroup", "QUJD", "ABC"},
                      TextCase{"TwoGroups", "QUJDREVG", "ABCDEF"},
                      TextCase{"LowerAndDigits", "YWJjMDEy", "abc012"},
                      TextCase{"PlusAndSlash", "+/+/", "\xFB\xFF\xBF"},
                      TextCase{"TrailingEqualsAfterFullGroup", "QUJD=", "ABC"},
                      TextCase{"EqualsAlone", "=", ""}, TextCase{"EqualsPair", "==", ""},
                      TextCase{"PaddedOneByte", "QQ==", "A"},
                      TextCase{"PaddedTwoBytes", "QUI=", "AB"},
                      TextCase{"UnpaddedOneByte", "QQ", "A"},
                      TextCase{"UnpaddedTwoBytes", "QUI", "AB"},
                      TextCase{"SingleValueWritesNothing", "Q", ""},
                      TextCase{"LastGroupSingleValue", "QUJDQ", "ABC"},
                      // After a group ended early the next one starts five bytes on,
                      // however many values were collected: "QQ=" then "=Q" is passed
                      // over and "UJD" is decoded from there.
                      TextCase{"PaddedThenMore", "QQ==QUJD", "AP\x90"},
                      TextCase{"EqualsAfterTwoValues", "QQ=QUJD", "A$"},
                      TextCase{"EqualsFirstSkipsFourMore", "=QUJDQUJD", "ABC"},
                      TextCase{"ZeroByteEndsGroupEarly", "QQ\0xxQUJD"s, "AABC"},
                      TextCase{"ZeroByteAfterFullGroup", "QUJD\0QUJD"s, "ABC"},
                      // Every byte outside the alphabet is the value 63.
                      TextCase{"OutsideAlphabetIs63", "\x80\xFF \n", "\xFF\xFF\xFF"},
                      TextCase{"SpaceInsideIs63", "QU D", "AO\xC3"},
                      TextCase{"ResultHasZeroByte", "AAAA", "\0\0\0"s}),
    [](const auto &info) { return std::string(info.param.name); });

// A model of the grouping written from the other end: split the text into
// the groups the decoder sees, then decode each group on its own.
std::string Base64Model(const std::string &text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        std::string group = text.substr(i, 4);
        size_t stop = group.find_first_of("="s + '\0');
        bool early = stop != std::string::npos;
        if (early) group.resize(stop);
        std::vector<unsigned> v;
        for (char c : group) {
            size_t at = kAlphabet.find(c);
            v.push_back(at == std::string::npos ? 63u : static_cast<unsigned>(at));
        }
        if (v.size() >= 2) out += static_cast<char>((v[0] << 2 | v[1] >> 4) & 0xFF);
        if (v.size() >= 3) out += static_cast<char>((v[1] << 4 | v[2] >> 2) & 0xFF);
        if (v.size() >= 4) out += static_cast<char>((v[2] << 6 | v[3]) & 0xFF);
        i += early ? 5 : 4;
    }
    return out;
}

TEST(Base64SweepTest, LengthsUpTo16WithEqualsAnywhere) {
    const std::string source = "VGhlIHF1aWNrIGJy";  // "The quick br"
    for (size_t length = 0; length <= 16; ++length) {
        for (size_t at = 0; at <= length; ++at) {  // at == length: no "="
            std::string text = source.substr(0, length);
            if (at < length) text[at] = '=';
            std::string expected = Base64Model(text);
            Decoded d = RunInBlock(DecodeBase64InPlace, text, expected.size());
            EXPECT_EQ(Hex(d.bytes), Hex(expected)) << text;
            EXPECT_TRUE(d.terminated) << text;
        }
    }
}

TEST(Base64SweepTest, UnpaddedTextDecodesInFull) {
    const std::string source = "VGhlIHF1aWNrIGJy";
    const std::string plain = "The quick br";
    // 4k + 2 and 4k + 3 characters give one and two bytes more.
    for (size_t length = 0; length <= 16; ++length) {
        size_t bytes = length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1);
        Decoded d = RunInBlock(DecodeBase64InPlace, source.substr(0, length), bytes);
        EXPECT_EQ(d.bytes, plain.substr(0, bytes)) << length;
        EXPECT_TRUE(d.terminated) << length;
    }
}

// --- Q ---

class QTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(QTest, Decodes) {
    const TextCase &c = GetParam();
    Decoded d = RunInBlock(DecodeQInPlace, c.text, c.decoded.size());
    EXPECT_EQ(Hex(d.bytes), Hex(c.decoded));
    EXPECT_TRUE(d.terminated);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QTest,
    ::testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"Plain", "Caf", "Caf"},
        TextCase{"Escape", "Caf=E9", "Caf\xE9"}, TextCase{"LowerAndUpperHex", "=4a=4A", "JJ"},
        TextCase{"UnderscoreIsSpace", "a_b", "a b"}, TextCase{"EscapedUnderscore", "=5F", "_"},
        TextCase{"EqualsAloneIsZero", "=", "\0"s}, TextCase{"OneDigitCutOff", "=4", "\x40"},
        TextCase{"OneDigitCutOffAfterText", "ab=F", "ab\xF0"},
        TextCase{"BadFirstDigitIsZero", "=G1", "\x01"},
        TextCase{"BadSecondDigitIsZero", "=4z", "\x40"},
        TextCase{"TwoBadDigits", "=zzb", "\0b"s},
        TextCase{"EscapeConsumesThreeWhatever", "==41",
                 "\x04"
                 "1"},
        TextCase{"ZeroEscapeWritten", "a=00b", "a\0b"s},
        TextCase{"HighBytesUnchanged", "\x80\xFF", "\x80\xFF"},
        TextCase{"SpaceAndQuestionUnchanged", "a ?b", "a ?b"}),
    [](const auto &info) { return std::string(info.param.name); });

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

TEST(QSweepTest, LengthsUpTo16WithEqualsAnywhere) {
    // Every byte is a hex digit, so an escape at any position takes the
    // digits that follow it, or 0 for those cut off by the end.
    const std::string source = "0123456789abcdef";
    for (size_t length = 0; length <= 16; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            std::string text = source.substr(0, length);
            std::string expected = text;
            if (at < length) {
                text[at] = '=';
                int high = at + 1 < length ? HexDigit(text[at + 1]) : 0;
                int low = at + 2 < length ? HexDigit(text[at + 2]) : 0;
                expected = text.substr(0, at) + static_cast<char>(high * 16 + low) +
                           (at + 3 < length ? text.substr(at + 3) : "");
            }
            Decoded d = RunInBlock(DecodeQInPlace, text, expected.size());
            EXPECT_EQ(Hex(d.bytes), Hex(expected)) << text;
            EXPECT_TRUE(d.terminated) << text;
        }
    }
}

}  // namespace
