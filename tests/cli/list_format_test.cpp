// The output formats of `xmbox list` and the trace's text quoting.
#include "cli/list_format.h"
#include "cli/charsets.h"
#include "cli/trace.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace xmbox_cli {
namespace {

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

TEST(ForDisplay, TabIsASpaceOtherControlsAreReplaced) {
    EXPECT_EQ(ForDisplay("a\tb"), "a b");
    EXPECT_EQ(ForDisplay(std::string("a\0b\nc\x1B", 6)), "a\uFFFDb\uFFFDc\uFFFD");
    EXPECT_EQ(ForDisplay("x\x7F\xC2\x85y"), "x\uFFFD\uFFFDy");
    EXPECT_EQ(ForDisplay("Grüße 日本"), "Grüße 日本");
    // Bytes that are no UTF-8, as a mailbox's file name may hold: each one
    // shows as U+FFFD, and what follows is read afresh.
    EXPECT_EQ(ForDisplay("a\xC1\x9D""c"), "a\uFFFD\uFFFDc");
    EXPECT_EQ(ForDisplay("\xE6\x97x\xF0\x9F\x98"), "\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(ForDisplay("\xED\xA0\x80!"), "\uFFFD\uFFFD\uFFFD!");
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

TEST(TraceQuote, EscapesQuoteBackslashAndNonPrinting) {
    EXPECT_EQ(TraceQuote("MBOX Section"), "\"MBOX Section\"");
    EXPECT_EQ(TraceQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(TraceQuote("\x01~\x7F\xFF"), "\"\\x01~\\x7f\\xff\"");
}

}  // namespace
}  // namespace xmbox_cli
