// `xmbox list --fields` and `xmbox show --headers` on the header fixture
// (tests/reader/data/headers.mbox), in every format: the rows worked out
// from the fixture's bytes; a missing Subject or From is null in JSON, an
// empty cell in TSV and CSV and None in text; lists join with ", " in TSV
// and CSV. Where the build reads no header fields, the command says so.
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmbox_test {
namespace {

std::string Fixture() {
    return std::string(XMBOX_SOURCE_DIR) + "/tests/reader/data/headers.mbox";
}

// Tests that need parsed header fields use this fixture, and a skip in SetUp keeps their bodies
// from running. The FieldsArguments tests are plain TESTs, so they run in both kinds of build.
class Fields : public ::testing::Test {
  protected:
    void SetUp() override {
        if (XMBOX_HEADERS_BUILT == 0) GTEST_SKIP() << "a build without header fields";
    }
};

// Compares the whole output, so row order, key order and spelling are all fixed. Column names are
// accepted in any case, while keys come out in lower case with '_' for '-', and asking for
// date-utc alone also yields date_offset.
TEST_F(Fields, JsonRows) {
    Outcome o =
        RunXmbox({"--quiet", "list", "--format", "json", "--fields",
                  "n,Subject,from,To,message-id,In-Reply-To,references,date-utc", Fixture()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Null and empty differ: row 2 has no Subject and gives null, row 3 has an empty one and gives
    // "", and row 4 has the literal text "None". Times are moved to UTC, so 12:30:45 +0100 in
    // message 1 becomes 11:30:45Z. A time can be known while its offset is null, as in rows 3, 4
    // and 7; row 6 has neither.
    EXPECT_EQ(
        o.out,
        "{\"n\":1,\"subject\":\"Café and thé "
        "folded\",\"from\":null,\"to\":[{\"name\":\"Björn\","
        "\"address\":\"bjorn@fjord.example\"},{\"name\":\"\",\"address\":\"ada@harbor."
        "example\"},"
        "{\"name\":\"Doe, John\",\"address\":\"john@doe.example\"}],\"message_id\":\"first@"
        "harbor.example\",\"in_reply_to\":null,\"references\":null,\"date_utc\":\"2024-03-"
        "07T11:"
        "30:45Z\",\"date_offset\":\"+0100\"}\n"
        "{\"n\":2,\"subject\":null,\"from\":\"Ada Lindqvist <ada@harbor.example>\",\"to\":null,"
        "\"message_id\":\"second@harbor.example\",\"in_reply_to\":[\"first@harbor.example\"],"
        "\"references\":[\"root@harbor.example\",\"first@harbor.example\",\"middle@harbor."
        "example\"],\"date_utc\":\"2024-03-07T16:30:00Z\",\"date_offset\":\"-0500\"}\n"
        "{\"n\":3,\"subject\":\"\",\"from\":\"\",\"to\":null,\"message_id\":null,\"in_reply_"
        "to\":"
        "null,\"references\":null,\"date_utc\":\"2024-03-07T14:00:00Z\",\"date_offset\":null}\n"
        "{\"n\":4,\"subject\":\"None\",\"from\":\"None <none@krakow.example>\",\"to\":null,"
        "\"message_id\":null,\"in_reply_to\":null,\"references\":null,\"date_utc\":\"2024-03-"
        "08T"
        "09:15:00Z\",\"date_offset\":null}\n"
        "{\"n\":5,\"subject\":\"Date from the separator\",\"from\":\"Eleni "
        "<eleni@athens.example>"
        "\",\"to\":null,\"message_id\":null,\"in_reply_to\":null,\"references\":null,\"date_"
        "utc\":"
        "\"2024-03-08T08:00:00Z\",\"date_offset\":\"+0200\"}\n"
        "{\"n\":6,\"subject\":\"Line ends of two "
        "bytes\",\"from\":\"olga@spb.example\",\"to\":null,"
        "\"message_id\":\"sixth@spb.example\",\"in_reply_to\":null,\"references\":null,"
        "\"date_utc\":null,\"date_offset\":null}\n"
        "{\"n\":7,\"subject\":\"Minus zero, and a zone name in a "
        "comment\",\"from\":\"kenji@osaka."
        "example\",\"to\":null,\"message_id\":null,\"in_reply_to\":null,\"references\":null,"
        "\"date_utc\":\"2024-03-09T08:00:00Z\",\"date_offset\":null}\n"
        "{\"n\":8,\"subject\":\"Pacific time, the second Subject counts\",\"from\":\"Sam "
        "Okafor "
        "<sam@harbor.example>\",\"to\":null,\"message_id\":null,\"in_reply_to\":null,"
        "\"references\":null,\"date_utc\":\"2024-03-09T20:00:00Z\",\"date_offset\":\"-0800\"}"
        "\n");
}

// Runs with three jobs and 80-byte chunks, far smaller than the messages' total, so the rows must
// still come out complete and in mailbox order when the work is cut up.
TEST_F(Fields, TsvJoinsListsAndLeavesMissingCellsEmpty) {
    Outcome o =
        RunXmbox({"--quiet", "--jobs", "3", "--chunk-bytes", "80", "list", "--format", "tsv",
                  "--fields", "n,subject,to,references,date-offset,date-utc", Fixture()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // A missing and an empty Subject look the same here, as rows 2 and 3 show. Unlike in JSON, the
    // offset is a column of its own that must be asked for. The quotes around "Doe, John" belong
    // to the address, where they keep the comma in the name apart from the commas between
    // addresses.
    EXPECT_EQ(o.out,
              "n\tsubject\tto\treferences\tdate-offset\tdate-utc\n"
              "1\tCafé and thé folded\tBjörn <bjorn@fjord.example>, ada@harbor.example, \"Doe, "
              "John\" <john@doe.example>\t\t+0100\t2024-03-07T11:30:45Z\n"
              "2\t\t\troot@harbor.example, first@harbor.example, middle@harbor.example\t-0500\t"
              "2024-03-07T16:30:00Z\n"
              "3\t\t\t\t\t2024-03-07T14:00:00Z\n"
              "4\tNone\t\t\t\t2024-03-08T09:15:00Z\n"
              "5\tDate from the separator\t\t\t+0200\t2024-03-08T08:00:00Z\n"
              "6\tLine ends of two bytes\t\t\t\t\n"
              "7\tMinus zero, and a zone name in a comment\t\t\t\t2024-03-09T08:00:00Z\n"
              "8\tPacific time, the second Subject counts\t\t\t-0800\t2024-03-09T20:00:00Z\n");
}

TEST_F(Fields, CsvQuotesWhatNeedsIt) {
    Outcome o = RunXmbox(
        {"--quiet", "list", "--format", "csv", "--fields", "n,to,cc,list-id", Fixture()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Takes the column line and the first row: the inner find gives the end of line one, the outer
    // the end of line two, and the + 1 keeps that LF. Were there no second LF, npos + 1 would wrap
    // to 0 and the empty string would fail the comparison below.
    std::string first = o.out.substr(0, o.out.find('\n', o.out.find('\n') + 1) + 1);
    // The "to" cell holds commas and quotes, so it is wrapped in quotes and its inner ones are
    // doubled. The cc and list-id cells hold neither and stay bare.
    EXPECT_EQ(first,
              "n,to,cc,list-id\n"
              "1,\"Björn <bjorn@fjord.example>, ada@harbor.example, \"\"Doe, John\"\" "
              "<john@doe.example>\",Zofia Wójcik <zofia@krakow.example>,Harbor Street makers "
              "<makers.harbor-street.example>\n");
    // The leading LF ties the match to the start of a row: message 2 has none of the three fields,
    // which leaves just the commas.
    EXPECT_NE(o.out.find("\n2,,,\n"), std::string::npos);
}

TEST_F(Fields, TextShowsNoneForWhatIsMissing) {
    Outcome o = RunXmbox(
        {"--quiet", "list", "--fields", "n,subject,message-id,date-offset", Fixture()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < o.out.size();) {
        size_t end = o.out.find('\n', at);
        lines.push_back(o.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "   1  Café and thé folded  first@harbor.example  +0100");
    EXPECT_EQ(lines[1], "   2  None  second@harbor.example  -0500");
    // Message 3 has a Subject that is empty, not missing, so its cell shows nothing rather than
    // None. The two-blank gaps on either side of it then meet as four blanks.
    EXPECT_EQ(lines[2], "   3    None  None");
}

// Here Date keeps its written form and offset, and Message-ID its angle brackets, where the list
// columns give UTC and the bare id.
TEST_F(Fields, ShowHeadersGivesEveryFieldDecoded) {
    Outcome o = RunXmbox({"--quiet", "show", "--headers", Fixture(), "1"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out,
              "Subject: Café and thé folded\n"
              "Date: Thu, 7 Mar 2024 12:30:45 +0100\n"
              "Message-ID: <first@harbor.example>\n"
              "To: Björn <bjorn@fjord.example>, ada@harbor.example, \"Doe, John\" "
              "<john@doe.example>\n"
              "Cc: Zofia Wójcik <zofia@krakow.example>\n"
              "List-Id: Harbor Street makers <makers.harbor-street.example>\n");
    // The fixture holds eight messages, so 9 is one past the last, which has its own exit code,
    // apart from the 2 for bad arguments.
    Outcome missing = RunXmbox({"--quiet", "show", "--headers", Fixture(), "9"});
    EXPECT_EQ(missing.exitCode, 6);
}

// Covers an empty name between commas, an empty list, a blank after the last comma and a blank
// inside a name. One bad name refuses the whole list before any row is written. The wording of the
// error is left open, so the test holds with or without header fields.
TEST(FieldsArguments, AnEmptyOrBadNameIsRefused) {
    for (const char *list : {"n,,subject", "", "subject, ", "Sub ject"}) {
        Outcome o = RunXmbox({"--quiet", "list", "--fields", list, Fixture()});
        EXPECT_EQ(o.exitCode, 2) << list;
        EXPECT_EQ(o.out, "") << list;
        EXPECT_NE(o.err, "") << list;
    }
}

TEST(FieldsArguments, TheDefaultColumnsStayWhatTheyWere) {
    Outcome o = RunXmbox({"--quiet", "list", "--format", "tsv", Fixture()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "n\tdate\tfrom\tsubject");
    // Message 1 has no From line and a separator without a sender.
    EXPECT_NE(o.out.find("\n1\tThu, 7 Mar 2024 12:30:45 +0100\t\tCafé and thé folded\n"),
              std::string::npos);
    // Text output has no column line, so its first line is already message 1. The missing sender
    // that was an empty TSV cell shows as None here.
    Outcome text = RunXmbox({"--quiet", "list", Fixture()});
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              "   1  Thu, 7 Mar 2024 12:30:45 +0100  None  Café and thé folded");
}

// With header fields built in, this checks no more than that the same arguments are accepted.
// Otherwise it expects a usage error naming the absent library, and then that a plain list and
// show --headers still succeed.
TEST(FieldsArguments, ABuildWithoutHeaderFieldsSaysSo) {
    Outcome o = RunXmbox({"--quiet", "list", "--fields", "n,message-id", Fixture()});
    if (XMBOX_HEADERS_BUILT != 0) {
        EXPECT_EQ(o.exitCode, 0) << o.err;
        return;
    }
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("built without GMime"), std::string::npos) << o.err;
    // The rest of the command works as before.
    EXPECT_EQ(RunXmbox({"--quiet", "list", Fixture()}).exitCode, 0);
    Outcome shown = RunXmbox({"--quiet", "show", "--headers", Fixture(), "2"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // The date stands as the message wrote it. JsonRows expects the same moment as 16:30:00Z with
    // offset -0500, since EST is five hours behind UTC.
    EXPECT_NE(shown.out.find("Date: 7 Mar 24 11:30 EST\n"), std::string::npos);
}

}  // namespace
}  // namespace xmbox_test
