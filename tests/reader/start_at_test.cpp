// A reading moved to a message's separator line with the set in force
// there gives exactly the rows of a reading from the start; with the set
// unknown it says which rows were rendered before the first selection.
#include "reader_support.h"

#include <gtest/gtest.h>

namespace xmbox_reader_test {
namespace {

struct Full {
    std::vector<Row> rows;
    std::vector<uint32_t> charsets;  // in force after each message
};

Full ReadFull(const std::string &path, const xmbox::ReaderOptions &o) {
    Full f;
    xmbox::Reader reader = xmbox::Reader::open(path, o);
    for (const xmbox::Message &m : reader) {
        f.rows.push_back(RowOf(m));
        f.charsets.push_back(m.charset);
    }
    return f;
}

class StartAtEveryFixture : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Mailboxes, StartAtEveryFixture,
                         ::testing::ValuesIn(FixtureMailboxes()), [](const auto &info) {
                             std::string n = fs::path(info.param).stem().string();
                             std::replace_if(
                                 n.begin(), n.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return n;
                         });

// From every message's separator line, in one window and in small ones.
TEST_P(StartAtEveryFixture, FromEveryMessageTheRowsOfTheWholeReading) {
    const std::string path = GetParam();
    Full full = ReadFull(path, Options());
    uint64_t largest = 0;
    for (const Row &r : full.rows) largest = std::max(largest, std::get<2>(r) - std::get<1>(r));
    for (uint64_t window : {uint64_t{0}, largest * 2 + 200}) {
        xmbox::ReaderOptions o = Options();
        o.windowBytes = window;
        for (size_t k = 0; k < full.rows.size(); ++k) {
            uint64_t separator = k == 0 ? 0 : std::get<2>(full.rows[k - 1]);
            uint32_t charset = k == 0 ? XMBOX_CHARSET_DEFAULT : full.charsets[k - 1];
            xmbox::Reader reader = xmbox::Reader::open(path, o);
            reader.startAt(separator, k, charset);
            std::vector<Row> rows = Rows(reader);
            std::vector<Row> expected(full.rows.begin() + static_cast<std::ptrdiff_t>(k),
                                      full.rows.end());
            ASSERT_EQ(rows, expected) << "from message " << k + 1 << ", window " << window;
        }
    }
}

// Unknown: the default set renders, and the id reads unknown until the
// first message that selects one; from there on it is the whole reading's.
TEST(StartAt, AnUnknownSetIsToldUntilTheFirstSelection) {
    const std::string path = std::string(XMBOX_TEST_DATA_DIR) + "/encoded.mbox";
    Full full = ReadFull(path, Options());
    ASSERT_GE(full.rows.size(), 3u);
    size_t k = 1;
    xmbox::Reader reader = xmbox::Reader::open(path, Options());
    reader.startAt(std::get<2>(full.rows[k - 1]), k, XMBOX_CHARSET_UNKNOWN);
    bool selected = false;
    size_t i = k;
    for (const xmbox::Message &m : reader) {
        selected = selected || m.charset != XMBOX_CHARSET_UNKNOWN;
        if (selected) {
            EXPECT_EQ(m.charset, full.charsets[i]) << "message " << m.number;
        }
        EXPECT_EQ(std::get<1>(RowOf(m)), std::get<1>(full.rows[i]));
        ++i;
    }
    EXPECT_TRUE(selected);
    EXPECT_EQ(i, full.rows.size());
}

// A reading from any offset takes its first line for a separator line; a
// reading from the end has no message; past the end is out of range.
TEST(StartAt, AnyOffsetUpToTheEnd) {
    std::string mailbox =
        "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody line\n\n"
        "From b@example.org Mon Jan  1 00:00:01 2024\nSubject: two\n\nbody\n";
    xmbox::Reader reader =
        xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "memory", Options());
    uint64_t second = mailbox.find("From b");
    reader.startAt(second - 6, 7, XMBOX_CHARSET_DEFAULT);  // inside "body line"
    std::vector<Row> rows = Rows(reader);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<0>(rows[0]), 8u);
    EXPECT_EQ(std::get<2>(rows[0]), second);
    EXPECT_EQ(rows[1], Row(9, second + 44, mailbox.size(), "two", "b@example.org",
                           "Mon Jan  1 00:00:01 2024"));
    reader.startAt(mailbox.size(), 0, XMBOX_CHARSET_DEFAULT);
    EXPECT_TRUE(Rows(reader).empty());
    try {
        reader.startAt(mailbox.size() + 1, 0, XMBOX_CHARSET_DEFAULT);
        FAIL() << "no error";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::range);
    }
    // Extraction keeps the mailbox's own numbers.
    EXPECT_EQ(reader.messageBytes(2), "Subject: two\n\nbody\n");
}

