// Rendering the module's character output as UTF-8: each row is what the
// module sends for one field (selections and codes) and the text a person
// should see.
#include "reader/text/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace xmbox::internal {
namespace {

constexpr uint32_t kDefault = 0x14B00000u;

// One routine call inside a field: a selection (routine 90) or a code
// (routine 1).
struct Event {
    bool select;
    uint32_t value;
};
Event Sel(uint32_t id) { return {true, id}; }

std::vector<Event> Codes(std::initializer_list<uint32_t> codes) {
    std::vector<Event> events;
    for (uint32_t c : codes) events.push_back({false, c});
    return events;
}
std::vector<Event> Bytes(std::string_view bytes) {
    std::vector<Event> events;
    for (char b : bytes) events.push_back({false, static_cast<uint8_t>(b)});
    return events;
}
std::vector<Event> Then(std::vector<Event> a, const std::vector<Event> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<Event> Selected(uint32_t id, const std::vector<Event> &codes) {
    return Then({Sel(id)}, codes);
}

struct Case {
    const char *label;
    std::vector<Event> events;
    std::string expected;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

std::string Render(const std::vector<Event> &events) {
    Renderer r;
    r.BeginField();
    for (const Event &e : events) {
        if (e.select) {
            r.SelectCharset(e.value);
        } else {
            r.Character(e.value);
        }
    }
    return r.EndField();
}

class RenderTest : public ::testing::TestWithParam<Case> {};

TEST_P(RenderTest, ShowsTheRightText) {
    const Case &c = GetParam();
    EXPECT_EQ(Render(c.events), c.expected) << c.label;
}

const Case kCases[] = {
    // Single-byte sets through iconv, as a Q or B word selects them.
    {"iso-8859-1", Selected(0x00080101u, Bytes("Caf\xE9")), "Café"},
    {"iso-8859-2", Selected(0x00080102u, Bytes("Za\xBF\xF3\xB3\xE6")), "Zażółć"},
    {"iso-8859-7", Selected(0x00080107u, Bytes("\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC")),
     "Ελληνικά"},
    {"windows-1252", Selected(0x14E40100u, Bytes("\x80 \x93q\x94 \x9F")), "€ “q” Ÿ"},
    {"koi8-r", Selected(0x436E0100u, Bytes("\xF0\xD2\xC9\xD7\xC5\xD4")), "Привет"},
    {"cp866", Selected(0x13620100u, Bytes("\x8F\xE0\xA8")), "При"},
    // UTF-8 words: the module decodes them and sends code points under
    // the default set; a lone code 0x80..0xFF is Windows-1252.
    {"utf-8 word, BMP", Selected(kDefault, Codes({0x65E5, 0x672C, 0x20, 0x20AC})), "日本 €"},
    {"utf-8 word, latin", Selected(kDefault, Codes({0x43, 0x61, 0x66, 0xE9})), "Café"},
    // Double-byte sets: a code above 0xFF is lead * 256 + trail.
    {"shift-jis", Selected(0x13A40000u, Codes({0x93FA, 0x967B, 0x8CEA, 0xB1})), "日本語ｱ"},
    {"gbk", Selected(0x13A80000u, Codes({0xD6D0, 0xCEC4})), "中文"},
    {"euc-kr", Selected(0x13B50000u, Codes({0xC7D1, 0xB1B9, 0xBEEE})), "한국어"},
    {"big5", Selected(0x13B60000u, Codes({0xA4A4, 0xA4E5})), "中文"},
    {"double-byte set, ASCII between", Selected(0x13A80000u, Codes({0x41, 0xD6D0, 0x42})),
     "A中B"},
    // Raw 8-bit headers arrive as bytes under the default set.
    {"raw utf-8",
     Bytes("Gr\xC3\xBC\xC3\x9F"
           "e \xE6\x97\xA5"),
     "Grüße 日"},
    {"raw latin-1 falls back to 1252", Bytes("na\xEFve \x80"), "naïve €"},
    {"each run judged alone", Bytes("\xC3\xA9 \xE9"), "é é"},
    {"run cut by a selection", Then(Then(Bytes("\xC3"), {Sel(kDefault)}), Bytes("\xA9")), "Ã©"},
    {"run broken by a code above 0xFF", Codes({0xC3, 0x263A, 0xA9}), "Ã☺©"},
    // U+FFFD: lone surrogates, bytes a set leaves undefined, broken
    // pairs. Of the four surrogates here, the high 0xDBFF and the low
    // 0xDC00 after it are one character, U+10FC00.
    {"lone surrogates around a pair", Codes({0x61, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x62}),
     "a\uFFFD\U0010FC00\uFFFDb"},
    {"1252 leaves 0x81 undefined", Bytes("\x81\x8D\x8F\x90\x9D"),
     "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"iso-8859-3 leaves 0xA5 undefined", Selected(0x00080103u, Bytes("a\xA5z")), "a\uFFFDz"},
    {"iso-8859-7 leaves 0xAE undefined", Selected(0x00080107u, Bytes("\xAE")), "\uFFFD"},
    {"lead byte paired with 0", Selected(0x13A40000u, Codes({0x8100, 0x41})), "\uFFFDA"},
    // A lead byte whose trail is not one of the set's: the trail is shown
    // on its own.
    {"lead byte and a byte that is no trail", Selected(0x13A80000u, Codes({0x817F})),
     "\uFFFD\x7F"},
    {"lone lead byte", Selected(0x13B60000u, Codes({0xA4})), "\uFFFD"},
    {"code above 0xFF in a single-byte set", Selected(0x00080101u, Codes({0x41, 0x1234})),
     "A\uFFFD"},
    // ISO-2022-JP arrives under the default set and is decoded whole.
    {"iso-2022-jp", Bytes("\x1B$BF|K\\\x1B(B!"), "日本!"},
    {"iso-2022-jp, 1978 set", Bytes("\x1B$@F|K\\\x1B(B"), "日本"},
    {"iso-2022-jp, unassigned pair", Bytes("\x1B$B\x22\x2F\x1B(Bx"), "\uFFFDx"},
    {"escape without the set is shown as it is", Bytes("a\x1B(Bb"), "a\x1B(Bb"},
    // UTF-7 is converted a segment at a time.
    {"utf-7", Selected(0x000B000Cu, Bytes("+ZeVnLA- ok")), "日本 ok"},
    // The Mac OS sets come from the generated tables.
    {"mac roman", Selected(0x80000100u, Bytes("\x80\x8E\xA5")), "Äé•"},
    {"mac cyrillic", Selected(0x80050100u, Bytes("\x80\xE0")), "Аа"},
    {"mac greek", Selected(0x80060100u, Bytes("\xE1")), "α"},
    {"mac arabic", Selected(0x800A0100u, Bytes("A\xC7")), "Aا"},
    {"mac hebrew has no table", Selected(0x80090100u, Bytes("a\x80\xFF")), "a\uFFFD\uFFFD"},
    {"an id no host table has", Selected(0x12345678u, Bytes("ok\xE9")), "ok\uFFFD"},
    // A zero is never a character, under any set.
    {"code 0, default set", Codes({0x61, 0, 0x62}), "a\uFFFDb"},
    {"code 0, iso-8859-1", Selected(0x00080101u, Codes({0, 0xE9})), "\uFFFDé"},
    {"code 0, mac roman", Selected(0x80000100u, Codes({0x80, 0})), "Ä\uFFFD"},
    // iconv's UTF-8 lets five-byte forms through: each byte is U+FFFD.
    {"utf-8 set, five-byte form", Selected(0x000B000Bu, Bytes("\xFB\xAF\x8A\x8A\x8Aok")),
     "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDok"},
    {"zero from utf-7", Selected(0x000B000Cu, Bytes("+AAA-x")), "\uFFFDx"},
    // Selections mid-field; the last one stays in force.
    {"two words",
     Then(Selected(0x00080101u, Bytes("\xE9 ")), Selected(0x436E0100u, Bytes("\xC1"))), "é а"},
};

INSTANTIATE_TEST_SUITE_P(Charsets, RenderTest, ::testing::ValuesIn(kCases));

// Under the default set a high surrogate followed at once by a low one is
// the one character beyond U+FFFF they stand for, as the module sends a
// 4-byte UTF-8 sequence of an encoded word; a surrogate without its other
// half is U+FFFD.
const Case kSurrogates[] = {
    {"pair", Codes({0xD83D, 0xDE00}), "😀"},
    {"a bottle and text", Selected(kDefault, Codes({0xD83C, 0xDF7E, 0x20, 0x4C})), "🍾 L"},
    {"first character beyond the BMP", Codes({0xD800, 0xDC00}), "\U00010000"},
    {"last character", Codes({0xDBFF, 0xDFFF}), "\U0010FFFF"},
    {"two pairs", Codes({0xD83D, 0xDE00, 0xD83C, 0xDF7E}), "😀🍾"},
    {"pair between BMP codes", Codes({0x20AC, 0xD83D, 0xDE00, 0x61}), "€😀a"},
    {"pair after a run", Codes({0xC3, 0xA9, 0xD83D, 0xDE00, 0xE9}), "é😀é"},
    {"high at the field's end", Codes({0x61, 0xD83D}), "a\uFFFD"},
    {"high before ASCII", Codes({0xD83D, 0x61}), "\uFFFDa"},
    {"high before a run byte", Codes({0xD83D, 0xC3, 0xA9}), "\uFFFDé"},
    {"high before a BMP code", Codes({0xD83D, 0x20AC}), "\uFFFD€"},
    {"high before code 0", Codes({0xD83D, 0}), "\uFFFD\uFFFD"},
    {"two highs, then a low", Codes({0xD83D, 0xD83D, 0xDE00}), "\uFFFD😀"},
    {"low first", Codes({0xDE00, 0xD83D}), "\uFFFD\uFFFD"},
    {"low alone", Codes({0x61, 0xDE00, 0x62}), "a\uFFFDb"},
    {"a selection between the halves",
     Then(Codes({0xD83D}), Selected(kDefault, Codes({0xDE00}))), "\uFFFD\uFFFD"},
    // Only the default set joins them; other sets have no such codes.
    {"pair under a single-byte set", Selected(0x00080101u, Codes({0xD83D, 0xDE00})),
     "\uFFFD\uFFFD"},
};

INSTANTIATE_TEST_SUITE_P(Surrogates, RenderTest, ::testing::ValuesIn(kSurrogates));

// The halves of a pair on either side of a piece's end are joined; a
// high surrogate that ends one field does not pair with a low one that
// begins the next.
TEST(Renderer, PairsCrossPiecesButNotFields) {
    for (size_t before : {4094u, 4095u, 4096u, 8191u}) {
        Renderer r;
        r.BeginField();
        for (size_t i = 0; i < before; ++i) r.Character('a');
        r.Character(0xD83D);
        r.Character(0xDE00);
        r.Character(0xD83D);
        EXPECT_EQ(r.EndField(), std::string(before, 'a') + "😀\uFFFD") << before;
        r.BeginField();
        r.Character(0xDE00);
        r.Character('b');
        EXPECT_EQ(r.EndField(), "\uFFFDb") << before;
    }
}

#if defined(_WIN32)
// Windows' UTF-7 passes over the bits that iconv's refuses.
constexpr const char *kBitsLeftOver = "日本x";
#else
constexpr const char *kBitsLeftOver = "日本\uFFFDx";
#endif

// Bad input never takes the bytes after it: each bad sequence is one
// U+FFFD and what follows is shown on its own.
const Case kBadSequences[] = {
    // UTF-8 (under its own id), by maximal subparts.
    {"utf-8, 2-byte cut off",
     Selected(0x000B000Bu, Bytes("\xC3"
                                 "A")),
     "\uFFFDA"},
    {"utf-8, 3-byte cut off",
     Selected(0x000B000Bu, Bytes("\xE2\x82"
                                 "A")),
     "\uFFFDA"},
    {"utf-8, 4-byte cut off",
     Selected(0x000B000Bu, Bytes("\xF0\x9F\x98"
                                 "A")),
     "\uFFFDA"},
    {"utf-8, cut off by the segment's end", Selected(0x000B000Bu, Bytes("A\xE2\x82")),
     "A\uFFFD"},
    {"utf-8, cut off by another lead", Selected(0x000B000Bu, Bytes("\xE2\x82\xE2\x82\xAC")),
     "\uFFFD€"},
    {"utf-8, lone continuation bytes",
     Selected(0x000B000Bu, Bytes("\x80"
                                 "A\xBF\xBF")),
     "\uFFFDA\uFFFD\uFFFD"},
    {"utf-8, overlong 2-byte",
     Selected(0x000B000Bu, Bytes("\xC0\xAF"
                                 "A")),
     "\uFFFD\uFFFDA"},
    {"utf-8, overlong 3-byte",
     Selected(0x000B000Bu, Bytes("\xE0\x80\xAF"
                                 "A")),
     "\uFFFD\uFFFD\uFFFDA"},
    {"utf-8, overlong 4-byte",
     Selected(0x000B000Bu, Bytes("\xF0\x8F\xBF\xBF"
                                 "A")),
     "\uFFFD\uFFFD\uFFFD\uFFFDA"},
    {"utf-8, surrogate",
     Selected(0x000B000Bu, Bytes("\xED\xA0\x80"
                                 "A")),
     "\uFFFD\uFFFD\uFFFDA"},
    {"utf-8, above U+10FFFF", Selected(0x000B000Bu, Bytes("\xF4\x90\x80\x80")),
     "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"utf-8, F5 to FF",
     Selected(0x000B000Bu, Bytes("\xF5\x80"
                                 "A\xF8\xFE\xFF")),
     "\uFFFD\uFFFDA\uFFFD\uFFFD\uFFFD"},
    {"utf-8, a code above 0xFF ends a sequence",
     Selected(0x000B000Bu, Codes({0xE2, 0x263A, 0x41})), "\uFFFD\uFFFDA"},
    {"utf-8, well-formed", Selected(0x000B000Bu, Bytes("\xF0\x9F\x98\x80\xC3\xA9")), "😀é"},
    // Double-byte sets: an unassigned pair with a trail of 0x80 or more
    // is one bad sequence; an ASCII trail, or a byte that is no trail of
    // the set, is shown on its own.
    {"shift-jis, unassigned pair, ASCII trail", Selected(0x13A40000u, Codes({0x8540, 0x41})),
     "\uFFFD@A"},
    {"shift-jis, lead and a space", Selected(0x13A40000u, Codes({0x8120, 0x41})), "\uFFFD A"},
    {"gbk, unassigned pair", Selected(0x13A80000u, Codes({0xA2A0, 0x41})), "\uFFFDA"},
    {"big5, lead and a byte that is no trail", Selected(0x13B60000u, Codes({0xA481, 0x41})),
     "\uFFFD\uFFFDA"},
    {"uhc, lead and a digit", Selected(0x13B50000u, Codes({0x8130})), "\uFFFD0"},
    {"lead byte at the text's end", Selected(0x13B50000u, Codes({0xB000, 0x41})), "\uFFFDA"},
    // UTF-7: a bad byte is one U+FFFD and ends base64; what follows is
    // read outside it.
    {"utf-7, byte it refuses", Selected(0x000B000Cu, Bytes("a~b\\c")), "a\uFFFDb\uFFFDc"},
    {"utf-7, refused byte inside base64", Selected(0x000B000Cu, Bytes("+ZeVn~LA-x")),
     "日\uFFFDLA-x"},
    {"utf-7, 8-bit byte inside base64", Selected(0x000B000Cu, Bytes("+ZeV\x80x")), "日\uFFFDx"},
    {"utf-7, lone high surrogate", Selected(0x000B000Cu, Bytes("+2D0-x")), "\uFFFDx"},
    {"utf-7, bits left over", Selected(0x000B000Cu, Bytes("+ZeVnLAA-x")), kBitsLeftOver},
    {"utf-7, a supplementary character", Selected(0x000B000Cu, Bytes("+2D3eAA-")), "😀"},
    // ISO-2022-JP: a pair is one sequence, a byte that pairs with nothing
    // is one on its own.
    {"iso-2022-jp, pair byte and a control", Bytes("\x1B$BF\x01K\\\x1B(Bx"), "\uFFFD\x01本x"},
    {"iso-2022-jp, pair cut off by the segment's end", Bytes("\x1B$BF|K"), "日\uFFFD"},
    // Code 0 is no character, under any set.
    {"code 0, default set", Bytes(std::string_view("a\0b", 3)), "a\uFFFDb"},
    {"code 0, iso-8859-1", Selected(0x00080101u, Bytes(std::string_view("\0\xE9", 2))),
     "\uFFFDé"},
    {"code 0, mac roman", Selected(0x80000100u, Bytes(std::string_view("\0", 1))), "\uFFFD"},
};

INSTANTIATE_TEST_SUITE_P(BadSequences, RenderTest, ::testing::ValuesIn(kBadSequences));

// The text shown under the default set by its rule, worked out apart from
// the renderer: the codes cut into runs, each run judged as a whole, and a
// high surrogate joined with a low one right after it.
std::string ShownByTheRunRule(const std::vector<uint32_t> &codes) {
    CodeConverter converter;
    std::string out, run;
    auto endRun = [&] {
        if (IsWellFormedUtf8(run)) {
            out += run;
        } else {
            for (char b : run) converter.AppendWindows1252(static_cast<uint8_t>(b), &out);
        }
        run.clear();
    };
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t c = codes[i];
        if (c >= 0x80 && c <= 0xFF) {
            run.push_back(static_cast<char>(c));
            continue;
        }
        endRun();
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < codes.size() && codes[i + 1] >= 0xDC00 && codes[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (codes[++i] - 0xDC00), &out);
            continue;
        }
        AppendUtf8(c, &out);  // a surrogate alone gives U+FFFD
    }
    endRun();
    return out;
}

// Runs are judged as they come, in pieces, without being held apart: the
// text must be the one the rule gives for the run as a whole, for runs
// that turn bad at their start, their middle or their very end, and for
// runs far longer than a piece; surrogates, paired or not, among them.
TEST(Renderer, RunsShowAsTheRuleJudgesThemWhole) {
    const uint32_t alphabet[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82,   0xAC,   0xF0,   0x9F,
                                 0x98, 0x80, 0xFF, 0xED, 0x263A, 0xD83D, 0xDE00, 0xDBFF};
    std::vector<std::vector<uint32_t>> inputs;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int k = 0; k < 300; ++k) {
        std::vector<uint32_t> codes(next() % (k < 280 ? 24 : 9000));
        for (uint32_t &c : codes) c = alphabet[next() % std::size(alphabet)];
        inputs.push_back(std::move(codes));
    }
    // Long well-formed runs, alone and spoilt by their last byte or a cut
    // sequence, across many pieces.
    std::vector<uint32_t> good;
    for (int i = 0; i < 6000; ++i) good.insert(good.end(), {0xC3, 0xA9, 0xE2, 0x82, 0xAC});
    inputs.push_back(good);
    inputs.push_back(good), inputs.back().push_back(0xFF);
    inputs.push_back(good), inputs.back().push_back(0xF0);
    inputs.push_back({0xFF}),
        inputs.back().insert(inputs.back().end(), good.begin(), good.end());
    for (const std::vector<uint32_t> &codes : inputs) {
        Renderer r;
        r.BeginField();
        for (uint32_t c : codes) r.Character(c);
        std::string text = r.EndField();
        ASSERT_TRUE(text == ShownByTheRunRule(codes)) << codes.size() << " codes";
    }
}

// Segments of the sets converted as a whole go through the conversion in
// pieces, its state carried across them.
TEST(Renderer, WholeSegmentsCrossPieces) {
    struct Long {
        const char *label;
        uint32_t select;
        std::string head, unit, tail;
        std::string shownHead, shownUnit, shownTail;
    };
    const Long cases[] = {
        // "x" first, so that the 8-byte units do not line up with pieces.
        {"utf-7", 0x000B000Cu, "x", "+ZeVnLA-", "", "x", "日本", ""},
        {"utf-7, one long base64 run", 0x000B000Cu, "+", "ZeVnLIqe", "-", "", "日本語", ""},
        {"iso-2022-jp", kDefault, "a\x1B$B", "F|K\\", "\x1B(B!", "a", "日本", "!"},
        {"utf-8", 0x000B000Bu, "x", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2", "x", "€😀",
         "\uFFFD"},
    };
    for (const Long &c : cases) {
        Renderer r;
        r.BeginField();
        r.SelectCharset(c.select);
        std::string bytes = c.head, expected = c.shownHead;
        for (int i = 0; i < 3000; ++i) bytes += c.unit, expected += c.shownUnit;
        bytes += c.tail, expected += c.shownTail;
        for (char b : bytes) r.Character(static_cast<uint8_t>(b));
        // Compared without printing: the texts are long.
        EXPECT_TRUE(r.EndField() == expected) << c.label;
    }
}

TEST(Renderer, SelectionOutlivesTheField) {
    Renderer r;
    r.BeginField();
    r.SelectCharset(0x436E0100u);
    r.Character(0xC1);
    EXPECT_EQ(r.EndField(), "а");
    // The next field's plain bytes go out under the same set.
    r.BeginField();
    r.Character(0xC2);
    EXPECT_EQ(r.EndField(), "б");
    EXPECT_EQ(r.charset(), 0x436E0100u);
}

// One renderer over many fields, switching among sets that show the same
// codes differently: each set's cached conversions stay its own, a set
// selected again finds its cache as it left it, and selecting the set in
// force changes nothing. A step with no id keeps the selection.
TEST(Renderer, EverySetKeepsItsOwnConversionsAcrossSwitches) {
    struct Step {
        uint32_t select;  // 0: no routine 90 call
        std::vector<uint32_t> codes;
        const char *expected;
    };
    const Step steps[] = {
        {0x436E0100u, {0xC1, 0x41}, "аA"},  // KOI8-R
        {0x00080101u, {0xC1}, "Á"},         // ISO-8859-1
        {0x436E0100u, {0xC1}, "а"},         // KOI8-R again, from its cache
        {0x436E0100u, {0xC1}, "а"},         // the set in force, selected again
        {0, {0xC1}, "а"},
        {0x14E30100u, {0xC1}, "Б"},              // CP1251
        {0x00080105u, {0xC1}, "С"},              // ISO-8859-5
        {kDefault, {0xC1}, "Á"},                 // a lone byte as Windows-1252
        {0x14E40100u, {0xC1, 0x81}, "Á\uFFFD"},  // CP1252 by its id: the same table
        {kDefault, {0xC3, 0xA9}, "é"},
        {0x13B60000u, {0xA4A4}, "中"},  // CP950
        {0x13A80000u, {0xA4A4}, "い"},  // CP936: the same pair, another cache
        {0x13B50000u, {0xA4A4}, "ㄴ"},  // CP949
        {0x13B60000u, {0xA4A4, 0x41}, "中A"},
        {0x80000100u, {0x8E}, "é"},                       // Mac OS Roman
        {0x00080101u, {0x8E, 0xE9}, "\xC2\x8E\xC3\xA9"},  // U+008E, a C1 control, then é
        {0x80090100u, {0x8E}, "\uFFFD"},                  // Mac OS Hebrew
        {0x000B000Cu, {'+', 'Z', 'e', 'U', '-'}, "日"},   // UTF-7
        {0x436E0100u, {0xC1}, "а"},
    };
    Renderer r;
    int number = 0;
    for (const Step &step : steps) {
        ++number;
        r.BeginField();
        if (step.select != 0) r.SelectCharset(step.select);
        for (uint32_t c : step.codes) r.Character(c);
        EXPECT_EQ(r.EndField(), step.expected) << "step " << number;
    }
}

TEST(Renderer, LongSegmentsKeepEveryCode) {
    // Far more codes than the renderer first makes room for, in a field
    // after a long one: nothing is lost or left over as the room grows.
    Renderer r;
    r.BeginField();
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        r.Character(0x41 + i % 26);
        expected.push_back(static_cast<char>(0x41 + i % 26));
    }
    EXPECT_EQ(r.EndField(), expected);
    r.BeginField();
    r.SelectCharset(0x436E0100u);
    expected.clear();
    for (int i = 0; i < 700; ++i) {
        r.Character(i % 2 == 0 ? 0xC1 : 0x20);
        expected += i % 2 == 0 ? "а" : " ";
    }
    EXPECT_EQ(r.EndField(), expected);
}

