// What an open takes in: the check of the first line (a byte order mark
// and empty lines passed over, offsets kept), compressed mailboxes read
// decompressed, and the temporary files of both.
#include "reader/input/mailbox_start.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace xmbox_reader_test {
namespace {

using xmbox::internal::StartCheck;

// One input and the verdict expected for it. The test reads start when mailbox is true and begins
// when it is false, so the other field is only a filler in each row.
struct StartCase {
    const char *label;
    std::string bytes;
    bool mailbox;
    // Counted in bytes from the very front of the input, mark and empty lines included: a 3-byte
    // mark and two newlines put it at 5.
    uint64_t start;      // when a mailbox
    // The excerpt with its surrounding quotes. Control and non-ASCII bytes appear as \x escapes,
    // quotes and backslashes get a backslash, and a line of 50 characters is cut to 40, with the
    // dots after the closing quote.
    std::string begins;  // when not
};

// Input that is empty or holds only empty lines counts as a mailbox, with start at its end. The
// gzip row passes an explicit length because its last byte is a NUL. Literals are split before
// "From" where a hex escape comes first, since F is a hex digit and would be read into the escape.
const StartCase kStarts[] = {
    {"a separator", "From a@b Mon Jan  1 00:00:00 2024\n", true, 0, ""},
    {"any letter case", "FROM a@b\n", true, 0, ""},
    {"a byte order mark",
     "\xEF\xBB\xBF"
     "From a\n",
     true, 3, ""},
    {"empty lines", "\n\r\n\rFrom a\n", true, 4, ""},
    {"a mark, then empty lines", "\xEF\xBB\xBF\n\nfrom a\n", true, 5, ""},
    {"nothing at all", "", true, 0, ""},
    {"only empty lines", "\n\n", true, 2, ""},
    {"a header", "Return-Path: <a@b>\nFrom a\n", false, 0, "\"Return-Path: <a@b>\""},
    {"From without its space", "From\n", false, 0, "\"From\""},
    {"a blank before From", " From a\n", false, 0, "\" From a\""},
    {"From at the end, cut", "Fro", false, 0, "\"Fro\""},
    {"gzip's bytes", std::string("\x1F\x8B\x08\x00", 4), false, 0, "\"\\x1f\\x8b\\x08\\x00\""},
    {"half a mark",
     "\xEF\xBB"
     "From a\n",
     false, 0, "\"\\xef\\xbbFrom a\""},
    {"escapes shown safely", "\x1B]0;title\x07\n", false, 0, "\"\\x1b]0;title\\x07\""},
    {"a quote and a backslash", "\"a\\b\"\n", false, 0, "\"\\\"a\\\\b\\\"\""},
    {"a long line, cut", std::string(50, 'x') + "\n", false, 0,
     "\"" + std::string(40, 'x') + "\"..."},
};

class StartTest : public ::testing::TestWithParam<StartCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, StartTest, ::testing::ValuesIn(kStarts));

// The verdict is the same whatever pieces the bytes come in.
TEST_P(StartTest, VerdictWhateverThePieces) {
    const StartCase &c = GetParam();
    // Steps of 1, 2 and 3 cut the 3-byte mark and the word "From " at different points, while 1000
    // is longer than any row and hands over everything at once.
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
        StartCheck check;
        // Feeding ends as soon as the check has decided, so the verdict may rest on only part of
        // the input. The last piece is shortened to the bytes that remain.
        for (size_t at = 0; at < c.bytes.size() && !check.decided(); at += step)
            check.Feed(c.bytes.data() + at, std::min(step, c.bytes.size() - at));
        // The empty row never reaches Feed, so its verdict has to come from here. It is called
        // after an early decision too, and must leave that decision as it was.
        check.Finish();
        EXPECT_EQ(check.mailbox(), c.mailbox) << step;
        if (c.mailbox) {
            EXPECT_EQ(check.start(), c.start) << step;
        } else {
            EXPECT_EQ(check.Begins(), c.begins) << step;
        }
    }
}

std::string Data(const std::string &name) {
    return std::string(XMBOX_SOURCE_DIR) + "/tests/reader/data/" + name;
}
// Gives the path, not the contents, and from another root than Data uses: callers pass it to open
// or to ReadFile.
std::string Plain() { return std::string(XMBOX_TEST_DATA_DIR) + "/plain.mbox"; }

