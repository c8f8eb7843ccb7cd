// mbox output: the re-quoting as a table, fed in every split of its bytes;
// the empty line between messages; and every fixture mailbox written out
// whole and read back, message for message and byte for byte.
#include "reader/output/mbox.h"
#include "reader/errors.h"
#include "reader/input/source.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

using xmbox::internal::MboxQuoting;
using xmbox::internal::MboxWriter;
using xmbox::internal::OutputFile;
using xmbox::internal::WriteTarget;

int AppendTo(void *user, const void *data, size_t size) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
    return 0;
}

struct QuoteCase {
    const char *label;
    std::string in, out;
    bool endsEmpty;
    std::string lineEnd;
};

void PrintTo(const QuoteCase &c, std::ostream *os) { *os << c.label; }

const QuoteCase kQuoteCases[] = {
    {"a From line", "From x\n", ">From x\n", false, "\n"},
    {"a quoted From line", ">From x\n", ">>From x\n", false, "\n"},
    {"quoted thrice, no line end", ">>>From x", ">>>>From x", false, "\n"},
    {"a header From:", "From: a\nb\n\n", "From: a\nb\n\n", true, "\n"},
    {"From without its space", "From\nFromx\n", "From\nFromx\n", false, "\n"},
    {"cut inside From at the end", "a\nFro", "a\nFro", false, "\n"},
    {"From at the very end", "a\nFrom ", "a\n>From ", false, "\n"},
    {"a blank before", " From x\n", " From x\n", false, "\n"},
    {"another letter case", "from x\nFROM y\n", "from x\nFROM y\n", false, "\n"},
    {"quotes before another word", ">>a\n>Fromage\n", ">>a\n>Fromage\n", false, "\n"},
    {"inside a line", "x From y\n", "x From y\n", false, "\n"},
    {"after empty lines", "\n\nFrom z", "\n\n>From z", false, "\n"},
    {"CR LF lines", "a\r\nFrom x\r\n\r\n", "a\r\n>From x\r\n\r\n", true, "\r\n"},
    {"lone CR lines", "a\rFrom x\r\r", "a\r>From x\r\r", true, "\r"},
    {"a CR LF pair is one line end", "a\r\n", "a\r\n", false, "\r\n"},
    {"one empty line", "\n", "\n", true, "\n"},
    {"no bytes", "", "", true, "\n"},
    {"a line of blanks is no empty line", "a\n \n", "a\n \n", false, "\n"},
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

// In one piece, and cut in two at every byte.
TEST_P(Quoting, GivesBackWhatTheExtractionTookOff) {
    const QuoteCase &c = GetParam();
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string written;
        OutputFile out(WriteTarget{&AppendTo, &written}, "out");
        MboxQuoting quoting(out);
        WriteTarget t = quoting.target();
        ASSERT_EQ(t.write(t.user, c.in.data(), cut), 0);
        ASSERT_EQ(t.write(t.user, c.in.data() + cut, c.in.size() - cut), 0);
        quoting.Finish();
        out.Flush();
        EXPECT_EQ(written, c.out);
        EXPECT_EQ(quoting.endsEmpty(), c.endsEmpty);
        EXPECT_EQ(std::string(quoting.lineEnd()), c.lineEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Quoting, ::testing::ValuesIn(kQuoteCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// The empty line a message lacks comes before the next one's separator,
// in the line ends the message used; the last message gets none.
TEST(MboxWriter, PutsAnEmptyLineBetweenWhereAMessageLacksOne) {
    const std::string box =
        "From a@b Mon Jan  1 00:00:00 2024\nSubject: one\n"  // ends in its header block
        "From c@d Mon Jan  1 00:00:00 2024\r\nSubject: two\r\n\r\nx\r\n"  // a line, no empty
                                                                          // one
        "From e@f Mon Jan  1 00:00:00 2024\nSubject: three";              // no line end at all
    xmbox::internal::Intake intake;
    auto source = xmbox::internal::OpenMemory(box.data(), box.size(), "box", intake);
    std::string written;
    OutputFile out(WriteTarget{&AppendTo, &written}, "out");
    MboxWriter writer(out);
    const size_t seps[] = {0, 47, 101}, starts[] = {34, 82, 135};
    const std::string bodies[] = {"Subject: one\n", "Subject: two\r\n\r\nx\r\n",
                                  "Subject: three"};
    for (int i = 0; i < 3; ++i) {
        writer.BeginMessage(*source, seps[i], starts[i]);
        OutputFile &body = writer.body();
        uint32_t n = 0;
        body.io()->write(body.io(), bodies[i].data(), static_cast<uint32_t>(bodies[i].size()),
                         &n);
        writer.EndMessage();
    }
    out.Flush();
    EXPECT_EQ(written,
              "From a@b Mon Jan  1 00:00:00 2024\nSubject: one\n\n"
              "From c@d Mon Jan  1 00:00:00 2024\r\nSubject: two\r\n\r\nx\r\n\r\n"
              "From e@f Mon Jan  1 00:00:00 2024\nSubject: three");
    EXPECT_EQ(writer.written(), 3u);
}

// Every fixture written as one mbox reads back as the same messages
// (number, subject, from, date) with the same bytes, but for the empty
// line added where one lacked it; and each message alone, with its
// separator line, is the part of the whole mbox it stands for.
class MboxRoundTrip : public ::testing::TestWithParam<std::string> {};

bool EndsWithEmptyLine(const std::string &b) {
    if (b.empty()) return true;
    auto endAt = [&](size_t end) -> size_t {  // the line end's length before end
        if (end >= 2 && b[end - 2] == '\r' && b[end - 1] == '\n') return 2;
        if (end >= 1 && (b[end - 1] == '\n' || b[end - 1] == '\r')) return 1;
        return 0;
    };
    size_t last = endAt(b.size());
    if (last == 0) return false;
    size_t before = b.size() - last;
    return before == 0 || endAt(before) > 0;
}

TEST_P(MboxRoundTrip, SameMessagesSameBytes) {
    xmbox::ReaderOptions o = Options();
    xmbox::Reader reader = xmbox::Reader::open(GetParam(), o);
    std::vector<xmbox::Message> messages(reader.begin(), reader.end());
    xmbox::StringSink mbox;
    reader.writeMbox(xmbox::Filter{}, mbox);
    // The parallel reading writes the same bytes, whatever its cuts.
    xmbox::ReaderOptions cut = o;
    cut.jobs = 4;
    cut.chunkBytes = 61;
    xmbox::Reader parallel = xmbox::Reader::open(GetParam(), cut);
    xmbox::StringSink inParallel;
    parallel.writeMbox(xmbox::Filter{}, inParallel);
    EXPECT_EQ(inParallel.str(), mbox.str());
    if (messages.empty()) {
        EXPECT_EQ(mbox.str(), "");
        return;
    }
    xmbox::Reader back = xmbox::Reader::openMemory(mbox.str(), "mbox", o);
    std::vector<xmbox::Message> read(back.begin(), back.end());
    ASSERT_EQ(read.size(), messages.size());
    std::string joined;
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        EXPECT_EQ(read[i].number, messages[i].number);
        EXPECT_EQ(read[i].subject, messages[i].subject);
        EXPECT_EQ(read[i].from, messages[i].from);
        EXPECT_EQ(read[i].date, messages[i].date);
        std::string original = reader.messageBytes(i + 1);
        std::string again = back.messageBytes(i + 1);
        bool last = i + 1 == messages.size();
        if (last || EndsWithEmptyLine(original)) {
            EXPECT_EQ(again, original);
        } else {
            ASSERT_GT(again.size(), original.size());
            EXPECT_EQ(again.substr(0, original.size()), original);
            EXPECT_TRUE(EndsWithEmptyLine(again));
        }
        xmbox::StringSink one;
        reader.extract(i + 1, one, xmbox::ExtractOptions{true, true});
        joined += one.str();
        if (!last && !EndsWithEmptyLine(original)) joined += again.substr(original.size());
    }
    EXPECT_EQ(joined, mbox.str());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MboxRoundTrip, ::testing::ValuesIn(FixtureMailboxes()),
                         [](const auto &info) {
                             std::string n = fs::path(info.param).stem().string();
                             for (char &c : n) {
                                 if (c == '-' || c == '.') c = '_';
                             }
                             return n + "_" + std::to_string(info.index);
                         });

// A message with its separator line, as show --from-line prints it; and
// its bytes re-quoted alone.
TEST(MboxOutput, OneMessageWithItsSeparatorLineAsItWasRead) {
    std::string path = std::string(XMBOX_SOURCE_DIR) + "/tests/cli/data/select.mbox";
    for (uint32_t jobs : {1u, 4u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        xmbox::ReaderOptions o = Options();
        o.jobs = jobs;
        o.chunkBytes = 64;
        xmbox::Reader reader = xmbox::Reader::open(path, o);
        std::string file = ReadFile(path);
        // Message 3 is the file's bytes 673 to 960, its separator line up
        // to 724; its body has a From line and a line quoted twice.
        const std::string headers = file.substr(724, 891 - 724);
        ASSERT_EQ(file.substr(891, 960 - 891),
                  "From the workshop: bring gloves.\n"
                  ">>From an older note: and glasses.\n\n");
        xmbox::StringSink withLine;
        reader.extract(3, withLine, xmbox::ExtractOptions{true, false});
        EXPECT_EQ(withLine.str(), file.substr(673, 724 - 673) + headers +
                                      "From the workshop: bring gloves.\n"
                                      ">From an older note: and glasses.\n\n");
        xmbox::StringSink quoted;
        reader.extract(3, quoted, xmbox::ExtractOptions{false, true});
        EXPECT_EQ(quoted.str(), headers +
                                    ">From the workshop: bring gloves.\n"
                                    ">>From an older note: and glasses.\n\n");
        // The first message's line begins where the mailbox does; the
        // CR LF message's keeps its CR.
        xmbox::StringSink first, sixth;
        reader.extract(1, first, xmbox::ExtractOptions{true, false});
        EXPECT_EQ(first.str().substr(0, 49),
                  "From ada@harbor.example Mon Mar  4 09:00:00 2024\n");
        reader.extract(6, sixth, xmbox::ExtractOptions{true, false});
        EXPECT_EQ(sixth.str().substr(0, 52),
                  "From kenji@osaka.example Sat Mar 30 23:59:59 2024\r\nF");
        // Found again after the cursor passed it.
        xmbox::StringSink again;
        reader.extract(3, again, xmbox::ExtractOptions{true, false});
        EXPECT_EQ(again.str(), withLine.str());
    }
}

}  // namespace
}  // namespace xmbox_reader_test
