// Reading a mailbox in order through the C++ API: every way of opening it
// gives the same rows, whatever the windows and the buffer; the rows are
// the command's; fields lose the blanks at their edges and keep the runs
// the module sent.
#include "reader_support.h"

#include <gtest/gtest.h>

#if defined(XMBOX_COMMAND)
#include <nlohmann/json.hpp>
#endif

#include <fcntl.h>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace xmbox_reader_test {
namespace {

std::vector<Row> RowsOf(xmbox::Reader reader) { return Rows(reader); }

class ReadEveryFixture : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(
    Mailboxes, ReadEveryFixture, ::testing::ValuesIn(FixtureMailboxes()), [](const auto &info) {
        std::string n = fs::path(info.param).stem().string();
        std::replace_if(
            n.begin(), n.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

TEST_P(ReadEveryFixture, EveryWayOfOpeningGivesTheSameRows) {
    const std::string path = GetParam();
    std::vector<Row> expected = RowsOf(xmbox::Reader::open(path, Options()));
    std::string bytes = ReadFile(path);
    EXPECT_EQ(
        RowsOf(xmbox::Reader::openMemory(bytes.data(), bytes.size(), "memory", Options())),
        expected);
    std::istringstream stream(bytes);
    EXPECT_EQ(RowsOf(xmbox::Reader::openStream(stream, "stream", Options())), expected);
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(RowsOf(xmbox::Reader::openStream(file, "file", Options())), expected);
    std::fclose(file);
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    int fd = open(path.c_str(), O_RDONLY);
#endif
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RowsOf(xmbox::Reader::openFd(fd, "descriptor", Options())), expected);
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
    // A descriptor that cannot seek is spooled first.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    if (bytes.size() < 60000) {  // what a pipe holds before a reader must drain it
        ASSERT_EQ(write(pipeEnds[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        close(pipeEnds[1]);
        EXPECT_EQ(RowsOf(xmbox::Reader::openFd(pipeEnds[0], "pipe", Options())), expected);
    } else {
        close(pipeEnds[1]);
    }
    close(pipeEnds[0]);
#endif
}

TEST_P(ReadEveryFixture, WindowsAndBuffersChangeNoRow) {
    const std::string path = GetParam();
    std::vector<Row> expected = RowsOf(xmbox::Reader::open(path, Options()));
    uint64_t largest = 0;
    for (const Row &r : expected) largest = std::max(largest, std::get<2>(r) - std::get<1>(r));
    for (uint64_t window : {largest * 2 + 200, largest * 3 + 1000}) {
        for (uint32_t kib : {1u, 3u}) {
            xmbox::ReaderOptions o = Options();
            o.windowBytes = window;
            o.bufferKib = kib;
            EXPECT_EQ(RowsOf(xmbox::Reader::open(path, o)), expected)
                << "window " << window << " buffer " << kib;
        }
    }
}

// The sample's rows as the README shows them, checked by hand.
TEST(Reading, TheSampleAsTheReadmeShowsIt) {
    std::vector<Row> rows = RowsOf(xmbox::Reader::open(SamplePath(), Options()));
    ASSERT_EQ(rows.size(), 37u);
    EXPECT_EQ(rows[0], Row(1, 56, 417, "Welcome to the Harbor Street makers list",
                           "Ada Lindqvist <ada@harbor-street.example>",
                           "Mon, 4 Mar 2024 09:12:03 +0100"));
    EXPECT_EQ(rows[1], Row(2, std::get<1>(rows[1]), std::get<2>(rows[1]),
                           "Re: Welcome \u2013 glad to be here",
                           "Bj\u00f6rn \u00d8deg\u00e5rd <bjorn@fjord.example>",
                           "Mon, 4 Mar 2024 10:40:51 +0100"));
    EXPECT_EQ(rows[17], Row(18, 5649, 5978, "A forwarded message, kept whole by its length",
                            "Tove Ek <tove@malmo.example>", "Fri, 8 Mar 2024 13:30:00 +0100"));
    EXPECT_EQ(rows[36],
              Row(37, 11233, 11417, "Last message of the archive",
                  "Sam Okafor <sam@harbor-street.example>", "Sat, 16 Mar 2024 10:00:00 +0000"));
}

// Fields lose the spaces and tabs at their edges, not those inside; the
// runs keep every code the module sent, under the set in force.
TEST(Reading, FieldsAreTrimmedAndTheirRunsKept) {
    const std::string mailbox =
        "From a@example.org Mon Jan  1 00:00:00 2024\n"
        "Subject:  \t two  words \t \n"
        "From:   Name <a@example.org>\n"
        "Date: \tMon, 1 Jan 2024 00:00:00 +0000  \n\n"
        "body\n\n"
        "From b@example.org Mon Jan  1 00:00:01 2024\n"
        "Subject: =?ISO-8859-1?Q?caf=E9?= ok\n\n"
        "body\n";
    xmbox::ReaderOptions o = Options();
    o.rawRuns = true;
    xmbox::Reader reader = xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "m", o);
    xmbox::Message m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.subject, "two  words");
    EXPECT_EQ(m.from, "Name <a@example.org>");
    EXPECT_EQ(m.date, "Mon, 1 Jan 2024 00:00:00 +0000");
    // The module passes over one blank after the colon; the rest is the
    // field's, as it sent it.
    ASSERT_EQ(m.fromRuns.size(), 1u);
    EXPECT_EQ(m.fromRuns[0].charset, 0x14B00000u);
    std::u16string from(m.fromRuns[0].codes.begin(), m.fromRuns[0].codes.end());
    EXPECT_EQ(from, u"  Name <a@example.org>");

    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.subject, "caf\u00e9 ok");
    // The selection stays in force into the plain text after the word, and
    // into the next field (the envelope's sender: the message has no From
    // line).
    ASSERT_EQ(m.subjectRuns.size(), 1u);
    EXPECT_EQ(m.subjectRuns[0].charset, 0x00080101u);  // ISO-8859-1
    EXPECT_EQ(m.subjectRuns[0].codes,
              (std::vector<uint16_t>{'c', 'a', 'f', 0xE9, ' ', 'o', 'k'}));
    EXPECT_EQ(m.from, "b@example.org");
    ASSERT_EQ(m.fromRuns.size(), 1u);
    EXPECT_EQ(m.fromRuns[0].charset, 0x00080101u);
    EXPECT_FALSE(reader.next(m));

    // Without rawRuns there are none, and the text is the same.
    xmbox::Reader plain =
        xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "m", Options());
    ASSERT_TRUE(plain.next(m));
    EXPECT_TRUE(m.fromRuns.empty() && m.subjectRuns.empty() && m.dateRuns.empty());
    EXPECT_EQ(m.subject, "two  words");
}

// Messages as mail programs write them today: every long header folded,
// a long encoded text split over words at the folds, a character beyond
// U+FFFF inside a word. The fields read as their writers meant them; the
// runs show the module's surrogate pair.
// Without runs kept, routine 1 stores a field's codes in the renderer's
// piece itself: the texts must be those of a reading that keeps them,
// across pieces (4096 codes), selections inside a field and every
// fixture.
TEST(Reading, KeepingRunsChangesNoText) {
    std::string longSubject;
    for (int i = 0; i < 1500; ++i)
        longSubject += i % 3 == 0 ? "=?ISO-8859-1?Q?caf=E9?= " : "word ";
    std::string mailbox =
        "From a@example.org Mon Jan  1 00:00:00 2024\n"
        "Subject: " +
        longSubject +
        "\n"
        "From: =?UTF-8?B?5pel5pys?= <a@example.org>\n\n"
        "body\n\n"
        "From b@example.org Mon Jan  1 00:00:01 2024\n"
        "Subject: " +
        std::string(9000, 'x') +
        " =?KOI8-R?Q?=F0=D2?= end\n\n"
        "body\n";
    std::vector<std::string> inputs = {mailbox};
    for (const std::string &path : FixtureMailboxes()) inputs.push_back(ReadFile(path));
    for (const std::string &bytes : inputs) {
        xmbox::ReaderOptions kept = Options();
        kept.rawRuns = true;
        xmbox::Reader plain =
            xmbox::Reader::openMemory(bytes.data(), bytes.size(), "m", Options());
        xmbox::Reader withRuns =
            xmbox::Reader::openMemory(bytes.data(), bytes.size(), "m", kept);
        EXPECT_EQ(Rows(plain), Rows(withRuns));
    }
    xmbox::Reader reader =
        xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "m", Options());
    xmbox::Message m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.from, "\u65e5\u672c <a@example.org>");
    EXPECT_NE(m.subject.find("caf\u00e9 word word caf\u00e9"), std::string::npos);
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.subject, std::string(9000, 'x') + " \u041f\u0440 end");
}

