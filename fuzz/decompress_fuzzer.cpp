// The reader library's intake of compressed input and its spool: the
// decompressors (gzip, xz, zstd, bzip2, as this build has them) and the
// temporary file that standard input and compressed mailboxes go to.
//
// The input's first two bytes choose; the rest is the payload:
//   byte 0, bits 0-1  the format
//           bit 2     the payload is handed in as it is (compressed data of
//                     the fuzzer's own), else compressed here first
//           bit 3     the first-line check (a mailbox's intake) or none
//           bit 4     through a stream in pieces, else from memory
//           bits 5-7  what is done to the compressed bytes: nothing, cut,
//                     junk after, a byte changed, twice over, zeros after,
//                     a skippable frame first (zstd); or a small spool
//                     limit and a progress callback that stops the spool
//   byte 1            where (the cut, the byte), the piece size, the limit
//                     and the call that stops
//
// Checks besides the sanitizers: every failure is a clean one (XMBOX_INPUT,
// or XMBOX_CANCELLED when the progress callback stopped it); what opens
// gives exactly the plain payload (twice over when it was doubled) where
// it was compressed here, since every format is written with its checksum
// and a changed byte is either harmless or caught; sound data fails only
// by the intake's own checks (no mailbox, past the limit); nothing spooled
// opens beyond the spool's limit; the progress callback sees the bytes
// held grow.
#include "fuzz/fuzz_support.h"
#include "reader/errors.h"
#include "reader/input/decompress.h"
#include "reader/input/mailbox_start.h"
#include "reader/input/source.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(XMBOX_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(XMBOX_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(XMBOX_HAVE_ZSTD)
#include <zstd.h>
#endif
#if defined(XMBOX_HAVE_BZIP2)
#include <bzlib.h>
#endif

namespace {

using xmbox::internal::Compression;
using xmbox::internal::Failure;
using xmbox::internal::Intake;
using xmbox::internal::Source;

constexpr Compression kFormats[] = {Compression::kGzip, Compression::kXz, Compression::kZstd,
                                    Compression::kBzip2};
// Far above any payload the fuzzer makes, far below what a few bytes of
// compressed data can expand to.
constexpr uint64_t kLimit = 1 << 20;

enum Mutation { kNothing, kCut, kJunk, kChanged, kTwice, kZeros, kSkippable, kSmallLimit };

// The payload compressed by the format's own library, with its checksum;
// empty where this build lacks the format.
std::string Compressed(Compression format, const std::string &plain) {
    std::string out;
    switch (format) {
#if defined(XMBOX_HAVE_ZLIB)
    case Compression::kGzip: {
        z_stream z{};
        FUZZ_CHECK(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
        out.resize(deflateBound(&z, plain.size()) + 32);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        break;
    }
#endif
#if defined(XMBOX_HAVE_LZMA)
    case Compression::kXz: {
        out.resize(lzma_stream_buffer_bound(plain.size()));
        size_t written = 0;
        FUZZ_CHECK(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr,
                                           reinterpret_cast<const uint8_t *>(plain.data()),
                                           plain.size(),
                                           reinterpret_cast<uint8_t *>(out.data()), &written,
                                           out.size()) == LZMA_OK);
        out.resize(written);
        break;
    }
#endif
#if defined(XMBOX_HAVE_ZSTD)
    case Compression::kZstd: {
        std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> c(ZSTD_createCCtx(),
                                                              &ZSTD_freeCCtx);
        ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, 1);
        out.resize(ZSTD_compressBound(plain.size()));
        size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), plain.data(), plain.size());
        FUZZ_CHECK(!ZSTD_isError(n));
        out.resize(n);
        break;
    }
#endif
#if defined(XMBOX_HAVE_BZIP2)
    case Compression::kBzip2: {
        unsigned size = static_cast<unsigned>(plain.size() + plain.size() / 100 + 700);
        out.resize(size);
        FUZZ_CHECK(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.data()),
                                            static_cast<unsigned>(plain.size()), 1, 0,
                                            0) == BZ_OK);
        out.resize(size);
        break;
    }
#endif
    default: break;
    }
    return out;
}

// What a mutation makes of the plain payload, where it must open: the
// payload, twice over, or nothing certain (the format's own rules).
enum class Expect { kPlain, kTwice, kPlainOrFailure, kAnything };

