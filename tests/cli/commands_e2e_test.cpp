// The built xmbox on fixture mailboxes: every command's output against
// what the fixtures say it must be.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <set>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

namespace xmbox_test {
namespace {

// Blank lines inside the text are kept as empty strings, which the check for the gap between two
// mailboxes needs. A final newline adds no extra entry, so "a\n\nb\n" gives three lines and an
// empty text gives none.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test of this suite runs once per fixture. The fixture's mailbox is written to a file before
// the body starts, and the tests put their output beside it in dir_.
class FixtureTest : public ::testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        dir_ = FreshDirectory(GetParam().name);
        mailbox_ = dir_ + "/" + GetParam().name + ".mbox";
        WriteFile(mailbox_, GetParam().Mailbox());
    }
    std::string dir_, mailbox_;
};

TEST_P(FixtureTest, ListJsonGivesEveryField) {
    const Fixture &f = GetParam();
    Outcome o = RunXmbox({"list", "--format", "json", mailbox_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::vector<std::string> lines = Lines(o.out);
    // Fatal on purpose: the loop below uses the line index to reach into f.messages, so a surplus
    // line would read past its end.
    ASSERT_EQ(lines.size(), f.messages.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Adds the message number to any failure in this pass, since the expectations below name
        // only the field.
        SCOPED_TRACE("message " + std::to_string(i + 1));
        nlohmann::json j = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(j["n"], i + 1);
        EXPECT_EQ(j["start"], f.Start(i));
        EXPECT_EQ(j["end"], f.End(i));
        // The fixtures' None is a Subject line missing: null in JSON.
        if (f.messages[i].subject == "None") {
            EXPECT_TRUE(j["subject"].is_null());
        } else {
            EXPECT_EQ(j["subject"], f.messages[i].subject);
        }
        EXPECT_EQ(j["from"], f.messages[i].from);
        EXPECT_EQ(j["date"], f.messages[i].date);
        // The mailbox key belongs to listings of several mailboxes, as SeveralMailboxesAreNamed
        // checks; a single one must not carry it.
        EXPECT_FALSE(j.contains("mailbox"));
    }
}

// Starts one process per message, counting from 1, and compares standard output byte for byte with
// the fixture's extracted text, which has no separator line.
TEST_P(FixtureTest, ShowWritesEachMessage) {
    const Fixture &f = GetParam();
    for (size_t i = 0; i < f.messages.size(); ++i) {
        Outcome o = RunXmbox({"show", mailbox_, std::to_string(i + 1)});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, f.messages[i].extracted) << "message " << i + 1;
    }
}

TEST_P(FixtureTest, ExtractNumbersWritesEachFile) {
    const Fixture &f = GetParam();
    std::string out = dir_ + "/extracted";
    std::vector<std::string> args{"extract", mailbox_};
    // Asks for the messages in descending order, 3 2 1 for a mailbox of three, to show that a file
    // is named by its message's number and not by its place among the arguments. Counting down to
    // 1 also keeps the unsigned index from wrapping.
    for (size_t i = f.messages.size(); i > 0; --i) args.push_back(std::to_string(i));
    args.insert(args.end(), {"-o", out});
    Outcome o = RunXmbox(args);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> expected;
    for (size_t i = 0; i < f.messages.size(); ++i) {
        std::string name = MessageFile(i + 1);
        expected.push_back(name);
        EXPECT_EQ(ReadFile(out + "/" + name), f.messages[i].extracted) << name;
    }
    // Compares the whole listing, so a stray extra file fails the test just as a missing one does.
    EXPECT_EQ(ListDirectory(out), expected);
}

// Feeds the fixture's own start and end offsets back as a range and expects the same text that
// extraction by number gives. With --range, -o names a single file, not a directory.
TEST_P(FixtureTest, ExtractRangeCopiesThoseLines) {
    const Fixture &f = GetParam();
    // Needs a fixture with at least one message; with none, the unsigned subtraction would wrap.
    size_t last = f.messages.size() - 1;
    std::string file = dir_ + "/range.eml";
    Outcome o = RunXmbox({"extract", mailbox_, "--range", std::to_string(f.Start(last)),
                          std::to_string(f.End(last)), "-o", file});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadFile(file), f.messages[last].extracted);
    // Hexadecimal offsets are read as well.
    char start[32], end[32];
    // One offset is written with lower-case digits and the other with upper-case ones, so both
    // spellings are parsed: 43 would be 0x2b as a start, and 171 would be 0xAB as an end. The
    // casts make the arguments match %llx whatever type the offsets have.
    std::snprintf(start, sizeof start, "0x%llx", static_cast<unsigned long long>(f.Start(0)));
    std::snprintf(end, sizeof end, "0x%llX", static_cast<unsigned long long>(f.End(0)));
    o = RunXmbox({"extract", mailbox_, "--range", start, end, "-o", dir_ + "/first.eml"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadFile(dir_ + "/first.eml"), f.messages[0].extracted);
}

TEST_P(FixtureTest, SplitRoundTrip) {
    const Fixture &f = GetParam();
    std::string out = dir_ + "/split";
    Outcome o = RunXmbox({"split", mailbox_, out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "");
    std::vector<std::string> names = ListDirectory(out);
    ASSERT_EQ(names.size(), f.messages.size());
    std::string rebuilt;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = MessageFile(i + 1);
        // The listing has to come back in message order for index i to mean message i + 1. Names
        // padded with zeros, such as 000002.eml, make name order and number order agree.
        ASSERT_EQ(names[i], name);
        std::string bytes = ReadFile(out + "/" + name);
        EXPECT_EQ(bytes, f.messages[i].extracted) << name;
        rebuilt += f.messages[i].separator + bytes;
    }
    // Unquoting aside, the files and the separators are the mailbox.
    std::string unquoted;
    // Built from the extracted texts instead of the mailbox's own bytes, because split removes the
    // quoting of body lines and the original could not be matched exactly.
    for (const FixtureMessage &m : f.messages) unquoted += m.separator + m.extracted;
    EXPECT_EQ(rebuilt, unquoted);
}

// A Maildir: the three folders, every message once in new/ under a name
// of its own, nothing left in tmp/. The names are the same on every split
// of the mailbox: a second split stops at the first message, which is
// there, and writes nothing; with --skip-existing it keeps them all, with
// --force it writes them all again, under the same names.
TEST_P(FixtureTest, SplitIntoAMaildir) {
    const Fixture &f = GetParam();
    std::string box = dir_ + "/Maildir";
    std::vector<std::string> first;
    // Runs one split that must succeed, then checks the folders, names and contents. The first run
    // fills first, and later runs must produce those same names. A failed ASSERT in here leaves
    // only the lambda; the test itself carries on after the call.
    auto check = [&](const std::vector<std::string> &args) {
        Outcome o = RunXmbox(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(ListDirectory(box), (std::vector<std::string>{"cur", "new", "tmp"}));
        EXPECT_TRUE(ListDirectory(box + "/tmp").empty());
        EXPECT_TRUE(ListDirectory(box + "/cur").empty());
        std::vector<std::string> names = ListDirectory(box + "/new");
        ASSERT_EQ(names.size(), f.messages.size());
        if (first.empty()) first = names;
        EXPECT_EQ(names, first);
        // Compares the contents without regard to which name holds which message. A multiset,
        // unlike a set, still notices when one of two messages with equal text is lost.
        std::multiset<std::string> delivered, expected;
        for (const std::string &name : names) {
            // A colon in a Maildir name introduces the flags of a message, which one still in new/
            // does not have.
            EXPECT_EQ(name.find_first_of("/:"), std::string::npos) << name;
            delivered.insert(ReadFile(box + "/new/" + name));
        }
        for (const FixtureMessage &m : f.messages) expected.insert(m.extracted);
        EXPECT_EQ(delivered, expected);
    };
    check({"split", "--maildir", mailbox_, box});
    // Stops the test here if the first split gave no names, since the expected error text below
    // reads first[0].
    ASSERT_FALSE(first.empty());
    Outcome again = RunXmbox({"split", "--maildir", mailbox_, box});
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_EQ(again.err, "xmbox: " + box + "/new/" + first[0] +
                             ": already exists (--skip-existing keeps it, --force replaces "
                             "it)\n");
    check({"split", "--maildir", "--skip-existing", mailbox_, box});
    check({"split", "--maildir", "--force", mailbox_, box});
}

// The JSON rows hold offsets as well as header fields, so equal output means that input from a
// pipe is numbered and measured like the file. The dash stands for standard input in both list and
// show.
TEST_P(FixtureTest, StandardInputReadsLikeAFile) {
    Outcome fromFile = RunXmbox({"list", "--format", "json", mailbox_});
    RunOptions piped;
    piped.input = GetParam().Mailbox();
    Outcome fromStdin = RunXmbox({"list", "--format", "json", "-"}, piped);
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);
    Outcome shown = RunXmbox({"show", "-", "1"}, piped);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, GetParam().messages[0].extracted);
}