TEST(Reading, HeadersAsModernMailWritesThem) {
    const std::string mailbox =
        "From 0123456789abcdef Mon Sep 17 00:00:00 2001\n"
        "From: A Long Name of Someone Who Writes Patches\n"
        " <someone@example.org>\n"
        "Date: Tue, 2 Jan 2024\n"
        "\t09:00:00 +0100\n"
        "Subject: [PATCH 07/12] =?UTF-8?q?Caf=C3=A9?= a subject long enough to be\n"
        " folded by its writer\n\n"
        "body\n\n"
        "From 0123456789abcdef Mon Sep 17 00:00:00 2001\n"
        "Subject: =?UTF-8?B?8J+NviBMb29r?=\n"
        " =?UTF-8?Q?_at_this?=\n\n"
        "body\n";
    xmbox::ReaderOptions o = Options();
    o.rawRuns = true;
    xmbox::Reader reader = xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "m", o);
    xmbox::Message m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.from, "A Long Name of Someone Who Writes Patches <someone@example.org>");
    EXPECT_EQ(m.date, "Tue, 2 Jan 2024 09:00:00 +0100");
    EXPECT_EQ(m.subject,
              "[PATCH 07/12] Caf\u00e9 a subject long enough to be folded by its writer");
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.subject, "\U0001F37E Look at this");
    ASSERT_EQ(m.subjectRuns.size(), 2u);
    EXPECT_EQ(m.subjectRuns[0].codes,
              (std::vector<uint16_t>{0xD83C, 0xDF7E, ' ', 'L', 'o', 'o', 'k'}));
    EXPECT_FALSE(reader.next(m));
}

