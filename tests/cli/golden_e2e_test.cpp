// `xmbox trace` against golden traces, and the bundled sample mailbox.
//
// A golden trace is NAME.trace beside NAME.mbox, in tests/cli/data and in
// the module's own tests/data; each was checked by hand when written.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> GoldenTraces() {
    std::vector<std::string> found;
    for (const char *dir : {XMBOX_SOURCE_DIR "/tests/cli/data", XMBOX_TEST_DATA_DIR}) {
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(dir, ec)) {
            fs::path p = entry.path();
            if (p.extension() == ".trace" &&
                fs::exists(fs::path(p).replace_extension(".mbox"))) {
                found.push_back(p.string());
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class GoldenTrace : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTrace, TraceEqualsTheGolden) {
    fs::path golden = GetParam();
    std::string mailbox = fs::path(golden).replace_extension(".mbox").string();
    Outcome o = RunXmbox({"trace", mailbox});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> got = Lines(o.out), want = Lines(ReadFile(golden.string()));
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        std::string g = i < got.size() ? got[i] : "(end of trace)";
        std::string w = i < want.size() ? want[i] : "(end of golden)";
        ASSERT_EQ(g, w) << "first difference at line " << i + 1 << " of " << golden.string();
    }
}

INSTANTIATE_TEST_SUITE_P(Goldens, GoldenTrace, ::testing::ValuesIn(GoldenTraces()),
                         [](const auto &info) {
                             std::string n = fs::path(info.param).stem().string();
                             for (char &c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n + "_" + std::to_string(info.index);
                         });

// ----------------------------------------------------------- the sample

const std::string kSample = XMBOX_SOURCE_DIR "/examples/sample.mbox";

// What extraction does to a message's bytes: one '>' off every line that
// is one or more '>' and then "From ". Lines end at LF, CR LF or a lone CR.
std::string Unquote(const std::string &bytes) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", i);
        if (end == std::string::npos) {
            end = bytes.size();
        } else {
            end +=
                bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
        }
        std::string line = bytes.substr(i, end - i);
        size_t marks = line.find_first_not_of('>');
        if (marks != std::string::npos && marks > 0 && line.compare(marks, 5, "From ") == 0) {
            line.erase(0, 1);
        }
        out += line;
        i = end;
    }
    return out;
}

TEST(Sample, SubjectsInEveryCharacterSet) {
    Outcome o = RunXmbox({"list", "--format", "json", kSample});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 37u);
    // A missing Subject is null.
    auto subject = [&](size_t n) {
        nlohmann::json s = nlohmann::json::parse(lines[n - 1])["subject"];
        return s.is_null() ? std::string("(null)") : s.get<std::string>();
    };
    auto from = [&](size_t n) {
        return nlohmann::json::parse(lines[n - 1])["from"].get<std::string>();
    };
    EXPECT_EQ(from(2), "Björn Ødegård <bjorn@fjord.example>");  // ISO-8859-1 Q
    EXPECT_EQ(subject(2), "Re: Welcome – glad to be here");     // UTF-8 Q
    EXPECT_EQ(subject(3),
              "Zażółć gęślą jaźń: a font test for the laser engraver");    // ISO-8859-2
    EXPECT_EQ(subject(4), "Καλημέρα από την Αθήνα");                       // ISO-8859-7 B
    EXPECT_EQ(subject(5), "Привет! Вопрос про фрезерный станок");          // KOI8-R B
    EXPECT_EQ(subject(6), "3Dプリンターのノズル交換について");             // Shift-JIS
    EXPECT_EQ(subject(7), "周末的木工课程");                               // GBK
    EXPECT_EQ(subject(8), "안녕하세요, 새 회원입니다");                    // EUC-KR
    EXPECT_EQ(subject(9), "電子零件庫存清單");                             // Big5
    EXPECT_EQ(subject(10), "来週の会議の日程");                            // ISO-2022-JP
    EXPECT_EQ(subject(11), "Café e bolo na sexta-feira às 16h");           // raw UTF-8
    EXPECT_EQ(subject(12), "“Smart quotes” — and a €5 fee for the kiln");  // Windows-1252
    // Folded after a blank: that blank and the fold's space.
    EXPECT_EQ(subject(13),
              "Booking rules for the laser cutter, the CNC router  and the 3D printers, "
              "starting next month");                               // folded
    EXPECT_EQ(subject(15), "(null)");                               // no Subject
    EXPECT_EQ(subject(16), "Namaste ✿ — नमस्ते from Pune");           // UTF-8 B
    EXPECT_EQ(subject(21), "Çay saati ve ağaç işleri");             // ISO-8859-9
    EXPECT_EQ(subject(22), "Résumé de l'atelier");                  // Mac OS Roman
    EXPECT_EQ(subject(23), "Дякую за майстер-клас!");               // Windows-1251
    EXPECT_EQ(subject(28), "Recipe: pastel de nata, as promised");  // folded words
    EXPECT_EQ(subject(36),
              "Grüße aus Köln, raw Latin-1 from an old mail program");  // raw 8-bit
    EXPECT_EQ(from(26), "anon@harbor-street.example");                  // the envelope's sender
    EXPECT_EQ(nlohmann::json::parse(lines[25])["date"], "Mon Mar 11 12:00:00 2024");
}