TEST_P(FixtureTest, APipeIsHeldWhereTheModuleCanSeek) {
    std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string bytes = GetParam().Mailbox();
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread of
    // its own; writing before the command starts would hang the test.
    std::thread writer([&] { WriteFile(fifo, bytes); });
    // Asks for the last message, so the command has to get through the messages ahead of it in a
    // source that cannot seek.
    Outcome o = RunXmbox({"show", fifo, std::to_string(GetParam().messages.size())});
    // Joined before any ASSERT can return from the test: destroying a thread that is still
    // joinable ends the whole process.
    writer.join();
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, GetParam().messages.back().extracted);
}

TEST_P(FixtureTest, BufferSizeChangesNothing) {
    // The default buffer holds a whole fixture; with 1 KiB, split's seeks
    // back to each message leave the buffer and refill it.
    const Fixture &f = GetParam();
    Outcome usual = RunXmbox({"list", "--format", "json", mailbox_});
    for (const char *kib : {"1", "64"}) {
        Outcome o = RunXmbox({"--buffer-kib", kib, "list", "--format", "json", mailbox_});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, usual.out) << kib << " KiB";
        Outcome t1 = RunXmbox({"trace", mailbox_});
        // Here the option follows the command name, while list and split get it in front, so both
        // positions are covered.
        Outcome t2 = RunXmbox({"trace", "--buffer-kib", kib, mailbox_});
        EXPECT_EQ(t2.out, t1.out) << kib << " KiB";
        // A directory for each buffer size, split1 and split64, because a second split into the
        // same one would meet the files of the first.
        std::string out = dir_ + "/split" + kib;
        Outcome split = RunXmbox({"--buffer-kib", kib, "split", mailbox_, out});
        ASSERT_EQ(split.exitCode, 0) << split.err;
        ASSERT_EQ(ListDirectory(out).size(), f.messages.size()) << kib << " KiB";
        for (size_t i = 0; i < f.messages.size(); ++i) {
            EXPECT_EQ(ReadFile(out + "/" + MessageFile(i + 1)), f.messages[i].extracted)
                << kib << " KiB, message " << i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(AllFixtures()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in the name
                             // of a parameterised test, so a fixture called a-b runs as a_b. The
                             // names must still differ from each other after the replacement.
                             std::string n = info.param.name;
                             for (char &c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

// ------------------------------------------------------ list formats

class ListFormats : public ::testing::Test {
  protected:
    // Starts every format test from the basic fixture's three messages; tests that need other
    // content overwrite the same file.
    void SetUp() override {
        dir_ = FreshDirectory("formats");
        mailbox_ = dir_ + "/basic.mbox";
        WriteFile(mailbox_, BasicFixture().Mailbox());
    }
    std::string dir_, mailbox_;
};

// Without a terminal there is no width to fit, so nothing is cut or padded to columns. The number
// is right-aligned in four places, two blanks part the fields, and a missing subject shows as
// None.
TEST_F(ListFormats, TextOffATerminalCarriesTheWholeText) {
    Outcome o = RunXmbox({"list", mailbox_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out,
              "   1  Mon, 1 Jan 2024 10:00:00 +0000  Alice Example <alice@example.org>  Hello "
              "there\n"
              "   2  Tue Jan  2 11:30:00 2024  Björn <bjorn@example.org>  Échange, \"quoted\"\n"
              "   3  Wed, 3 Jan 2024 08:00:00 +0100  carol@example.org  None\n");
}

// Quotes stay as they are, since only tabs part the fields. The third message's missing subject
// leaves an empty last field, not the None of the text format.
TEST_F(ListFormats, Tsv) {
    Outcome o = RunXmbox({"list", "--format", "tsv", mailbox_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(
        o.out,
        "n\tdate\tfrom\tsubject\n"
        "1\tMon, 1 Jan 2024 10:00:00 +0000\tAlice Example <alice@example.org>\tHello there\n"
        "2\tTue Jan  2 11:30:00 2024\tBjörn <bjorn@example.org>\tÉchange, \"quoted\"\n"
        "3\tWed, 3 Jan 2024 08:00:00 +0100\tcarol@example.org\t\n");
}

// Only fields holding a comma or a quote are enclosed, and quotes inside them are doubled. The
// first date has a comma and is quoted; the second has none and stays bare.
TEST_F(ListFormats, Csv) {
    Outcome o = RunXmbox({"list", "--format", "csv", mailbox_});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(
        o.out,
        "n,date,from,subject\n"
        "1,\"Mon, 1 Jan 2024 10:00:00 +0000\",Alice Example <alice@example.org>,Hello there\n"
        "2,Tue Jan  2 11:30:00 2024,Björn <bjorn@example.org>,\"Échange, \"\"quoted\"\"\"\n"
        "3,\"Wed, 3 Jan 2024 08:00:00 +0100\",carol@example.org,\n");
}

TEST_F(ListFormats, SeveralMailboxesAreNamed) {
    std::string other = dir_ + "/other.mbox";
    WriteFile(other, ContentLengthFixture().Mailbox());
    Outcome json = RunXmbox({"list", "--format", "json", mailbox_, other});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<std::string> lines = Lines(json.out);
    // Three rows of the first mailbox and two of the second, so index 3 is the second mailbox's
    // first message, where numbering starts again at 1.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["mailbox"], mailbox_);
    EXPECT_EQ(nlohmann::json::parse(lines[3])["mailbox"], other);
    EXPECT_EQ(nlohmann::json::parse(lines[3])["n"], 1);

    Outcome tsv = RunXmbox({"list", "--format", "tsv", mailbox_, other});
    lines = Lines(tsv.out);
    // One header line serves both mailboxes: 1 + 3 + 2 lines. That moves the second mailbox's
    // first row to index 4.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "mailbox\tn\tdate\tfrom\tsubject");
    EXPECT_EQ(lines[4],
              other + "\t1\tThu Jan  4 09:15:00 2024\tdave@example.org\t日本語のテスト");

    Outcome text = RunXmbox({"list", mailbox_, other});
    lines = Lines(text.out);
    // A heading and three rows, a blank line, then a heading and two rows: 1 + 3 + 1 + 1 + 2.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "==> " + mailbox_ + " <==");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "==> " + other + " <==");
}

TEST_F(ListFormats, ControlCharactersNeverReachTheOutputRaw) {
    // Q words that spell a tab, an escape, DEL and (in Latin-1, since a
    // default-set code 0x85 shows as Windows-1252) a C1 control. The blank
    // between the two words is no part of the text.
    std::string mbox =
        "From x@example.org Mon Jan  1 00:00:00 2024\n"
        "Subject: =?utf-8?Q?a=09b=1Bc=7Fd?= =?iso-8859-1?Q?=85e?=\n"
        "\n"
        "body\n";
    WriteFile(mailbox_, mbox);
    Outcome json = RunXmbox({"list", "--format", "json", mailbox_});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // A raw string, so the backslashes are the characters expected in the output: JSON keeps each
    // control character, but as an escape.
    EXPECT_NE(json.out.find(R"("subject":"a\tb\u001bc\u007fd\u0085e")"), std::string::npos)
        << json.out;
    Outcome tsv = RunXmbox({"list", "--format", "tsv", mailbox_});
    EXPECT_NE(tsv.out.find("\ta b\uFFFDc\uFFFDd\uFFFDe\n"), std::string::npos) << tsv.out;
}

// With no messages even the TSV and CSV header lines are left out, and an empty mailbox is a
// success, not an error.
TEST_F(ListFormats, EmptyMailboxListsNothing) {
    WriteFile(mailbox_, "");
    for (const char *format : {"text", "tsv", "csv", "json"}) {
        Outcome o = RunXmbox({"list", "--format", format, mailbox_});
        EXPECT_EQ(o.exitCode, 0) << format;
        EXPECT_EQ(o.out, "") << format;
        EXPECT_EQ(o.err, "") << format;
    }
}

// ------------------------------------------------- terminals, progress

// Messages far larger than any buffer on the way out, with lines of many
// lengths, one of them longer than all the buffers: every byte arrives,
// in order, in show, extract and split alike.
TEST(LargeMessages, EveryByteArrives) {
    std::string dir = FreshDirectory("large");
    std::string body, unquoted;
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 96 and then repeat, so line ends fall at ever different places
        // relative to the buffers.
        std::string line = std::string(static_cast<size_t>(i % 97), 'a' + i % 26) + "\n";
        // True ten times, at 7, 507 and so on up to 4507. The mailbox gets the quoted line and the
        // expected text the unquoted one, so the two bodies differ in length as well.
        if (i % 500 == 7) {
            body += ">From the archive\n";
            unquoted += "From the archive\n";
        }
        if (i == 2500) line = std::string(70000, 'L') + "\n";
        body += line;
        unquoted += line;
    }
    const std::string head = "Subject: large\n\n";
    // The large body comes twice: message 2 is followed by a blank line and another separator,
    // message 3 runs to the end of the file. The blank line counts as part of message 2, which is
    // why only its expected text has one more newline.
    std::string mailbox =
        "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: small\n\nx\n\n" +
        std::string("From b@example.org Mon Jan  1 00:00:01 2024\n") + head + body + "\n" +
        "From c@example.org Mon Jan  1 00:00:02 2024\n" + head + body;
    std::string path = dir + "/large.mbox";
    WriteFile(path, mailbox);
    // Guards the setup itself: the body comes to about 314,000 bytes, and a later change to the
    // loop must not quietly make it small.
    ASSERT_GT(unquoted.size(), 200000u);

    Outcome shown = RunXmbox({"show", path, "2"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, head + unquoted + "\n");
    Outcome split = RunXmbox({"split", path, dir + "/split"});
    ASSERT_EQ(split.exitCode, 0) << split.err;
    EXPECT_EQ(ReadFile(dir + "/split/000002.eml"), head + unquoted + "\n");
    EXPECT_EQ(ReadFile(dir + "/split/000003.eml"), head + unquoted);
    Outcome extracted = RunXmbox({"extract", path, "3", "-o", dir + "/extract"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(ReadFile(dir + "/extract/000003.eml"), head + unquoted);
}

TEST(Terminal, TextRowsFitTheWidth) {
    std::string dir = FreshDirectory("terminal");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    for (int columns : {40, 72, 130}) {
        RunOptions run;
        run.terminalColumns = columns;
        Outcome o = RunXmbox({"list", mailbox}, run);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        std::string text;
        for (char c : o.out) {
            // A terminal turns each newline into a carriage return and a newline; the former is
            // dropped so that it does not count towards the width.
            if (c != '\r') text.push_back(c);
        }
        std::vector<std::string> lines = Lines(text);
        // One line per message at each width: a long row has to be shortened, not wrapped.
        ASSERT_EQ(lines.size(), 3u) << columns;
        for (const std::string &line : lines) {
            size_t width = 0;  // every character here is one column wide
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two
            // bits are 10. The ö of Björn is C3 B6: C3 counts and B6 does not.
            for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(width, static_cast<size_t>(columns)) << line;
            EXPECT_EQ(line.find("\x1b"), std::string::npos)
                << "no progress on the rows' terminal";
        }
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: the message number survives even at 40 columns.
        EXPECT_EQ(lines[0].rfind("   1  ", 0), 0u) << lines[0];
    }
}

// Runs the same split three times, changing one condition at a time: standard error on a terminal,
// the same with --quiet, and no terminal. Each run has its own target directory, so no files from
// an earlier one are in its way.
TEST(Terminal, ProgressOnlyOnATerminalAndNotWhenQuiet) {
    std::string dir = FreshDirectory("progress");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    RunOptions terminal;
    terminal.stderrTerminal = true;
    Outcome drawn = RunXmbox({"split", mailbox, dir + "/a"}, terminal);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_NE(drawn.err.find("%"), std::string::npos) << drawn.err;
    EXPECT_NE(drawn.err.find("["), std::string::npos) << drawn.err;

    Outcome quiet = RunXmbox({"--quiet", "split", mailbox, dir + "/b"}, terminal);
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");

    Outcome plain = RunXmbox({"split", mailbox, dir + "/c"});
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");
}

// -------------------------------------------------------------- info

TEST(Info, AnswersAndEntryTable) {
    Outcome o = RunXmbox({"info"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    // The layout the indexes below rely on: the module line at 0, info 1 to 13 at the same
    // indexes, the table version at 14, its 36 words at 15 to 50, and the note on compressed
    // mailboxes at 51.
    ASSERT_EQ(lines.size(), 1u + 13u + 1u + 36u + 1u) << o.out;
    EXPECT_EQ(lines[0], "module      " + ModulePath());
    EXPECT_EQ(lines[1], "info 1      12  size of the save data in bytes");
    EXPECT_EQ(lines[7], "info 7      1817  filter number");
    // Matches the form of the compiler's __DATE__, which pads a day below 10 with a blank, as in
    // "Jan  5 2024". The value changes with each build, so only its shape can be checked.
    EXPECT_TRUE(std::regex_match(
        lines[8], std::regex(R"(info 8      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec))"
                             R"( [ 1-3][0-9] [0-9]{4}"  build date)")))
        << lines[8];
    EXPECT_TRUE(std::regex_match(
        lines[9], std::regex(R"(info 9      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"  build time)")))
        << lines[9];
    EXPECT_EQ(lines[12], "info 12     0x12345678");
    EXPECT_EQ(lines[14], "entry table version 30");
    // The names in table order, where the position is the word's number. Words 15 and 16 are null
    // between named ones, and the 17 words from 19 on are null too, which the loop fills in
    // without listing them.
    const char *words[] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead",  "VwStreamTell",
                           "VwStreamSeek", "VwGetInfo",       "VwGetData",     "VwSetData",
                           "VwLocalUp",    "VwLocalDown",     "VwAllocProc",   "VwFreeProc",
                           "VwSetUser",    "VwSetSoRtn",      "VwStreamClose", "null",
                           "null",         "SODummy",         "VwDoSpecial"};
    for (size_t w = 0; w < 36; ++w) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "  %2zu  %s", w, w < 19 ? words[w] : "null");
        EXPECT_EQ(lines[15 + w], expected);
    }
    // Last, what a compressed mailbox's offsets count (which JSON rows no
    // longer say).
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex("compressed  (gzip|xz|zstd|bzip2)(, (xz|zstd|bzip2))*: read "
                                 "decompressed; offsets, sizes and ranges count the "
                                 "decompressed bytes")))
        << lines.back();
}

}  // namespace
}  // namespace xmbox_test