TEST(Intake, OffsetsStayTheFilesPastAMarkAndEmptyLines) {
    std::string dir = FreshDirectory("intake-mark");
    std::string plain = ReadFile(Plain());
    // Six bytes: three of the mark, one for the bare newline and two for the CRLF.
    std::string prefix = "\xEF\xBB\xBF\n\r\n";
    WriteFile(dir + "/marked.mbox", prefix + plain);
    xmbox::Reader original = xmbox::Reader::open(Plain(), Options());
    xmbox::Reader marked = xmbox::Reader::open(dir + "/marked.mbox", Options());
    std::vector<Row> expected = Rows(original), rows = Rows(marked);
    // Must stop the test on a mismatch, because the loop below indexes expected by the size of
    // rows.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Fields 1 and 2 of a Row are the offsets where a message's bytes begin and end, so both
        // move by the 6 bytes of the prefix; the remaining fields must match unchanged.
        std::get<1>(expected[i]) += prefix.size();
        std::get<2>(expected[i]) += prefix.size();
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(marked.messageBytes(1), original.messageBytes(1));
}

TEST(Intake, WhatIsNoMailboxIsRefusedByEveryOpen) {
    const std::string eml = "Return-Path: <a@b>\nSubject: hi\n\nbody\n";
    // Starts with the colon because each open puts its own name in front: the path for a file, the
    // given name for memory and streams.
    const std::string reason =
        ": is not a mailbox: its first line should begin with \"From \", and it begins with "
        "\"Return-Path: <a@b>\"";
    std::string dir = FreshDirectory("intake-eml");
    WriteFile(dir + "/a.eml", eml);
    // Runs one open and expects it to throw. The lambdas passed in drop the reader they get, so an
    // open that wrongly succeeds closes it at once and is reported by the line after the call.
    auto refused = [&](auto open, const std::string &name) {
        try {
            open();
            ADD_FAILURE() << name << " opened";
        } catch (const xmbox::Error &e) {
            EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
            EXPECT_EQ(e.what(), name + reason);
        }
    };
    refused([&] { xmbox::Reader::open(dir + "/a.eml", Options()); }, dir + "/a.eml");
    refused([&] { xmbox::Reader::openMemory(eml.data(), eml.size(), "m", Options()); }, "m");
    std::istringstream stream(eml);
    refused([&] { xmbox::Reader::openStream(stream, "s", Options()); }, "s");

    // As the module's own input, it is read from its first byte.
    xmbox::ReaderOptions any = Options();
    any.anyInput = true;
    xmbox::Reader reader = xmbox::Reader::openMemory(eml.data(), eml.size(), "m", any);
    // No line of this text begins with "From ", yet the whole of it counts as one message.
    EXPECT_EQ(reader.count(), 1u);
}

// A fixture under Data, the format name the library reports for it, and whether this build can
// read that format.
struct CompressedCase {
    const char *file;
    const char *format;
    bool built;
};

// Each format keeps its rows whether or not its library is built in; only the flag changes. A
// build without one therefore still checks the refusal and its wording.
const CompressedCase kCompressed[] = {
#if defined(XMBOX_HAVE_ZLIB)
    {"plain.mbox.gz", "gzip", true},
#else
    {"plain.mbox.gz", "gzip", false},
#endif
#if defined(XMBOX_HAVE_LZMA)
    {"plain.mbox.xz", "xz", true},
#else
    {"plain.mbox.xz", "xz", false},
#endif
#if defined(XMBOX_HAVE_ZSTD)
    {"plain.mbox.zst", "zstd", true},  {"plain_pzstd.mbox.zst", "zstd", true},
#else
    {"plain.mbox.zst", "zstd", false},  {"plain_pzstd.mbox.zst", "zstd", false},
#endif
#if defined(XMBOX_HAVE_BZIP2)
    {"plain.mbox.bz2", "bzip2", true},
#else
    {"plain.mbox.bz2", "bzip2", false},
#endif
};

