// Base64 texts of 0 to 16 characters with "=" at every position, against
// a decoder written out from the rules themselves: groups of up to four
// values; "=" or a zero byte (the terminating one included) ends a group
// early, and the next group then begins five bytes on; 2, 3 or 4 values
// give 1, 2 or 3 bytes; a character outside the alphabet counts as 63.
// The hand-worked rows first show that the written-out decoder is right.
#include "module/decode/header_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace robustness {
namespace {

uint32_t Value(uint8_t b) {
    if (b >= 'A' && b <= 'Z') return b - 'A';
    if (b >= 'a' && b <= 'z') return b - 'a' + 26;
    if (b >= '0' && b <= '9') return b - '0' + 52;
    if (b == '+') return 62;
    return 63;
}

std::string Rules(const std::string &text) {
    const size_t n = text.size();
    std::string out;
    for (size_t i = 0; i < n;) {
        uint32_t v[4] = {};
        size_t j = 0;
        bool early = false;
        while (j < 4) {
            uint8_t b = i + j < n ? static_cast<uint8_t>(text[i + j]) : 0;
            if (b == '=' || b == 0) {
                early = true;
                break;
            }
            v[j] = Value(b);
            ++j;
        }
        if (j >= 2) out.push_back(static_cast<char>((v[0] * 4 + v[1] / 16) & 0xFF));
        if (j >= 3) out.push_back(static_cast<char>((v[1] * 16 + v[2] / 4) & 0xFF));
        if (j >= 4) out.push_back(static_cast<char>((v[2] * 64 + v[3]) & 0xFF));
        i += early ? 5 : 4;
    }
    return out;
}

// What the module leaves in the buffer: the bytes it wrote, up to and
// without the zero it ends them with (which the result must hold at
// exactly that place).
::testing::AssertionResult DecodesTo(const std::string &text, const std::string &want) {
    std::vector<uint8_t> buffer(text.begin(), text.end());
    buffer.push_back(0);
    DecodeBase64InPlace(buffer.data(), static_cast<uint32_t>(text.size()));
    std::string got(buffer.begin(), buffer.begin() + want.size());
    if (got != want || buffer[want.size()] != 0)
        return ::testing::AssertionFailure()
               << "\"" << text << "\" did not decode as the rules say";
    return ::testing::AssertionSuccess();
}

TEST(Base64Rules, HandWorkedRows) {
    struct {
        const char *text;
        std::string decoded;
    } rows[] = {
        {"", ""},
        {"=", ""},
        {"Q", ""},
        {"QU", "A"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJD=", "ABC"},
        {"QUJDRA", "ABCD"},
        {"Q=UJD", ""},      // Q alone, then the next group would begin at 5
        {"QU=JDRA", "AD"},  // "A" from QU, then R A from offset 5
        {"AA==", std::string(1, '\0')},
        {"QU J", std::string("AO\xc9", 3)},  // the space counts as 63
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Rules(row.text), row.decoded) << row.text;
        EXPECT_TRUE(DecodesTo(row.text, row.decoded));
    }
}

TEST(Base64Rules, EqualsSignAtEveryPosition) {
    const std::string base = "QUJDREVGR0hJSktMTU5P";  // "ABCDEFGHIJKLMNO"
    for (size_t length = 0; length <= 16; ++length) {
        std::string text = base.substr(0, length);
        EXPECT_TRUE(DecodesTo(text, Rules(text)));
        for (size_t at = 0; at <= length; ++at) {
            std::string inserted = text.substr(0, at) + "=" + text.substr(at);
            EXPECT_TRUE(DecodesTo(inserted, Rules(inserted)));
            if (at < length) {
                std::string replaced = text.substr(0, at) + "=" + text.substr(at + 1);
                EXPECT_TRUE(DecodesTo(replaced, Rules(replaced)));
            }
        }
    }
}

}  // namespace
}  // namespace robustness