TEST(Renderer, StartsUnderTheSetItIsGiven) {
    // A reading that goes on in the next window of a mailbox starts under
    // the selection the last one left.
    Renderer r(0x436E0100u);
    r.BeginField();
    r.Character(0xC1);
    EXPECT_EQ(r.EndField(), "а");
    EXPECT_EQ(r.charset(), 0x436E0100u);
    r.BeginField();
    r.SelectCharset(kDefault);
    r.Character(0xC1);
    EXPECT_EQ(r.EndField(), "Á");
}

TEST(Renderer, FieldEndEndsARun) {
    Renderer r;
    r.BeginField();
    r.Character(0xC3);
    EXPECT_EQ(r.EndField(), "Ã");
    r.BeginField();
    r.Character(0xA9);
    EXPECT_EQ(r.EndField(), "©");
}

TEST(Renderer, Iso2022JpIsJudgedBySegment) {
    // The escape lies in the second segment only; the first stays plain.
    Renderer r;
    r.BeginField();
    for (char c : std::string("a~")) r.Character(static_cast<uint8_t>(c));
    r.SelectCharset(kDefault);
    for (char c : std::string("\x1B$BF|\x1B(B")) r.Character(static_cast<uint8_t>(c));
    EXPECT_EQ(r.EndField(), "a~日");
}