TEST(Reading, AnEmptyMailboxHasNoMessage) {
    xmbox::Reader reader = xmbox::Reader::openMemory("", 0, "empty", Options());
    EXPECT_TRUE(Rows(reader).empty());
    EXPECT_EQ(reader.count(), 0u);
}

#if defined(XMBOX_COMMAND)
// The command lists what the library reads: its JSON rows are the rows.
TEST_P(ReadEveryFixture, RowsAreTheCommandsJsonRows) {
    const std::string path = GetParam();
    // A missing Subject or From is null in JSON, "None" in the record
    // with its missing flag.
    using Missing = std::pair<bool, bool>;
    std::vector<std::pair<Row, Missing>> rows;
    xmbox::Reader reader = xmbox::Reader::open(path, Options());
    for (const xmbox::Message &m : reader)
        rows.emplace_back(RowOf(m), Missing(m.subjectMissing, m.fromMissing));
    std::string command =
        std::string(XMBOX_COMMAND) + " --quiet list --format json '" + path + "'";
    std::FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ASSERT_EQ(pclose(out), 0);
    std::vector<std::pair<Row, Missing>> listed;
    std::istringstream lines(text);
    auto textOf = [](const nlohmann::json &j) {
        return j.is_null() ? std::string("None") : j.get<std::string>();
    };
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        listed.emplace_back(Row(j["n"], j["start"], j["end"], textOf(j["subject"]),
                                textOf(j["from"]), j["date"]),
                            Missing(j["subject"].is_null(), j["from"].is_null()));
    }
    EXPECT_EQ(listed, rows);
}
#endif

}  // namespace
}  // namespace xmbox_reader_test
