// The header-value decoder, seen from the host: every routine 1 and 90 call
// it makes for plain bytes and encoded words.
#include "module/decode/header_decoder.h"

#include "module/decode/recorded_calls.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace decode_test;
using std::string_literals::operator""s;

// Decodes each value in turn on one instance, each placed at the very end
// of a heap block of exactly its length so that AddressSanitizer catches
// a read outside it, and answers the calls the host saw.
Calls DecodeValues(const std::vector<std::string> &values) {
    DecodeHost host;
    for (const std::string &v : values) {
        std::vector<uint8_t> block(v.begin(), v.end());
        block.shrink_to_fit();
        const std::vector<uint8_t> before = block;
        DecodeHeaderValue(host.instance(), block.data(), static_cast<uint32_t>(block.size()));
        EXPECT_EQ(block, before) << "the value was changed";
    }
    return host.Trace();
}

Calls Decode(const std::string &value) { return DecodeValues({value}); }

struct WordCase {
    const char *name;
    std::string value;
    Calls calls;
};

void PrintTo(const WordCase &c, std::ostream *out) { *out << c.name; }

class DecodeHeaderValueTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(DecodeHeaderValueTest, SendsExactCalls) {
    const WordCase &c = GetParam();
    EXPECT_TRUE(xmbox_test::LinesMatch(c.calls, Decode(c.value)));
}

const std::string kLabel31 = std::string(25, 'x') + "koi8-r";
const std::string kLabel32 = std::string(26, 'x') + "koi8-r";