TEST(Renderer, EmptyFieldIsEmpty) {
    Renderer r;
    r.BeginField();
    EXPECT_EQ(r.EndField(), "");
}

TEST(Utf8Text, ShowsEachBadSequenceAsOneReplacement) {
    struct Row {
        std::string_view bytes, shown;
    };
    const Row rows[] = {
        {"\xC3"
         "A",
         "\uFFFDA"},
        {"\xE2\x82"
         "A",
         "\uFFFDA"},
        {"\xF0\x9F\x98"
         "A",
         "\uFFFDA"},
        {"\x80\x80", "\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF5\xFF"
         "A",
         "\uFFFD\uFFFDA"},
        {"a\xF0\x9F\x98\x80", "a😀"},
        {"\xE2\x82\xE2\x82\xAC", "\uFFFD€"},
        {"\xF4", "\uFFFD"},
    };
    for (const Row &row : rows) {
        std::string out;
        AppendUtf8Text(row.bytes, &out);
        EXPECT_EQ(out, row.shown);
    }
}

TEST(Utf8Text, PiecesEndOutsideEverySubpart) {
    // Cut at every allowed end, the pieces decode as the whole does.
    const std::string_view texts[] = {
        "ab\xE2\x82\xAC\xF0\x9F\x98\x80\xC3",
        "\x80\x80\x80\x80\x80\x80x",
        "\xE2\x82\xE2\x82\xAC\xED\xA0\x80\xF0\x80",
    };
    for (std::string_view text : texts) {
        std::string whole;
        AppendUtf8Text(text, &whole);
        for (size_t want = 0; want <= text.size(); ++want) {
            size_t cut = Utf8PieceEnd(text, want);
            ASSERT_GE(cut, want);
            ASSERT_LE(cut, std::min(text.size(), want + 3));
            std::string pieces;
            AppendUtf8Text(text.substr(0, cut), &pieces);
            AppendUtf8Text(text.substr(cut), &pieces);
            EXPECT_EQ(pieces, whole) << "cut at " << cut;
        }
    }
}

