// Compressed input, format by format: what opens gives the plain bytes
// exactly, and each way the data can be wrong has its one message, naming
// the format and what is wrong (cut short, junk after the data, a header
// of another method, a checksum, corrupt data, a window too large). Data
// that is corrupt is told as corrupt even where its first decoded line is
// no mailbox's.
#include "reader/input/decompress.h"
#include "reader/errors.h"
#include "reader/input/source.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cctype>

#if defined(XMBOX_HAVE_LZMA)
#include <lzma.h>
#endif

namespace xmbox_reader_test {
namespace {

using xmbox::internal::Intake;

std::string Plain() { return ReadFile(std::string(XMBOX_TEST_DATA_DIR) + "/plain.mbox"); }
std::string Fixture(const std::string &name) {
    return ReadFile(std::string(XMBOX_SOURCE_DIR) + "/tests/reader/data/" + name);
}

// The bytes with one byte changed.
std::string Flipped(std::string bytes, size_t at, unsigned char mask) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}
std::string WithByte(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

struct FormatCase {
    std::string label;
    std::string bytes;
    std::string plain;  // what it must decompress to, when error is empty
    std::string error;  // the whole message; a prefix where it ends in "..."
};

std::string Junk(const char *format, size_t at) {
    return std::string("m: is not valid ") + format +
           " data: its compressed data ends at byte " + std::to_string(at) +
           ", and what follows is not " + format + " data";
}
std::string CutShort(const char *format) {
    return std::string("m: is not valid ") + format +
           " data: the file ends inside its compressed data (it is cut short)";
}
std::string ChecksumWrong(const char *format) {
    return std::string("m: is not valid ") + format +
           " data: a checksum does not match the data (it is corrupt)";
}

std::vector<FormatCase> Cases() {
    std::vector<FormatCase> cases;
    const std::string plain = Plain();
#if defined(XMBOX_HAVE_ZLIB)
    const std::string gz = Fixture("plain.mbox.gz");
    cases.insert(
        cases.end(),
        {
            {"gzip", gz, plain, ""},
            {"gzip two members", gz + gz, plain + plain, ""},
            // As gzip itself: zeros after the last member are padding.
            {"gzip zeros after", gz + std::string(16, '\0'), plain, ""},
            {"gzip junk after", gz + "junk", plain, Junk("gzip", gz.size())},
            {"gzip zeros then junk", gz + std::string(3, '\0') + "x", plain,
             Junk("gzip", gz.size())},
            {"gzip cut short", gz.substr(0, 60), "", CutShort("gzip")},
            {"gzip cut in its trailer", gz.substr(0, gz.size() - 3), "", CutShort("gzip")},
            {"gzip unknown method", WithByte(gz, 2, 9), "",
             "m: is not valid gzip data: its header names a compression method other than "
             "deflate"},
            {"gzip wrong crc", Flipped(gz, gz.size() - 8, 1), "", ChecksumWrong("gzip")},
            {"gzip wrong length", Flipped(gz, gz.size() - 1, 1), "", ChecksumWrong("gzip")},
            {"gzip corrupt data", gz.substr(0, 10) + std::string(40, '\x55'), "",
             "m: is not valid gzip data: its compressed data is corrupt (..."},
        });
#endif
#if defined(XMBOX_HAVE_LZMA)
    const std::string xz = Fixture("plain.mbox.xz");
    cases.insert(
        cases.end(),
        {
            {"xz", xz, plain, ""},
            {"xz two streams", xz + xz, plain + plain, ""},
            // Stream padding: zeros, four at a time.
            {"xz padding after", xz + std::string(8, '\0'), plain, ""},
            {"xz padding between", xz + std::string(4, '\0') + xz, plain + plain, ""},
            {"xz padding not of four", xz + std::string(3, '\0'), "", Junk("xz", xz.size())},
            {"xz junk after", xz + "junk", "", Junk("xz", xz.size())},
            {"xz cut short", xz.substr(0, 100), "", CutShort("xz")},
            // Its first line decodes as "\xC6rom alice@f...": no
            // mailbox's, but the data's fault is what is told.
            {"xz corrupt, first line garbled", Flipped(xz, 31, 0x40), "",
             "m: is not valid xz data: its compressed data is corrupt"},
            {"xz corrupt check", Flipped(xz, 120, 0x40), "",
             "m: is not valid xz data: its compressed data is corrupt"},
        });
#endif
#if defined(XMBOX_HAVE_ZSTD)
    const std::string zst = Fixture("plain.mbox.zst");
    // A frame that declares a window of 2 GiB (window descriptor 0xA8:
    // exponent 21, 2^(10 + 21)), with one empty last block.
    const std::string wide("\x28\xB5\x2F\xFD\x00\xA8\x01\x00\x00", 9);
    const std::string skippable(
        "\x50\x2A\x4D\x18\x04\x00\x00\x00"
        "abcd",
        12);
    cases.insert(
        cases.end(),
        {
            {"zstd", zst, plain, ""},
            {"zstd after a skippable frame", Fixture("plain_pzstd.mbox.zst"), plain, ""},
            {"zstd skippable frames around", skippable + zst + skippable, plain, ""},
            {"zstd two frames", zst + zst, plain + plain, ""},
            {"zstd junk after", zst + "junk", "", Junk("zstd", zst.size())},
            {"zstd cut short", zst.substr(0, 64), "", CutShort("zstd")},
            {"zstd wrong checksum", Flipped(zst, zst.size() - 1, 1), "", ChecksumWrong("zstd")},
            {"zstd window too large", wide, "",
             "m: is not valid zstd data: it asks for a decoding window larger than "
             "the 128 MiB allowed (decompress it first)"},
        });
#endif
#if defined(XMBOX_HAVE_BZIP2)
    const std::string bz2 = Fixture("plain.mbox.bz2");
    cases.insert(cases.end(),
                 {
                     {"bzip2", bz2, plain, ""},
                     {"bzip2 two streams", bz2 + bz2, plain + plain, ""},
                     {"bzip2 junk after", bz2 + "junk", "", Junk("bzip2", bz2.size())},
                     {"bzip2 cut short", bz2.substr(0, bz2.size() / 2), "", CutShort("bzip2")},
                     {"bzip2 corrupt", Flipped(bz2, bz2.size() / 2, 0x10), "",
                      "m: is not valid bzip2 data: its compressed data is corrupt (a block or "
                      "a checksum does not match)"},
                 });
#endif
    return cases;
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

std::string CaseName(const ::testing::TestParamInfo<FormatCase> &info) {
    std::string name;
    for (char c : info.param.label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatTest, ::testing::ValuesIn(Cases()), CaseName);

// The source's bytes, all of them.
std::string Bytes(xmbox::internal::Source &source) {
    std::string out(static_cast<size_t>(source.size()), '\0');
    size_t got = 0;
    EXPECT_EQ(source.ReadAt(0, out.data(), out.size(), &got), 0);
    out.resize(got);
    return out;
}

void ExpectError(const std::string &what, const std::string &expected) {
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        std::string prefix = expected.substr(0, expected.size() - 3);
        EXPECT_EQ(what.substr(0, prefix.size()), prefix);
    } else {
        EXPECT_EQ(what, expected);
    }
}

// Taken in as the module's input (unchecked) and as a mailbox (checked):
// the same bytes or the same message either way.
TEST_P(FormatTest, PlainBytesOrItsOneMessage) {
    const FormatCase &c = GetParam();
    for (bool checked : {false, true}) {
        Intake intake;
        intake.checked = checked;
        try {
            auto source =
                xmbox::internal::OpenMemory(c.bytes.data(), c.bytes.size(), "m", intake);
            EXPECT_TRUE(c.error.empty()) << "opened; expected " << c.error;
            EXPECT_EQ(Bytes(*source), c.plain);
        } catch (const xmbox::internal::Failure &f) {
            EXPECT_EQ(f.status(), XMBOX_INPUT);
            ExpectError(f.what(), c.error.empty() ? "(no failure)" : c.error);
        }
    }
}

#if defined(XMBOX_HAVE_ZSTD)
// A file of skippable frames alone holds nothing: a mailbox of no
// messages.
TEST(Formats, SkippableFramesAloneAreAnEmptyMailbox) {
    const std::string skippable(
        "\x50\x2A\x4D\x18\x04\x00\x00\x00"
        "abcd",
        12);
    xmbox::Reader reader =
        xmbox::Reader::openMemory(skippable.data(), skippable.size(), "m", Options());
    EXPECT_EQ(reader.compression(), "zstd");
    EXPECT_EQ(reader.count(), 0u);
}
#endif

TEST(Formats, TellTheirMagic) {
    using xmbox::internal::Compression;
    using xmbox::internal::Sniff;
    const std::pair<std::string, Compression> cases[] = {
        {"\x1F\x8B\x08", Compression::kGzip},
        {std::string("\xFD"
                     "7zXZ\0",
                     6),
         Compression::kXz},
        {"\x28\xB5\x2F\xFD", Compression::kZstd},
        {"\x50\x2A\x4D\x18", Compression::kZstd},
        {"\x5F\x2A\x4D\x18", Compression::kZstd},
        {"\x60\x2A\x4D\x18", Compression::kNone},
        {"BZh91AY&SY", Compression::kBzip2},
        {"BZh1\x17\x72\x45\x38\x50\x90", Compression::kBzip2},
        {"BZh0"
         "1AY&SY",
         Compression::kNone},
        {"BZh91AY&S", Compression::kNone},
        {"BZh is no bzip2", Compression::kNone},
        {"From a", Compression::kNone},
    };
    for (const auto &[bytes, format] : cases)
        EXPECT_EQ(Sniff(bytes.data(), bytes.size()), format) << bytes;
}

// A compressed input that is no mailbox is refused as no mailbox, once
// its data is found sound to its end; data that is not sound is told as
// such, though its first line was already no mailbox's.
#if defined(XMBOX_HAVE_LZMA)
TEST(Formats, NoMailboxIsToldOnlyOfSoundData) {
    const std::string note = Fixture("note.eml.xz");  // "Return-Path: <a@b>\n..."
    const std::pair<std::string, std::string> cases[] = {
        {note,
         "m: is not a mailbox: its first line should begin with \"From \", and it begins "
         "with \"Return-Path: <a@b>\""},
        {note.substr(0, note.size() - 10), CutShort("xz")},
        {note + "junk", Junk("xz", note.size())},
    };
    for (const auto &[bytes, message] : cases) {
        try {
            xmbox::Reader::openMemory(bytes.data(), bytes.size(), "m", Options());
            ADD_FAILURE() << message;
        } catch (const xmbox::Error &e) {
            EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
            EXPECT_EQ(e.what(), message);
        }
    }
}
#endif

#if defined(XMBOX_HAVE_LZMA)
// A mailbox whose text compresses poorly: about 250 KiB of words chosen
// by a fixed sequence, in 100 messages.
std::string WordyMailbox() {
    static const char *const kWords[] = {"alpha",   "bravo", "charlie", "delta", "echo",
                                         "foxtrot", "golf",  "hotel",   "india", "juliet"};
    uint32_t state = 7;
    std::string box;
    for (int i = 0; i < 100; ++i) {
        box += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::to_string(i) +
               "\n\n";
        for (int w = 0; w < 400; ++w) {
            state = state * 1103515245u + 12345u;
            box += kWords[(state >> 16) % 10];
            box += w % 12 == 11 ? '\n' : ' ';
        }
        box += "\n\n";
    }
    return box;
}

// What liblzma itself makes of data: the first piece of output it gives
// (of at most 64 KiB, the piece the spool takes), and whether the whole
// decodes.
struct XzDecoding {
    std::string first;
    bool sound = false;
};

XzDecoding DecodeXz(const std::string &data) {
    XzDecoding d;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK) return d;
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<const uint8_t *>(data.data());
    z.avail_in = data.size();
    for (;;) {
        z.next_out = reinterpret_cast<uint8_t *>(out.data());
        z.avail_out = out.size();
        lzma_ret r = lzma_code(&z, LZMA_FINISH);
        size_t produced = out.size() - z.avail_out;
        if (d.first.empty() && r == LZMA_OK) d.first = out.substr(0, produced);
        if (r == LZMA_STREAM_END) d.sound = true;
        if (r != LZMA_OK) break;
    }
    lzma_end(&z);
    return d;
}

// The case: a corrupt xz whose first piece of output is whole and
// garbled ("Drom a@..."), its corruption caught only at its block's end,
// a quarter of a megabyte on. It is told as corrupt, not as no mailbox.
TEST(Formats, ACorruptXzIsToldAsCorruptThoughItsFirstLineIsGarbled) {
    std::string box = WordyMailbox();
    std::string xz(lzma_stream_buffer_bound(box.size()), '\0');
    size_t size = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr,
                                      reinterpret_cast<const uint8_t *>(box.data()), box.size(),
                                      reinterpret_cast<uint8_t *>(xz.data()), &size, xz.size()),
              LZMA_OK);
    xz.resize(size);
    // A changed bit early in the data that garbles the first line and is
    // caught only later, as liblzma decodes it (found, not assumed: the
    // encoder's output may differ between its versions).
    std::string bad;
    for (size_t at = 24; at < 400 && bad.empty(); ++at) {
        for (unsigned char mask : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}) {
            std::string candidate = Flipped(xz, at, mask);
            XzDecoding d = DecodeXz(candidate);
            if (!d.sound && d.first.size() == (1u << 16) &&
                d.first.compare(0, 5, "From ") != 0 && d.first.find('\n') < 60) {
                bad = candidate;
                break;
            }
        }
    }
    ASSERT_FALSE(bad.empty()) << "no such change found";
    try {
        xmbox::Reader::openMemory(bad.data(), bad.size(), "m", Options());
        ADD_FAILURE() << "opened";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
        EXPECT_EQ(std::string(e.what()),
                  "m: is not valid xz data: its compressed data is corrupt");
    }
}
#endif

}  // namespace
}  // namespace xmbox_reader_test