INSTANTIATE_TEST_SUITE_P(Plain, DecodeHeaderValueTest,
                         ::testing::Values(WordCase{"Empty", "", {}},
                                           WordCase{"Ascii", "Hi there", Text("Hi there")},
                                           WordCase{"HighBytesAndZero", "\x80\xFF\0a"s,
                                                    Codes({0x80, 0xFF, 0x00, 0x61})},
                                           WordCase{"LastByteEquals", "ab=", Text("ab=")},
                                           WordCase{"EqualsQuestionAtEnd", "a=?", Text("a=?")},
                                           WordCase{"EqualsNotFollowedByQuestion",
                                                    "=a?Q?b?=", Text("=a?Q?b?=")}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SingleByte, DecodeHeaderValueTest,
    ::testing::Values(
        WordCase{"QLatin1", "=?iso-8859-1?Q?Caf=E9?=", Select(kLatin1) + Text("Caf\xE9")},
        WordCase{"BLatin1", "=?ISO-8859-1?B?Q2Fm6Q==?=", Select(kLatin1) + Text("Caf\xE9")},
        WordCase{"LowercaseLetters", "=?iso-8859-1?q?a?==?iso-8859-1?b?Yg==?=",
                 Select(kLatin1) + Text("a") + Select(kLatin1) + Text("b")},
        WordCase{"UnknownLabelAmidPlain", "a =?x?Q?b?= c",
                 Text("a ") + Select(CHARSET_DEFAULT) + Text("b c")},
        WordCase{"EmptyLabel",
                 "=?"
                 "?Q?a?=",
                 Select(CHARSET_DEFAULT) + Text("a")},
        WordCase{"BlankBetweenWordsIsNotSent", "=?iso-8859-1?Q?a?= =?iso-8859-2?Q?b?=",
                 Select(kLatin1) + Text("a") + Select(kLatin2) + Text("b")},
        WordCase{"UnderscoreAndHexCase",
                 "=?iso-8859-1?Q?=4a_=4A?=", Select(kLatin1) + Text("J J")},
        WordCase{"QuestionInsideText", "=?iso-8859-1?Q?a?b?=", Select(kLatin1) + Text("a?b")},
        WordCase{"EmptyText",
                 "=?iso-8859-1?Q?"
                 "?=",
                 Select(kLatin1)},
        WordCase{"EmptyBase64Text",
                 "=?iso-8859-1?B?"
                 "?=",
                 Select(kLatin1)},
        WordCase{"Base64EqualsAlone", "=?iso-8859-1?B?=?=", Select(kLatin1)},
        WordCase{"Base64PaddingAfterFullGroup",
                 "=?iso-8859-1?B?QUJD=?=", Select(kLatin1) + Text("ABC")},
        WordCase{"Base64BytesOutsideAlphabet",
                 "=?iso-8859-1?B?\x80\xFF \n?=", Select(kLatin1) + Codes({0xFF, 0xFF, 0xFF})},
        WordCase{"QEscapeCutOffByWordEnd",
                 "=?iso-8859-1?Q?a=4?=", Select(kLatin1) + Codes({0x61, 0x40})},
        WordCase{"Label31Bytes", "=?" + kLabel31 + "?Q?a?=", Select(kKoi8r) + Text("a")},
        WordCase{"Label32BytesIsPlain",
                 "=?" + kLabel32 + "?Q?a?=", Text("=?" + kLabel32 + "?Q?a?=")},
        WordCase{"Utf7BytesOneByOne", "=?utf-7?Q?+AOk-?=", Select(kUtf7) + Text("+AOk-")}),
    [](const auto &info) { return std::string(info.param.name); });

// The spaces and tabs between a word that ended at its "?=" and a word
// that parses are not sent: a writer splits a long text over several
// words, and the blanks between them are no part of it. Blanks before
// plain bytes, before a rejected word, at either end of the value, or
// after a word that a zero byte cut short, are sent.
INSTANTIATE_TEST_SUITE_P(
    AdjacentWords, DecodeHeaderValueTest,
    ::testing::Values(
        WordCase{"OneSpace", "=?utf-8?q?a?= =?utf-8?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"OneTab", "=?utf-8?q?a?=\t=?utf-8?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"SpacesAndTabs", "=?utf-8?q?a?= \t  \t=?utf-8?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"NothingBetween", "=?utf-8?q?a?==?utf-8?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"ThreeWords", "=?iso-8859-1?q?a?= =?iso-8859-1?q?b?=\t=?iso-8859-1?q?c?=",
                 Select(kLatin1) + Text("a") + Select(kLatin1) + Text("b") + Select(kLatin1) +
                     Text("c")},
        WordCase{"Base64Words", "=?utf-8?b?YQ==?= =?utf-8?B?Yg==?=",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"OtherSets", "=?iso-8859-1?q?=E9?= =?koi8-r?q?=C1?=",
                 Select(kLatin1) + Codes({0xE9}) + Select(kKoi8r) + Codes({0xC1})},
        // An underscore is a space of the text, which the blank between
        // words is not.
        WordCase{"SpaceInsideTheText", "=?utf-8?q?a_?= =?utf-8?q?_b?=",
                 Select(CHARSET_DEFAULT) + Text("a ") + Select(CHARSET_DEFAULT) + Text(" b")},
        WordCase{"PlainWordBetween", "=?utf-8?q?a?= b =?utf-8?q?c?=",
                 Select(CHARSET_DEFAULT) + Text("a b ") + Select(CHARSET_DEFAULT) + Text("c")},
        WordCase{"BlanksThenPlainText", "=?iso-8859-1?q?a?= =?iso-8859-1?q?b?= c",
                 Select(kLatin1) + Text("a") + Select(kLatin1) + Text("b c")},
        WordCase{"BlankBeforeFirstWord",
                 "x =?utf-8?q?a?=", Text("x ") + Select(CHARSET_DEFAULT) + Text("a")},
        WordCase{"BlanksAtTheEnd", "=?utf-8?q?a?= \t", Select(CHARSET_DEFAULT) + Text("a \t")},
        WordCase{"BeforeARejectedWord", "=?utf-8?q?a?= =?x",
                 Select(CHARSET_DEFAULT) + Text("a =?x")},
        WordCase{"BeforeAnUnknownEncoding", "=?utf-8?q?a?= =?utf-8?x?b?=",
                 Select(CHARSET_DEFAULT) + Text("a =?utf-8?x?b?=")},
        WordCase{"BeforeALabelOf32Bytes", "=?utf-8?q?a?= =?" + kLabel32 + "?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a =?" + kLabel32 + "?q?b?=")},
        WordCase{"BeforeALabelOf31Bytes", "=?utf-8?q?a?= =?" + kLabel31 + "?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(kKoi8r) + Text("b")},
        // "==?" is no word at its first "=": the blank and that "=" are sent.
        WordCase{"BeforeAnEqualsAndAWord", "=?utf-8?q?a?= ==?utf-8?q?b?=",
                 Select(CHARSET_DEFAULT) + Text("a =") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"BeforeAWordWithEmptyText", "=?utf-8?q?a?= =?utf-8?q?\?= b",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text(" b")},
        WordCase{"BeforeAWordThatRunsToTheEnd", "=?utf-8?q?a?= =?utf-8?q?b",
                 Select(CHARSET_DEFAULT) + Text("a") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"AfterAWordCutShortByAZeroByte", "=?iso-8859-1?q?a\0X =?iso-8859-1?q?b?="s,
                 Select(kLatin1) + Text("a ") + Select(kLatin1) + Text("b")},
        // A blank other than a space or a tab is plain text.
        WordCase{"NoBreakSpaceIsText", "=?iso-8859-1?q?a?=\xA0=?iso-8859-1?q?b?=",
                 Select(kLatin1) + Text("a\xA0") + Select(kLatin1) + Text("b")}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeHeaderValueTest,
    ::testing::Values(
        WordCase{"BTwoBytes", "=?UTF-8?B?w6k=?=", Select(CHARSET_DEFAULT) + Codes({0xE9})},
        WordCase{"QThreeBytes",
                 "=?utf-8?q?=E2=82=AC?=", Select(CHARSET_DEFAULT) + Codes({0x20AC})},
        WordCase{"Ascii", "=?utf8?Q?Ab?=", Select(CHARSET_DEFAULT) + Text("Ab")},
        WordCase{"FourBytesSurrogatePair", "=?utf-8?Q?=F0=9F=98=80a?=",
                 Select(CHARSET_DEFAULT) + Codes({0xD83D, 0xDE00, 0x61})},
        WordCase{"FourBytesInBase64",
                 "=?utf-8?B?8J+YgA==?=", Select(CHARSET_DEFAULT) + Codes({0xD83D, 0xDE00})},
        WordCase{"FiveAndSixBytes", "=?utf-8?Q?=F8=80=80=80=80=FC=80=80=80=80=80?=",
                 Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0xFFFD})},
        WordCase{"Stray80FeFfGiveZero", "=?utf-8?Q?=80a=FE=FF?=",
                 Select(CHARSET_DEFAULT) + Codes({0x00, 0x61, 0x00, 0x00})},
        // Continuation bytes are not checked: "a" gives its low six bits.
        WordCase{"ContinuationNotChecked",
                 "=?utf-8?Q?=C3a?=", Select(CHARSET_DEFAULT) + Codes({0xE1})},
        // A cut-off sequence takes 0 for its missing bytes and ends the text.
        WordCase{"CutOffTwoBytes", "=?utf-8?Q?=C3?=", Select(CHARSET_DEFAULT) + Codes({0xC0})},
        WordCase{"CutOffThreeBytes",
                 "=?utf-8?Q?=E2=82?=", Select(CHARSET_DEFAULT) + Codes({0x2080})},
        WordCase{"CutOffThreeBytesAfterOne",
                 "=?utf-8?Q?=E2?=", Select(CHARSET_DEFAULT) + Codes({0x2000})},
        WordCase{"CutOffFourBytes",
                 "=?utf-8?Q?=F0?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD})},
        WordCase{"OverlongAndSurrogatePass", "=?utf-8?Q?=C1=81=ED=A0=80?=",
                 Select(CHARSET_DEFAULT) + Codes({0x41, 0xD800})}),
    [](const auto &info) { return std::string(info.param.name); });

// A whole 4-byte UTF-8 sequence (three continuation bytes 10xxxxxx inside
// the text, a value of U+10000 to U+10FFFF) goes out as its UTF-16 pair,
// high then low. Every other 4-byte sequence, and every 5- or 6-byte one,
// is one U+FFFD and uses up its bytes, whatever they are.
INSTANTIATE_TEST_SUITE_P(
    BeyondTheBmp, DecodeHeaderValueTest,
    ::testing::Values(
        // "🍾 Look", U+1F37E.
        WordCase{"Bottle", "=?utf-8?b?8J+NviBMb29r?=",
                 Select(CHARSET_DEFAULT) + Codes({0xD83C, 0xDF7E}) + Text(" Look")},
        WordCase{"First",
                 "=?utf-8?q?=F0=90=80=80?=", Select(CHARSET_DEFAULT) + Codes({0xD800, 0xDC00})},
        WordCase{"Last",
                 "=?utf-8?q?=F4=8F=BF=BF?=", Select(CHARSET_DEFAULT) + Codes({0xDBFF, 0xDFFF})},
        WordCase{"TwoInARow", "=?utf-8?q?=F0=9F=98=80=F0=9F=8D=BE?=",
                 Select(CHARSET_DEFAULT) + Codes({0xD83D, 0xDE00, 0xD83C, 0xDF7E})},
        WordCase{"AfterThreeBytes", "=?utf-8?q?=E2=82=AC=F0=9F=98=80!?=",
                 Select(CHARSET_DEFAULT) + Codes({0x20AC, 0xD83D, 0xDE00, 0x21})},
        WordCase{"PastTheLast",
                 "=?utf-8?q?=F4=90=80=80a?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0x61})},
        WordCase{"LeadsF5ToF7", "=?utf-8?q?=F5=80=80=80=F7=BF=BF=BF?=",
                 Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0xFFFD})},
        WordCase{"Overlong", "=?utf-8?q?=F0=8F=BF=BF=F0=80=80=80?=",
                 Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0xFFFD})},
        // A byte that is no continuation byte is taken all the same.
        WordCase{"SecondByteNoContinuation",
                 "=?utf-8?q?=F0A=98=80b?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0x62})},
        WordCase{"ThirdByteNoContinuation",
                 "=?utf-8?q?=F0=9F=C0=80b?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0x62})},
        WordCase{"LastByteNoContinuation",
                 "=?utf-8?q?=F0=9F=98Ab?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD, 0x62})},
        // Cut short by the text's end: the missing bytes are no
        // continuation bytes.
        WordCase{"CutAfterTwo",
                 "=?utf-8?q?=F0=9F?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD})},
        WordCase{"CutAfterThree", "=?utf-8?q?=F0=9F=98?=x",
                 Select(CHARSET_DEFAULT) + Codes({0xFFFD}) + Text("x")},
        WordCase{"CutByAZeroEscape",
                 "=?utf-8?q?=F0=9F=98=00=80?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD})},
        WordCase{"CutInBase64", "=?utf-8?b?8J+Y?=", Select(CHARSET_DEFAULT) + Codes({0xFFFD})},
        // Only UTF-8 words are decoded so: other sets send their bytes.
        WordCase{"BytesOfASingleByteSet", "=?iso-8859-1?q?=F0=9F=98=80?=",
                 Select(kLatin1) + Codes({0xF0, 0x9F, 0x98, 0x80})}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DoubleByte, DecodeHeaderValueTest,
    ::testing::Values(
        WordCase{"QLeadAndTrail",
                 "=?shift_jis?Q?=82=A0a?=", Select(kShiftJis) + Codes({0x82A0, 0x61})},
        WordCase{"BLeadAndTrail", "=?Big5?B?pEBh?=", Select(kBig5) + Codes({0xA440, 0x61})},
        WordCase{"LeadAtEndPairsWithZero",
                 "=?shift_jis?Q?a=82?=", Select(kShiftJis) + Codes({0x61, 0x8200})},
        // The trail byte is taken whatever it is, even a lead byte itself.
        WordCase{"TrailIsAnyByte",
                 "=?gbk?Q?=81=81=81?=", Select(kGbk) + Codes({0x8181, 0x8100})},
        WordCase{"NotALeadByte",
                 "=?shift_jis?Q?=A0=FD?=", Select(kShiftJis) + Codes({0xA0, 0xFD})},
        WordCase{"GbkFfIsNotLead", "=?gbk?Q?=FFa?=", Select(kGbk) + Codes({0xFF, 0x61})},
        // The default set has no lead bytes and no single-byte mark.
        WordCase{"DefaultSetBytesAlone",
                 "=?x?Q?=82=A0?=", Select(CHARSET_DEFAULT) + Codes({0x82, 0xA0})},
        WordCase{"SingleByteSetNeverPairs",
                 "=?windows-1252?Q?=82=A0?=", Select(0x14E40100) + Codes({0x82, 0xA0})}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rejected, DecodeHeaderValueTest,
    ::testing::Values(
        WordCase{"UnknownEncoding", "=?iso-8859-1?X?abc?=", Text("=?iso-8859-1?X?abc?=")},
        WordCase{"LabelRunsToEnd", "=?iso-8859", Text("=?iso-8859")},
        WordCase{"ZeroByteInLabel", "=?is\0o?Q?a?="s, Text("=?is\0o?Q?a?="s)},
        WordCase{"EncodingAtEnd", "=?a?", Text("=?a?")},
        WordCase{"LetterAtEnd", "=?a?Q", Text("=?a?Q")},
        WordCase{"NoQuestionAfterLetter", "=?a?Qx?=", Text("=?a?Qx?=")},
        WordCase{"TwoLetters", "=?a?QQ?b?=", Text("=?a?QQ?b?=")},
        // Only the "=" goes out for a rejected word; what follows is looked
        // at again and may start a word of its own.
        WordCase{"WordAfterEquals",
                 "==?a?Q?b?=", Text("=") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"WordInsideRejected",
                 "=?=?a?Q?b?=", Text("=?") + Select(CHARSET_DEFAULT) + Text("b")},
        WordCase{"RejectedThenWordAfterBlank", "=?iso-8859-1?X?a?= =?iso-8859-1?Q?b?=",
                 Text("=?iso-8859-1?X?a?= ") + Select(kLatin1) + Text("b")}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    TextEnds, DecodeHeaderValueTest,
    ::testing::Values(
        WordCase{"NoEndMarkerRunsToEndOfValue", "=?utf-8?Q?abc",
                 Select(CHARSET_DEFAULT) + Text("abc")},
        WordCase{"QuestionAsLastByteIsText", "=?utf-8?Q?abc?",
                 Select(CHARSET_DEFAULT) + Text("abc?")},
        WordCase{"EmptyTextAtEndOfValue", "=?a?Q?", Select(CHARSET_DEFAULT)},
        WordCase{"TrailingBytesAfterWord", "=?iso-8859-1?Q?a?=bc",
                 Select(kLatin1) + Text("abc")},
        // "=00" gives the zero that ends the decoded text; the rest of the
        // word is dropped and the value goes on after its "?=".
        WordCase{"ZeroEscapeEndsDecodedText", "=?iso-8859-1?Q?a=00b?=c",
                 Select(kLatin1) + Text("ac")},
        WordCase{"ZeroEscapeFirst", "=?iso-8859-1?Q?=00b?=", Select(kLatin1)},
        WordCase{"Base64ZeroEndsDecodedText", "=?iso-8859-1?B?AEE=?=z",
                 Select(kLatin1) + Text("z")},
        // A zero byte in the value ends the text; the byte after it is
        // passed over and the value goes on after that.
        WordCase{"ZeroByteEndsText", "=?iso-8859-1?Q?ab\0XYZ"s, Select(kLatin1) + Text("abYZ")},
        WordCase{"ZeroByteLast", "=?iso-8859-1?Q?ab\0"s, Select(kLatin1) + Text("ab")},
        WordCase{"ZeroByteThenOneMore", "=?iso-8859-1?Q?ab\0X"s, Select(kLatin1) + Text("ab")},
        WordCase{"ZeroByteBeforeEndMarker", "=?iso-8859-1?Q?a\0?=b"s,
                 Select(kLatin1) + Text("a=b")},
        // The set stays selected: plain bytes after a word get no new
        // selection.
        WordCase{"SetPersistsForPlainBytes", "=?iso-8859-1?Q?a?=\xE9 b",
                 Select(kLatin1) + Text("a\xE9 b")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecodeHeaderValueTest, NullValueSendsNothing) {
    DecodeHost host;
    DecodeHeaderValue(host.instance(), nullptr, 5);
    EXPECT_EQ(host.Trace(), Calls{});
}

TEST(DecodeHeaderValueTest, ZeroLengthReadsNothing) {
    DecodeHost host;
    const uint8_t byte = '=';
    DecodeHeaderValue(host.instance(), &byte, 0);
    EXPECT_EQ(host.Trace(), Calls{});
}

TEST(DecodeHeaderValueTest, SelectedSetPersistsIntoLaterValues) {
    EXPECT_EQ(DecodeValues({"=?koi8-r?Q?=C1?= x", "\xC1y", "z"}),
              Select(kKoi8r) + Text("\xC1 x\xC1yz"));
}

TEST(DecodeHeaderValueTest, TextLongerThan16BitsDecodesInFull) {
    const std::string text(70000, 'a');
    Calls calls = Decode("=?iso-8859-1?Q?" + text + "?=!");
    EXPECT_EQ(calls, Select(kLatin1) + Text(text + "!"));
}

}  // namespace