TEST(WellFormedUtf8, RejectsWhatIsNotUtf8) {
    EXPECT_TRUE(IsWellFormedUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsWellFormedUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsWellFormedUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsWellFormedUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(IsWellFormedUtf8("\xE2\x82"));          // cut off
    EXPECT_FALSE(IsWellFormedUtf8("\x80"));              // stray continuation
}

// ASCII codes narrowed in blocks (sixteen or eight at a time) give what
// narrowing one code at a time gives: the same bytes, the same end, ESC
// seen wherever it stands, whatever stops the run and wherever.
TEST(AsciiCodes, BlocksNarrowAsOneCodeAtATime) {
    for (size_t length = 0; length <= 40; ++length) {
        for (uint32_t stop : {0u, 0x80u, 0xFFu, 0x100u, 0xFFFFu, 0x80000000u}) {
            for (size_t at = 0; at <= length; ++at) {
                for (size_t escapeAt = 0; escapeAt <= length + 1; escapeAt += 3) {
                    std::vector<uint32_t> codes;
                    for (size_t i = 0; i < length; ++i)
                        codes.push_back(i == escapeAt ? 0x1Bu : 0x20u + i % 0x5F);
                    if (stop != 0 && at < length) codes[at] = stop;
                    std::string expected = "x";
                    bool expectedEscape = false;
                    size_t end = 0;
                    for (; end < codes.size() && codes[end] < 0x80; ++end) {
                        expected.push_back(static_cast<char>(codes[end]));
                        expectedEscape = expectedEscape || codes[end] == 0x1B;
                    }
                    std::string shown = "x";
                    bool escape = false;
                    EXPECT_EQ(AppendAsciiCodes(codes, 0, &shown, &escape), end)
                        << length << " " << stop << " " << at;
                    EXPECT_EQ(shown, expected) << length << " " << stop << " " << at;
                    EXPECT_EQ(escape, expectedEscape) << length << " " << escapeAt;
                }
            }
        }
    }
}

// Past the narrowing buffer: a run of thousands of codes, from an offset.
TEST(AsciiCodes, LongRunsFromAnyStart) {
    std::vector<uint32_t> codes(5000, 'a');
    codes[4321] = 0x1B;
    codes[4999] = 0xE9;
    std::string shown;
    bool escape = false;
    EXPECT_EQ(AppendAsciiCodes(codes, 7, &shown, &escape), 4999u);
    EXPECT_EQ(shown.size(), 4992u);
    EXPECT_EQ(shown[4321 - 7], '\x1b');
    EXPECT_TRUE(escape);
}

}  // namespace
}  // namespace xmbox::internal
