// The output formats of `xmbox list` and the trace's text quoting.
#include "cli/list_format.h"

#include "reader/text/utf8.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace xmbox_cli {
namespace {

// A code point as UTF-8.
void AppendUtf8(uint32_t c, std::string *s) {
    if (c < 0x80) {
        s->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s->push_back(static_cast<char>(0xC0 | c >> 6));
        s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s->push_back(static_cast<char>(0xE0 | c >> 12));
        s->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Every control character: C0, DEL and C1, as UTF-8.
std::string AllControls() {
    std::string s;
    for (uint32_t c = 0; c < 0x20; ++c) AppendUtf8(c, &s);
    AppendUtf8(0x7F, &s);
    for (uint32_t c = 0x80; c < 0xA0; ++c) AppendUtf8(c, &s);
    return s;
}

TEST(JsonRecord, EscapesEveryControlCharacter) {
    MessageRow row;
    row.number = 7;
    row.subject = "a" + AllControls() + "z";
    row.from = "\"quoted\" \\ back";
    row.date = "\u2028";
    std::string line = JsonRecord(row, nullptr);
    for (size_t i = 0; i < line.size(); ++i) {
        auto b = static_cast<uint8_t>(line[i]);
        ASSERT_GE(b, 0x20) << "raw control byte at " << i;
        ASSERT_NE(b, 0x7F) << "raw DEL at " << i;
        if (b == 0xC2 && i + 1 < line.size()) {
            auto next = static_cast<uint8_t>(line[i + 1]);
            ASSERT_FALSE(next >= 0x80 && next <= 0x9F) << "raw C1 control at " << i;
        }
    }
    EXPECT_NE(line.find("\\u0000"), std::string::npos);
    EXPECT_NE(line.find("\\n"), std::string::npos);
    EXPECT_NE(line.find("\\u007f"), std::string::npos);
    EXPECT_NE(line.find("\\u0085"), std::string::npos);
    EXPECT_NE(line.find("\\u009f"), std::string::npos);
    // And it reads back as the same text.
    nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["subject"], row.subject);
    EXPECT_EQ(parsed["from"], row.from);
    EXPECT_EQ(parsed["date"], row.date);
}

TEST(JsonRecord, KeysInOrderMailboxOnlyWhenGiven) {
    MessageRow row{3, 10, 20, "S", "F", "D"};
    EXPECT_EQ(JsonRecord(row, nullptr),
              R"({"n":3,"start":10,"end":20,"subject":"S","from":"F","date":"D"})");
    std::string box = "a.mbox";
    EXPECT_EQ(
        JsonRecord(row, &box),
        R"({"n":3,"start":10,"end":20,"subject":"S","from":"F","date":"D","mailbox":"a.mbox"})");
}

// A field far longer than the pieces rows are written in, with
// multibyte characters and escapes across every piece's edge.
std::string LongField() {
    std::string s;
    while (s.size() < 300000) s += "é€😀\"\\\n\t,x";
    return s;
}

TEST(JsonRecord, LongFieldsAreEscapedAsAWhole) {
    MessageRow row{1, 0, 9, LongField(), "x" + LongField(), "xy" + LongField()};
    nlohmann::ordered_json j;
    j["n"] = 1, j["start"] = 0, j["end"] = 9;
    j["subject"] = row.subject, j["from"] = row.from, j["date"] = row.date;
    std::string box =
        "b\xE9"
        "d\xE2\x82.mbox";
    j["mailbox"] = box;
    EXPECT_TRUE(JsonRecord(row, &box) ==
                j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST(ListWriter, LongFieldsGiveTheRowsOfTheirWholeText) {
    MessageRow row{2, 0, 9, LongField(), "x" + LongField(), "Mon"};
    struct Format {
        ListFormat format;
        std::string expected;
    };
    const Format formats[] = {
        {ListFormat::kTsv, "n\tdate\tfrom\tsubject\n2\tMon\t" + ForDisplay(row.from) + "\t" +
                               ForDisplay(row.subject) + "\n"},
        {ListFormat::kCsv, "n,date,from,subject\n2,Mon," + CsvField(ForDisplay(row.from)) +
                               "," + CsvField(ForDisplay(row.subject)) + "\n"},
        {ListFormat::kText,
         "   2  Mon  " + ForDisplay(row.from) + "  " + ForDisplay(row.subject) + "\n"},
    };
    for (const Format &f : formats) {
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ListWriter writer(file, f.format, false, 0);
        writer.Row(row);
        std::string written(static_cast<size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
        std::fclose(file);
        EXPECT_TRUE(written == f.expected) << static_cast<int>(f.format);
    }
}

// Text that is not UTF-8 (a mailbox's file name) shows each bad sequence
// as one U+FFFD, and what follows it as it is.
TEST(ForDisplay, BadUtf8TakesNothingAfterIt) {
    struct Row {
        std::string_view bytes, shown;
        int width;
    };
    const Row rows[] = {
        {"caf\xE9.mbox", "caf\uFFFD.mbox", 9},
        {"\xE2\x82"
         "ab",
         "\uFFFDab", 3},
        {"\xF0\x9F\x98"
         "a",
         "\uFFFDa", 2},
        {"\x80\xBF"
         "a",
         "\uFFFD\uFFFDa", 3},
        {"\xC0\xAF", "\uFFFD\uFFFD", 2},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},
        {"\xFF"
         "日",
         "\uFFFD日", 3},
        {"a\xE6\x97", "a\uFFFD", 2},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ForDisplay(row.bytes), row.shown);
        EXPECT_EQ(DisplayWidth(row.bytes), row.width);
        EXPECT_EQ(FitToWidth(row.bytes, 20, false), row.shown);
    }
}

TEST(ForDisplay, TabIsASpaceOtherControlsAreReplaced) {
    EXPECT_EQ(ForDisplay("a\tb"), "a b");
    EXPECT_EQ(ForDisplay(std::string("a\0b\nc\x1B", 6)), "a\uFFFDb\uFFFDc\uFFFD");
    EXPECT_EQ(ForDisplay("x\x7F\xC2\x85y"), "x\uFFFD\uFFFDy");
    EXPECT_EQ(ForDisplay("Grüße 日本"), "Grüße 日本");
    // Bytes that are no UTF-8, as a mailbox's file name may hold: each bad
    // sequence (a maximal subpart, or a byte that starts none) shows as one
    // U+FFFD, and what follows is read afresh.
    EXPECT_EQ(ForDisplay("a\xC1\x9D"
                         "c"),
              "a\uFFFD\uFFFDc");
    EXPECT_EQ(ForDisplay("\xE6\x97x\xF0\x9F\x98"), "\uFFFDx\uFFFD");
    EXPECT_EQ(ForDisplay("\xED\xA0\x80!"), "\uFFFD\uFFFD\uFFFD!");
}

// Embeddings, overrides and isolates reorder what follows them: a row
// shows each as U+FFFD, and the marks that reorder nothing stay.
TEST(ForDisplay, BidirectionalControlsAreReplaced) {
    const uint32_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                                 0x2066, 0x2067, 0x2068, 0x2069};
    for (uint32_t c : controls) {
        std::string text = "a";
        AppendUtf8(c, &text);
        text += "b";
        EXPECT_EQ(ForDisplay(text), "a\uFFFDb") << std::hex << c;
        EXPECT_EQ(DisplayWidth(text), 3) << std::hex << c;
    }
    EXPECT_EQ(ForDisplay("a\u200Fb\u2029c"), "a\u200Fb\u2029c");
}

// What text rows a ListWriter writes to a terminal of those columns.
std::string Written(ListFormat format, int columns, const std::vector<MessageRow> &rows) {
    std::FILE *file = std::tmpfile();
    ListWriter writer(file, format, false, columns);
    writer.BeginMailbox("box.mbox.gz");
    for (const MessageRow &row : rows) writer.Row(row);
    std::string written(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    size_t got = std::fread(written.data(), 1, written.size(), file);
    std::fclose(file);
    written.resize(got);
    return written;
}

// The date stays whole at any width that shows it; the subject is cut
// first, then the sender.
TEST(ListWriter, TextRowsKeepTheDateWholeAndCutTheSubjectFirst) {
    const std::string date = "Mon, 4 Mar 2024 09:12:03 +0100";               // 30 columns
    const std::string from = "Ada Lindqvist <ada@harbor-street.example>";    // 41
    const std::string subject = "Welcome to the Harbor Street makers list";  // 40
    MessageRow row{1, 0, 9, subject, from, date};
    struct Case {
        int columns;
        std::string line;
    };
    const Case cases[] = {
        {130, "   1  " + date + "   " + "Ada Lindqvist <ada@harbor-street.exampl…  " + subject},
        // 94 columns after the number: 31 the date, 39 the sender, 20
        // the subject (its least), 4 between them.
        {100, "   1  " + date + "   " + "Ada Lindqvist <ada@harbor-street.examp…  " +
                  "Welcome to the Harb…"},
        {80, "   1  " + date + "   " + "Ada Lindqvist <ada…  " + "Welcome to the Harb…"},
        // Too narrow for the date: a third for the sender, the subject the rest.
        {60, "   1  Ada Lindqvist <ad…  Welcome to the Harbor Street make…"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Written(ListFormat::kText, c.columns, {row}), c.line + "\n") << c.columns;
        EXPECT_LE(DisplayWidth(c.line), c.columns) << c.columns;
    }
    // A longer date is kept whole too: the subject is at its least, so
    // the room comes off the sender.
    MessageRow longDate{1, 0, 9, subject, from, date + " (CET)"};
    EXPECT_EQ(Written(ListFormat::kText, 100, {longDate}),
              "   1  " + date + " (CET)  " + "Ada Lindqvist <ada@harbor-street.…  " +
                  "Welcome to the Harb…\n");
}

// JSON Lines: one record a row, each of the same keys, whatever the
// mailbox (a compressed one's too: no record of another shape).
TEST(ListWriter, JsonIsOneRecordARow) {
    MessageRow row{1, 5, 9, "s", "f", "d"};
    EXPECT_EQ(Written(ListFormat::kJson, 0, {row, row}),
              JsonRecord(row, nullptr) + "\n" + JsonRecord(row, nullptr) + "\n");
    EXPECT_EQ(Written(ListFormat::kJson, 0, {}), "");
}

TEST(FitToWidth, CutsByColumnsNotBytes) {
    EXPECT_EQ(DisplayWidth("abc"), 3);
    EXPECT_EQ(DisplayWidth("日本"), 4);
    EXPECT_EQ(DisplayWidth("e\u0301"), 1);
    EXPECT_EQ(FitToWidth("abcdef", 4, false), "abc…");
    EXPECT_EQ(FitToWidth("abc", 5, true), "abc  ");
    EXPECT_EQ(FitToWidth("日本語", 5, true), "日本…");
    EXPECT_EQ(FitToWidth("日本語", 4, true), "日… ");
    EXPECT_EQ(FitToWidth("日本語", 6, false), "日本語");
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(CsvField("plain text"), "plain text");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// The display as one code point at a time through the byte checker shows
// it, and its columns: what the scans over printable ASCII and the one-step
// decoding of well-formed sequences must give too.
struct Checked {
    std::string shown;
    int width = 0;
};
Checked CheckedDisplay(std::string_view s) {
    Checked out;
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        xmbox::internal::Utf8Checker check;
        bool bad = true;
        uint32_t cp = 0xFFFD;
        while (i < s.size()) {
            auto step = check.Take(static_cast<uint8_t>(s[i]));
            if (step == xmbox::internal::Utf8Checker::kTaken) {
                ++i;
                continue;
            }
            if (step == xmbox::internal::Utf8Checker::kRefused) {
                if (i == at) ++i;
                break;
            }
            ++i;
            size_t length = i - at;
            auto b = static_cast<uint8_t>(s[at]);
            cp = length == 1 ? b : b & (0x7Fu >> length);
            for (size_t k = at + 1; k < i; ++k)
                cp = cp << 6 | (static_cast<uint8_t>(s[k]) & 0x3F);
            bad = false;
            break;
        }
        bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
                       (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
        if (!bad && cp == '\t') {
            out.shown += " ";
            out.width += 1;
        } else if (bad || control) {
            out.shown += "\xEF\xBF\xBD";
            out.width += 1;
        } else {
            out.shown += s.substr(at, i - at);
            out.width += DisplayWidth(s.substr(at, i - at));
        }
    }
    return out;
}

TEST(ForDisplay, ScansAgreeWithTheByteChecker) {
    // Lead bytes of every kind, the edges of the continuation ranges,
    // controls, DEL and the bytes that start nothing.
    const uint8_t interesting[] = {0x00, 0x09, 0x1B, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0x85,
                                   0x8F, 0x90, 0x9F, 0xA0, 0xAA, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE2, 0xE6, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    size_t compared = 0;
    // ASCII before the bytes puts them at every place of the 8- and
    // 16-byte blocks' edges.
    for (size_t before : {0u, 5u, 7u, 8u, 15u, 16u, 31u}) {
        for (uint8_t a : interesting) {
            for (uint8_t b : interesting) {
                for (uint8_t c : interesting) {
                    std::string s(before, 'x');
                    s += static_cast<char>(a);
                    s += static_cast<char>(b);
                    s += static_cast<char>(c);
                    std::string tail = s + "\xE6\x97\xA5 tail";
                    for (const std::string &text : {s, tail}) {
                        Checked expected = CheckedDisplay(text);
                        ASSERT_EQ(ForDisplay(text), expected.shown)
                            << testing::PrintToString(text);
                        ASSERT_EQ(DisplayWidth(text), expected.width)
                            << testing::PrintToString(text);
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 300000u);
}

TEST(ForDisplay, WellFormedSequencesOfEveryLengthAtBlockEdges) {
    for (const char *unit :
         {"\xC2\xA0", "\xC2\x85", "\xE6\x97\xA5", "\xE2\x80\xAE", "\xE2\x81\xA6",
          "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD", "\xCC\x81"}) {
        for (size_t before = 0; before < 20; ++before) {
            std::string text = std::string(before, 'a') + unit + unit + "b" + unit;
            EXPECT_EQ(ForDisplay(text), CheckedDisplay(text).shown) << before << " " << unit;
            EXPECT_EQ(DisplayWidth(text), CheckedDisplay(text).width) << before;
            EXPECT_EQ(
                FitToWidth(text, static_cast<int>(before) + 2, true),
                FitToWidth(CheckedDisplay(text).shown, static_cast<int>(before) + 2, true))
                << before << " " << unit;
        }
    }
}

// A string of printable ASCII with neither quote nor backslash is written
// as it is; any other goes through the library: both as the library
// writes them.
TEST(JsonRecord, AsciiStringsAsTheLibraryWritesThem) {
    for (int c = 0; c < 0x100; ++c) {
        for (size_t before : {0u, 7u, 16u}) {
            MessageRow row;
            row.subject = std::string(before, 'a') + static_cast<char>(c) + "z";
            std::string line = JsonRecord(row, nullptr);
            std::string dumped =
                nlohmann::json(row.subject)
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (c == 0x7F) dumped.replace(dumped.find('\x7f'), 1, "\\u007f");
            EXPECT_NE(line.find(",\"subject\":" + dumped + ","), std::string::npos)
                << c << " " << line;
        }
    }
}

}  // namespace
}  // namespace xmbox_cli