// Every way in: a path, a descriptor, memory and a stream give the
// decompressed mailbox's rows and bytes, or name the format not built. A
// zstd file may begin with a skippable frame (plain_pzstd, as pzstd writes
// it); bzip2 is read as the others are.
TEST(Intake, CompressedMailboxesReadDecompressed) {
    xmbox::Reader plain = xmbox::Reader::open(Plain(), Options());
    std::vector<Row> expected = Rows(plain);
    std::string message1 = plain.messageBytes(1);
    for (const CompressedCase &c : kCompressed) {
        std::string path = Data(c.file);
        std::string bytes = ReadFile(path);
        std::istringstream stream(bytes);
        // The openers capture by reference, so bytes and stream must outlive the inner loop. The
        // stream can be read through once, which is enough as a single opener uses it. Memory and
        // stream are given the path as their name, so one expected message fits all three.
        std::vector<std::function<xmbox::Reader()>> opens = {
            [&] { return xmbox::Reader::open(path, Options()); },
            [&] {
                return xmbox::Reader::openMemory(bytes.data(), bytes.size(), path, Options());
            },
            [&] { return xmbox::Reader::openStream(stream, path, Options()); },
        };
        for (auto &open : opens) {
            if (!c.built) {
                try {
                    open();
                    ADD_FAILURE() << c.file;
                } catch (const xmbox::Error &e) {
                    EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
                    EXPECT_EQ(e.what(), path + ": is " + c.format +
                                            "-compressed, and this build of xmbox reads no " +
                                            c.format + " (decompress it first)");
                }
                // A refused format has no reader to compare, so the checks below are passed over.
                continue;
            }
            xmbox::Reader reader = open();
            EXPECT_EQ(reader.compression(), c.format);
            // Rows carry offsets, so equality here also shows that offsets count decompressed
            // bytes, not positions in the compressed file.
            EXPECT_EQ(Rows(reader), expected) << c.file;
            EXPECT_EQ(reader.messageBytes(1), message1) << c.file;
        }
    }
    EXPECT_EQ(plain.compression(), "");
}

#if defined(XMBOX_HAVE_ZLIB)
// A reader that stopped at the end of the first member would fall short of both sums. The size
// compared is the decompressed one.
TEST(Intake, GzipMembersOneAfterAnotherAreOneMailbox) {
    xmbox::Reader reader = xmbox::Reader::open(Data("two_members.mbox.gz"), Options());
    xmbox::Reader plain = xmbox::Reader::open(Plain(), Options());
    xmbox::Reader crlf =
        xmbox::Reader::open(std::string(XMBOX_TEST_DATA_DIR) + "/crlf.mbox", Options());
    EXPECT_EQ(reader.count(), plain.count() + crlf.count());
    EXPECT_EQ(reader.size(), plain.size() + crlf.size());
}

TEST(Intake, CompressedDataThatIsCutOrCorruptIsRefused) {
    std::string bytes = ReadFile(Data("plain.mbox.gz"));
    // Damaged data paired with the start of the message it must give. The second case keeps the
    // first 10 bytes, the length of gzip's fixed header, so that the data is still recognised as
    // gzip and fails in decompression, not as an unknown first line.
    const std::pair<std::string, std::string> cases[] = {
        {bytes.substr(0, bytes.size() / 2),
         "m: is not valid gzip data: the file ends inside its compressed data (it is cut "
         "short)"},
        {bytes.substr(0, 10) + std::string(40, '\x55'), "m: is not valid gzip data: "},
    };
    for (const auto &[data, message] : cases) {
        try {
            xmbox::Reader::openMemory(data.data(), data.size(), "m", Options());
            ADD_FAILURE() << message;
        } catch (const xmbox::Error &e) {
            EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
            // Only the beginning is compared, since the second case leaves the decompressor's own
            // cause open.
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
        }
    }
}
#endif

#if !defined(_WIN32)
TEST(Intake, StreamsAreSpooledIntoTmpdir) {
    std::string plain = ReadFile(Plain());
    // A folder that does not exist makes any fallback visible: if the spool went elsewhere, the
    // open would succeed and the test would fail.
    setenv("TMPDIR", (std::string(XMBOX_TEST_WORK_DIR) + "/no-such-folder").c_str(), 1);
    std::istringstream stream(plain);
    try {
        xmbox::Reader::openStream(stream, "s", Options());
        ADD_FAILURE() << "spooled outside TMPDIR";
    } catch (const xmbox::Error &e) {
        // The folder and the cause, and what named the folder.
        EXPECT_EQ(e.what(), "s: cannot create a temporary file in " +
                                std::string(XMBOX_TEST_WORK_DIR) +
                                "/no-such-folder (the folder TMPDIR names) to hold it: No such "
                                "file or directory");
    }
    std::string dir = FreshDirectory("intake-tmpdir");
    // Changed within the same process, so the variable has to be looked up anew for each open; a
    // remembered first value would make the next open fail.
    setenv("TMPDIR", dir.c_str(), 1);
    // A fresh stream, so the size check does not depend on how much the failed open had already
    // taken from the first one.
    std::istringstream again(plain);
    // Still open when the folder is listed below, so a spool file with a visible name would be
    // found there.
    xmbox::Reader reader = xmbox::Reader::openStream(again, "s", Options());
    EXPECT_EQ(reader.size(), plain.size());
    // Unnamed: nothing shows in the folder, and nothing stays.
    EXPECT_TRUE(Inventory(dir).empty());
    // Keeps later tests in this process from spooling into this test's folder.
    unsetenv("TMPDIR");
}
#endif

}  // namespace
}  // namespace xmbox_reader_test