// Offset 0 is where the mailbox starts: its leading byte order mark and
// empty lines are no message, from a reading moved there as from a new
// one, whether one instance reads or several (chunks of a few messages).
TEST(StartAt, OffsetZeroIsTheMailboxsFirstLine) {
    std::string mailbox = "\xEF\xBB\xBF\n\n";
    for (int i = 0; i < 40; ++i) {
        mailbox += "From m" + std::to_string(i) + "@example.org Mon Jan  1 00:00:00 2024\n" +
                   "Subject: number " + std::to_string(i) + "\n\nbody\n\n";
    }
    for (uint32_t jobs : {1u, 3u}) {
        xmbox::ReaderOptions o = Options();
        o.jobs = jobs;
        o.chunkBytes = 300;
        xmbox::Reader reader =
            xmbox::Reader::openMemory(mailbox.data(), mailbox.size(), "memory", o);
        std::vector<Row> first = Rows(reader);
        ASSERT_EQ(first.size(), 40u) << "jobs " << jobs;
        EXPECT_EQ(std::get<1>(first[0]), mailbox.find("Subject: number 0"));
        for (uint64_t offset : {0, 2, 4}) {
            reader.startAt(offset, 0, XMBOX_CHARSET_DEFAULT);
            EXPECT_EQ(Rows(reader), first) << "jobs " << jobs << ", from " << offset;
        }
        // Part way through, then from the start again.
        reader.startAt(0, 0, XMBOX_CHARSET_DEFAULT);
        xmbox::Message m;
        for (int i = 0; i < 7; ++i) ASSERT_TRUE(reader.next(m));
        reader.startAt(0, 0, XMBOX_CHARSET_DEFAULT);
        EXPECT_EQ(Rows(reader), first) << "jobs " << jobs << ", again";
    }
}

// A count of messages ahead that would carry the numbers past UINT64_MAX
// (to 0 and on) is refused, at once and whatever the reading had been;
// each message after offset takes at least a byte, so one that leaves
// room for every byte is taken.
TEST(StartAt, RefusesACountThatWouldWrapTheNumbers) {
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    std::string module = ModulePath();
    o.module_path = module.c_str();
    o.jobs = 1;
    std::string path = SamplePath();
    xmbox_reader *r = nullptr;
    ASSERT_EQ(xmbox_reader_open_path(path.c_str(), &o, &r), XMBOX_OK);
    uint64_t size = xmbox_reader_size(r);
    EXPECT_EQ(xmbox_reader_start_at(r, 10, UINT64_MAX - 1, 0), XMBOX_RANGE);
    EXPECT_EQ(std::string(xmbox_reader_errmsg(r)),
              path +
                  ": 18446744073709551614 messages before offset 10 are too many: the "
                  "numbers of the messages after it would pass 18446744073709551615");
    EXPECT_EQ(xmbox_reader_start_at(r, 10, UINT64_MAX - (size - 10) + 1, 0), XMBOX_RANGE);
    EXPECT_EQ(xmbox_reader_start_at(r, size, UINT64_MAX, 0), XMBOX_OK);
    xmbox_message m;
    EXPECT_EQ(xmbox_reader_next(r, &m), XMBOX_DONE);
    // The largest count that leaves room: the numbers never wrap.
    uint64_t before = UINT64_MAX - size;
    ASSERT_EQ(xmbox_reader_start_at(r, 0, before, XMBOX_CHARSET_DEFAULT), XMBOX_OK);
    uint64_t last = before;
    while (xmbox_reader_next(r, &m) == XMBOX_OK) {
        EXPECT_EQ(m.number, last + 1);
        last = m.number;
    }
    EXPECT_GT(last, before);
    xmbox_reader_close(r);
}

}  // namespace
}  // namespace xmbox_reader_test