// Every fixture mailbox: the module's own, the command's and the sample.
std::vector<std::string> Mailboxes() {
    std::vector<std::string> found{kSample};
    for (const char *dir : {XMBOX_SOURCE_DIR "/tests/cli/data", XMBOX_TEST_DATA_DIR}) {
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(dir, ec)) {
            if (entry.path().extension() == ".mbox") found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class EveryMailbox : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryMailbox, SplitFilesAreTheListedRanges) {
    Outcome listed = RunXmbox({"list", "--format", "json", GetParam()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::string dir = FreshDirectory("every");
    Outcome split = RunXmbox({"split", GetParam(), dir});
    ASSERT_EQ(split.exitCode, 0) << split.err;
    std::string mailbox = ReadFile(GetParam());
    std::vector<std::string> rows = Lines(listed.out);
    ASSERT_EQ(ListDirectory(dir).size(), rows.size());
    for (const std::string &row : rows) {
        nlohmann::json j = nlohmann::json::parse(row);
        size_t start = j["start"], end = j["end"];
        ASSERT_LE(start, end);
        ASSERT_LE(end, mailbox.size());
        std::string name = MessageFile(j["n"].get<size_t>());
        EXPECT_EQ(ReadFile(dir + "/" + name), Unquote(mailbox.substr(start, end - start)))
            << name;
        Outcome shown = RunXmbox({"show", GetParam(), std::to_string(j["n"].get<size_t>())});
        EXPECT_EQ(shown.out, ReadFile(dir + "/" + name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryMailbox, ::testing::ValuesIn(Mailboxes()),
                         [](const auto &info) {
                             std::string n = fs::path(info.param).stem().string();
                             for (char &c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n + "_" + std::to_string(info.index);
                         });

// Mailboxes as other writers make them: a web archive's envelope names
// the sender "jgb at example.com", a local spool's a bare user, a patch
// series' a commit id; their header values follow the colon with a space,
// a tab or nothing. One row per message, each worked out from the file.
struct WriterCase {
    const char *name;  // in tests/cli/data
    struct Row {
        size_t start, end;
        std::string subject, from, date;
    };
    std::vector<Row> rows;
};

void PrintTo(const WriterCase &c, std::ostream *os) { *os << c.name; }

const WriterCase kWriterCases[] = {
    {"web_archive",
     {{50, 343, "[Tools] Release planning for the spring",
       "jgb at example.com (Jesus G. Barahona)", "Thu, 14 Apr 2015 10:04:41 +0200"},
      {398, 799, "Re: [Tools] Release planning for the spring",
       "ana.ruiz at example.org (Ana Ruiz)", "Thu, 14 Apr 2015 11:15:02 +0200"},
      {849, 1125, "[Tools] Nightly builds broken", "mdm at example.net (María del Mar)",
       "Fri, 15 Apr 2015 19:30:00 +0200"},
      {1175, 1428, "Re: [Tools] Nightly builds broken",
       "jgb at example.com (Jesus G. Barahona)", "Sat, 16 Apr 2015 09:45:10 +0200"}}},
    // The third message's Content-Length reaches past the end: the fourth
    // is found all the same.
    {"local_spool",
     {{35, 351, "Cron <root@buildhost> /usr/local/bin/backup", "root@buildhost (Cron Daemon)",
       "Mon,  4 Mar 2024 10:00:00 +0100 (CET)"},
      {395, 598, "Undelivered Mail Returned to Sender",
       "MAILER-DAEMON@buildhost (Mail Delivery System)",
       "Mon,  4 Mar 2024 11:20:13 +0100 (CET)"},
      {637, 826, "buildhost 2024-03-05 06:25 security events", "logcheck@buildhost",
       "Tue Mar  5 06:25:01 2024"},
      {861, 1004, "apt: 4 packages can be upgraded", "root@buildhost (Cron Daemon)",
       "Tue,  5 Mar 2024 07:00:00 +0100"}}},
    {"patch_series",
     {{71, 558, "[PATCH 1/3] parser: pass over a tab after the colon",
       "Dana Reyes <dana@example.com>", "Tue, 2 Jan 2024 09:00:00 +0100"},
      {629, 999, "[PATCH 2/3] docs: say where a value starts", "Dana Reyes <dana@example.com>",
       "Tue, 2 Jan 2024 09:05:00 +0100"},
      {1070, 1501, "[PATCH 3/3] tests: a value right after the colon",
       "Björn Holm <bjorn@example.com>", "Wed, 3 Jan 2024 14:30:00 +0100"}}},
};

class OtherWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(OtherWriters, OneRowPerMessage) {
    const WriterCase &c = GetParam();
    Outcome o = RunXmbox({"list", "--format", "json",
                          XMBOX_SOURCE_DIR "/tests/cli/data/" + std::string(c.name) + ".mbox"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), c.rows.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        nlohmann::json j = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(j["start"], c.rows[i].start);
        EXPECT_EQ(j["end"], c.rows[i].end);
        EXPECT_EQ(j["subject"], c.rows[i].subject);
        EXPECT_EQ(j["from"], c.rows[i].from);
        EXPECT_EQ(j["date"], c.rows[i].date);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OtherWriters, ::testing::ValuesIn(kWriterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A patch series as git writes it: format_patch.mbox is
// `git format-patch --stdout -30 dd96b7e` of this repository, and
// format_patch.log the same commits' `git log --no-merges --reverse
// --format='%s%x09%an <%ae>%x09%aD' -30 dd96b7e`: subject, author, date.
// Git folds every header longer than 78 columns (here 25 of the 30
// subjects, over up to five lines, and every From:); each row must show
// what git log gives, the subject behind its "[PATCH n/30] ". Each message
// runs from its "From <commit> Mon Sep 17 00:00:00 2001" line to the next.
TEST(FormatPatch, EveryRowAsGitLogGivesIt) {
    const std::string dir = XMBOX_SOURCE_DIR "/tests/cli/data/";
    const std::string mailbox = ReadFile(dir + "format_patch.mbox");
    std::vector<std::vector<std::string>> log;
    for (const std::string &line : Lines(ReadFile(dir + "format_patch.log"))) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 3u) << line;
        log.push_back(fields);
    }
    ASSERT_EQ(log.size(), 30u);
    // The separator lines, found by their shape alone.
    std::vector<size_t> starts, ends;
    for (size_t at = 0; at < mailbox.size();) {
        size_t eol = mailbox.find('\n', at);
        size_t next = eol == std::string::npos ? mailbox.size() : eol + 1;
        std::string line = mailbox.substr(at, next - at);
        if (line.size() == 71 && line.compare(0, 5, "From ") == 0 &&
            line.find_first_not_of("0123456789abcdef", 5) == 45 &&
            line.compare(45, 26, " Mon Sep 17 00:00:00 2001\n") == 0) {
            if (!starts.empty()) ends.push_back(at);
            starts.push_back(next);
        }
        at = next;
    }
    ends.push_back(mailbox.size());
    ASSERT_EQ(starts.size(), log.size());

    Outcome o = RunXmbox({"list", "--format", "json", dir + "format_patch.mbox"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> rows = Lines(o.out);
    ASSERT_EQ(rows.size(), log.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        nlohmann::json j = nlohmann::json::parse(rows[i]);
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[PATCH %02zu/%zu] ", i + 1, log.size());
        EXPECT_EQ(j["subject"], prefix + log[i][0]);
        EXPECT_EQ(j["from"], log[i][1]);
        EXPECT_EQ(j["date"], log[i][2]);
        EXPECT_EQ(j["start"], starts[i]);
        EXPECT_EQ(j["end"], ends[i]);
    }
}

// The sample spans many 1 KiB buffers: split's seek back to each message
// refills the buffer there, where the default buffer holds the whole file.
class SampleSplit : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SampleSplit, GivesEveryMessageItsBytes) {
    Outcome listed = RunXmbox({"list", "--format", "json", kSample});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::string dir = FreshDirectory("sample");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"split", kSample, dir});
    Outcome split = RunXmbox(args);
    ASSERT_EQ(split.exitCode, 0) << split.err;
    std::string mailbox = ReadFile(kSample);
    std::vector<std::string> rows = Lines(listed.out);
    ASSERT_EQ(ListDirectory(dir).size(), rows.size());
    size_t quoted = 0;
    for (const std::string &row : rows) {
        nlohmann::json j = nlohmann::json::parse(row);
        size_t start = j["start"], end = j["end"];
        std::string expected = Unquote(mailbox.substr(start, end - start));
        quoted += expected != mailbox.substr(start, end - start);
        std::string name = MessageFile(j["n"].get<size_t>());
        EXPECT_EQ(ReadFile(dir + "/" + name), expected) << name;
    }
    EXPECT_GE(quoted, 3u) << "the sample quotes From lines in several messages";
    // A body that holds a separator line stays one message by its length.
    EXPECT_NE(ReadFile(dir + "/000018.eml").find("\nFrom sales@timber.example Thu Mar  7"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Buffers, SampleSplit,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--buffer-kib", "1"}));

}  // namespace
}  // namespace xmbox_test