Expect Mutate(Mutation m, Compression format, uint8_t where, std::string *bytes) {
    size_t at = bytes->empty() ? 0 : where % bytes->size();
    switch (m) {
    case kNothing: return Expect::kPlain;
    case kCut: bytes->resize(at); return Expect::kPlainOrFailure;
    case kJunk: bytes->append(1 + where % 7, static_cast<char>('a' + where % 26)); break;
    case kChanged:
        if (!bytes->empty())
            (*bytes)[at] = static_cast<char>((*bytes)[at] ^ (1 << (where % 8)));
        return Expect::kPlainOrFailure;
    case kTwice: *bytes += *bytes; return Expect::kTwice;
    case kZeros: bytes->append(where % 16, '\0'); break;
    case kSkippable:
        if (format == Compression::kZstd) {
            std::string frame(
                "\x50\x2A\x4D\x18\x04\x00\x00\x00"
                "abcd",
                12);
            frame[0] = static_cast<char>(0x50 | (where & 0x0F));
            *bytes = frame + *bytes;
        }
        return Expect::kPlain;
    case kSmallLimit: break;
    }
    return Expect::kPlainOrFailure;
}

struct Stream {
    const std::string *bytes;
    size_t at = 0;
    size_t piece;
};

long long ReadPiece(void *user, void *buffer, size_t size) {
    auto *s = static_cast<Stream *>(user);
    size_t n = std::min({size, s->piece, s->bytes->size() - s->at});
    std::memcpy(buffer, s->bytes->data() + s->at, n);
    s->at += n;
    return static_cast<long long>(n);
}

struct Watch {
    uint64_t held = 0;
    unsigned calls = 0;
    unsigned stopAt = 0;  // 0: never
};

int Watched(void *user, const xmbox_progress *p) {
    auto *w = static_cast<Watch *>(user);
    FUZZ_CHECK(p->phase == XMBOX_PROGRESS_SPOOLING);
    FUZZ_CHECK(p->bytes_read > w->held);
    FUZZ_CHECK(p->percent <= 100);
    w->held = p->bytes_read;
    return ++w->calls == w->stopAt ? 1 : 0;
}

std::string Bytes(Source &source) {
    std::string out(static_cast<size_t>(source.size()), '\0');
    size_t got = 0;
    FUZZ_CHECK(source.ReadAt(0, out.data(), out.size(), &got) == 0);
    FUZZ_CHECK(got == out.size());
    return out;
}

bool IsMailbox(const std::string &bytes) {
    xmbox::internal::StartCheck check;
    check.Feed(bytes.data(), bytes.size());
    check.Finish();
    return check.mailbox();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0], where = data[1];
    const Compression format = kFormats[mode & 3];
    const bool raw = (mode & 4) != 0;
    const auto mutation = static_cast<Mutation>(mode >> 5);
    const std::string plain(reinterpret_cast<const char *>(data) + 2, size - 2);

    std::string bytes = plain;
    Expect expect = Expect::kAnything;
    if (!raw) {
        if (!xmbox::internal::CompressionBuilt(format)) return 0;
        bytes = Compressed(format, plain);
        expect = Mutate(mutation, format, where, &bytes);
    }
    Intake intake;
    intake.checked = (mode & 8) != 0;
    intake.maxSpool = mutation == kSmallLimit ? 1 + where * 16u : kLimit;
    Watch watch;
    if (mutation == kSmallLimit) watch.stopAt = where % 4 == 0 ? 1 + where / 4 : 0;
    intake.progress = &Watched;
    intake.progressUser = &watch;
    std::string opened;
    bool failed = false;
    bool decompressed = false;
    try {
        std::unique_ptr<Source> source;
        if ((mode & 16) != 0) {
            Stream stream{&bytes, 0, 1 + where * 37u};
            source = xmbox::internal::OpenStream(&ReadPiece, &stream, "m", intake);
        } else {
            source = xmbox::internal::OpenMemory(bytes.data(), bytes.size(), "m", intake);
        }
        opened = Bytes(*source);
        bool spooled = (mode & 16) != 0 || source->compression()[0] != '\0';
        if (spooled) FUZZ_CHECK(opened.size() <= intake.maxSpool);
        decompressed = source->compression()[0] != '\0';
        if (!decompressed) FUZZ_CHECK(opened == bytes);
    } catch (const Failure &f) {
        failed = true;
        FUZZ_CHECK(f.status() == XMBOX_INPUT || f.status() == XMBOX_CANCELLED);
        FUZZ_CHECK(std::strncmp(f.what(), "m: ", 3) == 0);
    }
    if (!failed && intake.checked) FUZZ_CHECK(IsMailbox(opened));
    switch (expect) {
    case Expect::kPlain:
        // Sound data fails only by the checks of the intake: no mailbox,
        // or past the limit.
        if (failed) {
            FUZZ_CHECK(intake.checked ? (!IsMailbox(plain) || plain.size() > intake.maxSpool)
                                      : plain.size() > intake.maxSpool);
        } else {
            FUZZ_CHECK(opened == plain);
        }
        break;
    case Expect::kTwice:
        if (!failed) FUZZ_CHECK(opened == plain + plain);
        break;
    case Expect::kPlainOrFailure:
        // A cut or a changed byte may leave no magic: plain bytes then.
        if (!failed && decompressed) FUZZ_CHECK(opened == plain);
        break;
    case Expect::kAnything: break;
    }
    return 0;
}
