#include "reader/input/decompress.h"

#include "reader/errors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(XMBOX_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(XMBOX_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(XMBOX_HAVE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif
#if defined(XMBOX_HAVE_BZIP2)
#include <bzlib.h>
#endif

namespace xmbox::internal {

namespace {

constexpr size_t kChunkBytes = 1 << 16;
constexpr uint64_t kNoOffset = UINT64_MAX;

// The messages, one for each way the data can be wrong.
[[noreturn]] void Invalid(const std::string &name, Compression format, const std::string &why) {
    throw Failure(XMBOX_INPUT, name,
                  std::string("is not valid ") + CompressionName(format) + " data: " + why);
}

[[noreturn]] void CutShort(const std::string &name, Compression format) {
    Invalid(name, format, "the file ends inside its compressed data (it is cut short)");
}

// offset: where the last stream (with its padding) ended, in the file.
[[noreturn]] void JunkAfter(const std::string &name, Compression format, uint64_t offset) {
    Invalid(name, format,
            "its compressed data ends at byte " + std::to_string(offset) +
                ", and what follows is not " + CompressionName(format) + " data");
}

[[noreturn]] void Corrupt(const std::string &name, Compression format,
                          const std::string &detail) {
    Invalid(name, format,
            "its compressed data is corrupt" + (detail.empty() ? "" : " (" + detail + ")"));
}

[[noreturn]] void ChecksumWrong(const std::string &name, Compression format) {
    Invalid(name, format, "a checksum does not match the data (it is corrupt)");
}

#if defined(XMBOX_HAVE_ZLIB)
// What inflate's message means, by where it stopped: in a member's header
// (gz.done 0 while in it, -1 when the bytes are no gzip header) or in its
// data.
[[noreturn]] void GzipError(const std::string &name, const z_stream &z, const gz_header &gz,
                            uint64_t memberStart) {
    const Compression kGzip = Compression::kGzip;
    std::string why = z.msg != nullptr ? z.msg : "";
    if (gz.done != 1) {
        // The first member's magic was seen before: a later "member" that
        // lacks it is what follows the data.
        if (memberStart > 0 && why == "incorrect header check")
            JunkAfter(name, kGzip, memberStart);
        if (why == "unknown compression method")
            Invalid(name, kGzip, "its header names a compression method other than deflate");
        Invalid(name, kGzip, "its header is corrupt (" + why + ")");
    }
    if (why == "incorrect data check" || why == "incorrect length check")
        ChecksumWrong(name, kGzip);
    Corrupt(name, kGzip, why);
}

void Gunzip(const std::string &name, const Pull &pull, const Push &push) {
    z_stream z{};
    // 15 window bits, and 16 more: gzip members only.
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&z, &inflateEnd);
    gz_header gz{};
    inflateGetHeader(&z, &gz);
    std::vector<unsigned char> in(kChunkBytes), out(kChunkBytes);
    uint64_t pulled = 0;
    bool ended = false;              // the input
    bool inMember = true;            // a member has begun and not ended
    uint64_t memberStart = 0;        // its offset
    uint64_t zerosFrom = kNoOffset;  // the zeros after the last member
    for (;;) {
        if (z.avail_in == 0 && !ended) {
            size_t n = pull(reinterpret_cast<char *>(in.data()), in.size());
            ended = n == 0;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            pulled += n;
        }
        if (!inMember) {
            if (z.avail_in == 0) {
                if (ended) return;
                continue;
            }
            uint64_t at = pulled - z.avail_in;
            // Zeros after the last member are passed over, as gzip itself
            // passes over the padding of a tape or a block device.
            if (z.next_in[0] == 0) {
                if (zerosFrom == kNoOffset) zerosFrom = at;
                while (z.avail_in > 0 && z.next_in[0] == 0) {
                    ++z.next_in;
                    --z.avail_in;
                }
                continue;
            }
            if (zerosFrom != kNoOffset) JunkAfter(name, Compression::kGzip, zerosFrom);
            // Members one after another make one file (gzip -c a b > c.gz).
            if (inflateReset(&z) != Z_OK) throw std::bad_alloc();
            gz = gz_header{};
            inflateGetHeader(&z, &gz);
            inMember = true;
            memberStart = at;
        }
        uInt before = z.avail_in;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR)
            GzipError(name, z, gz, memberStart);
        size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !push(reinterpret_cast<const char *>(out.data()), produced)) return;
        if (r == Z_STREAM_END) {
            inMember = false;
            zerosFrom = kNoOffset;
            continue;
        }
        // Nothing moved, and nothing more will come.
        if (ended && produced == 0 && z.avail_in == before) CutShort(name, Compression::kGzip);
    }
}
#endif

#if defined(XMBOX_HAVE_LZMA)
constexpr unsigned char kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};

void StartXz(lzma_stream *z) {
    // One stream at a time: what follows each is looked at here, so that
    // junk after the data is told from corrupt data.
    if (lzma_stream_decoder(z, UINT64_MAX, 0) != LZMA_OK) throw std::bad_alloc();
}

[[noreturn]] void XzError(const std::string &name, lzma_ret r, uint64_t streamStart) {
    const Compression kXz = Compression::kXz;
    switch (r) {
    case LZMA_MEM_ERROR: throw std::bad_alloc();
    case LZMA_FORMAT_ERROR:
        if (streamStart > 0) JunkAfter(name, kXz, streamStart);
        Invalid(name, kXz, "it does not begin as xz data");
    case LZMA_OPTIONS_ERROR: Invalid(name, kXz, "it uses options this build cannot decode");
    case LZMA_MEMLIMIT_ERROR:
        Invalid(name, kXz, "it needs more memory to decode than is allowed");
    case LZMA_BUF_ERROR: CutShort(name, kXz);
    default: Corrupt(name, kXz, "");
    }
}

void Unxz(const std::string &name, const Pull &pull, const Push &push) {
    lzma_stream z = LZMA_STREAM_INIT;
    std::unique_ptr<lzma_stream, void (*)(lzma_stream *)> guard(&z, &lzma_end);
    StartXz(&z);
    std::vector<uint8_t> in(kChunkBytes), out(kChunkBytes);
    uint64_t pulled = 0;
    bool ended = false;
    bool inStream = true;
    uint64_t streamStart = 0;
    uint64_t padding = 0;  // zeros since the last stream ended
    for (;;) {
        if (z.avail_in == 0 && !ended) {
            size_t n = pull(reinterpret_cast<char *>(in.data()), in.size());
            ended = n == 0;
            z.next_in = in.data();
            z.avail_in = n;
            pulled += n;
        }
        if (!inStream) {
            uint64_t at = pulled - z.avail_in;
            if (z.avail_in == 0) {
                if (!ended) continue;
                if (padding % 4 != 0) JunkAfter(name, Compression::kXz, at - padding);
                return;
            }
            // Stream padding: zeros, four at a time, after any stream.
            if (z.next_in[0] == 0) {
                while (z.avail_in > 0 && z.next_in[0] == 0) {
                    ++z.next_in;
                    --z.avail_in;
                    ++padding;
                }
                continue;
            }
            if (padding % 4 != 0) JunkAfter(name, Compression::kXz, at - padding);
            // The decoder waits for a whole stream header before it looks
            // at the magic: a few bytes of junk would pass for a stream
            // cut short.
            size_t seen = std::min<size_t>(z.avail_in, sizeof kXzMagic);
            if (std::memcmp(z.next_in, kXzMagic, seen) != 0)
                JunkAfter(name, Compression::kXz, at);
            StartXz(&z);
            inStream = true;
            streamStart = at;
        }
        size_t before = z.avail_in;
        z.next_out = out.data();
        z.avail_out = out.size();
        lzma_ret r = lzma_code(&z, ended ? LZMA_FINISH : LZMA_RUN);
        if (r != LZMA_OK && r != LZMA_STREAM_END) XzError(name, r, streamStart);
        size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !push(reinterpret_cast<const char *>(out.data()), produced)) return;
        if (r == LZMA_STREAM_END) {
            inStream = false;
            padding = 0;
            continue;
        }
        if (ended && produced == 0 && z.avail_in == before) CutShort(name, Compression::kXz);
    }
}
#endif

#if defined(XMBOX_HAVE_ZSTD)
[[noreturn]] void ZstdError(const std::string &name, size_t code, bool framesEnded,
                            uint64_t frameEnd) {
    const Compression kZstd = Compression::kZstd;
    switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation: throw std::bad_alloc();
    case ZSTD_error_prefix_unknown:
        // No frame's magic where one should begin: after a frame, that is
        // what follows the data.
        if (framesEnded) JunkAfter(name, kZstd, frameEnd);
        break;
    case ZSTD_error_frameParameter_windowTooLarge:
        Invalid(name, kZstd,
                "it asks for a decoding window larger than the " +
                    std::to_string(kZstdMostWindow >> 20) +
                    " MiB allowed (decompress it first)");
    case ZSTD_error_checksum_wrong: ChecksumWrong(name, kZstd);
    case ZSTD_error_frameParameter_unsupported:
        Invalid(name, kZstd, "it uses a frame parameter this build cannot decode");
    default: break;
    }
    Corrupt(name, kZstd, ZSTD_getErrorName(code));
}

void Unzstd(const std::string &name, const Pull &pull, const Push &push) {
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream *)> z(ZSTD_createDStream(),
                                                                &ZSTD_freeDStream);
    if (!z) throw std::bad_alloc();
    int windowLog = 0;
    while ((uint64_t{1} << (windowLog + 1)) <= kZstdMostWindow) ++windowLog;
    ZSTD_DCtx_setParameter(z.get(), ZSTD_d_windowLogMax, windowLog);
    std::vector<char> in(ZSTD_DStreamInSize()), out(ZSTD_DStreamOutSize());
    size_t hint = 1;           // 0 once a frame is decoded and flushed whole
    bool full = false;         // the last call filled the output: more may wait
    bool framesEnded = false;  // a frame (or a skippable one) has ended
    uint64_t frameEnd = 0;     // the offset just past the last that ended
    uint64_t pulled = 0;
    auto step = [&](ZSTD_inBuffer *input, uint64_t base) {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        hint = ZSTD_decompressStream(z.get(), &output, input);
        if (ZSTD_isError(hint)) ZstdError(name, hint, framesEnded, frameEnd);
        full = output.pos == output.size;
        if (hint == 0) {
            framesEnded = true;
            frameEnd = base + input->pos;
        }
        return output.pos == 0 || push(out.data(), output.pos);
    };
    for (;;) {
        size_t n = pull(in.data(), in.size());
        if (n == 0) break;
        uint64_t base = pulled;
        pulled += n;
        // Frames one after another make one file, as zstd writes them.
        ZSTD_inBuffer input{in.data(), n, 0};
        while (input.pos < input.size) {
            if (!step(&input, base)) return;
        }
    }
    while (full) {
        ZSTD_inBuffer input{in.data(), 0, 0};
        if (!step(&input, pulled)) return;
    }
    if (hint != 0) CutShort(name, Compression::kZstd);
}
#endif

#if defined(XMBOX_HAVE_BZIP2)
// A bzip2 stream is ended (and its state freed) and begun again for each
// stream of a file (as parallel compressors write one file of many).
struct Bzip2Stream {
    bz_stream z{};
    Bzip2Stream() { Start(); }
    ~Bzip2Stream() { BZ2_bzDecompressEnd(&z); }
    void Start() {
        z = bz_stream{};
        if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    void Restart() {
        char *next = z.next_in;
        unsigned avail = z.avail_in;
        BZ2_bzDecompressEnd(&z);
        Start();
        z.next_in = next;
        z.avail_in = avail;
    }
};

void Bunzip2(const std::string &name, const Pull &pull, const Push &push) {
    const Compression kBzip2 = Compression::kBzip2;
    Bzip2Stream stream;
    bz_stream &z = stream.z;
    std::vector<char> in(kChunkBytes), out(kChunkBytes);
    uint64_t pulled = 0;
    bool ended = false;
    bool inStream = true;
    uint64_t streamStart = 0;
    for (;;) {
        if (z.avail_in == 0 && !ended) {
            size_t n = pull(in.data(), in.size());
            ended = n == 0;
            z.next_in = in.data();
            z.avail_in = static_cast<unsigned>(n);
            pulled += n;
        }
        if (!inStream) {
            if (z.avail_in == 0) {
                if (ended) return;
                continue;
            }
            streamStart = pulled - z.avail_in;
            stream.Restart();
            inStream = true;
        }
        unsigned before = z.avail_in;
        z.next_out = out.data();
        z.avail_out = static_cast<unsigned>(out.size());
        int r = BZ2_bzDecompress(&z);
        if (r == BZ_MEM_ERROR) throw std::bad_alloc();
        if (r == BZ_DATA_ERROR_MAGIC) {
            if (streamStart > 0) JunkAfter(name, kBzip2, streamStart);
            Invalid(name, kBzip2, "it does not begin as bzip2 data");
        }
        if (r == BZ_DATA_ERROR) Corrupt(name, kBzip2, "a block or a checksum does not match");
        if (r != BZ_OK && r != BZ_STREAM_END) Corrupt(name, kBzip2, "");
        size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !push(out.data(), produced)) return;
        if (r == BZ_STREAM_END) {
            inStream = false;
            continue;
        }
        if (ended && produced == 0 && z.avail_in == before) CutShort(name, kBzip2);
    }
}
#endif

bool Begins(const unsigned char *bytes, size_t size, const char *magic, size_t length,
            size_t at = 0) {
    return size >= at + length && std::memcmp(bytes + at, magic, length) == 0;
}

}  // namespace

Compression Sniff(const void *head, size_t size) {
    const auto *b = static_cast<const unsigned char *>(head);
    if (Begins(b, size, "\x1F\x8B", 2)) return Compression::kGzip;
    if (Begins(b, size,
               "\xFD"
               "7zXZ\0",
               6))
        return Compression::kXz;
    if (Begins(b, size, "\x28\xB5\x2F\xFD", 4)) return Compression::kZstd;
    // A skippable frame: magic 0x184D2A50 to 0x184D2A5F, little-endian.
    if (size >= 4 && (b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18)
        return Compression::kZstd;
    // "BZh", the block size '1' to '9', then the magic of a block (the
    // digits of pi) or of the end of an empty stream (of its square root).
    if (Begins(b, size, "BZh", 3) && size >= 4 && b[3] >= '1' && b[3] <= '9' &&
        (Begins(b, size, "\x31\x41\x59\x26\x53\x59", 6, 4) ||
         Begins(b, size, "\x17\x72\x45\x38\x50\x90", 6, 4)))
        return Compression::kBzip2;
    return Compression::kNone;
}

const char *CompressionName(Compression format) {
    switch (format) {
    case Compression::kGzip: return "gzip";
    case Compression::kXz: return "xz";
    case Compression::kZstd: return "zstd";
    case Compression::kBzip2: return "bzip2";
    case Compression::kNone: break;
    }
    return "";
}

bool CompressionBuilt(Compression format) {
    switch (format) {
#if defined(XMBOX_HAVE_ZLIB)
    case Compression::kGzip: return true;
#endif
#if defined(XMBOX_HAVE_LZMA)
    case Compression::kXz: return true;
#endif
#if defined(XMBOX_HAVE_ZSTD)
    case Compression::kZstd: return true;
#endif
#if defined(XMBOX_HAVE_BZIP2)
    case Compression::kBzip2: return true;
#endif
    default: return format == Compression::kNone;
    }
}

std::string CompressionsBuilt() {
    std::string names;
    for (Compression c :
         {Compression::kGzip, Compression::kXz, Compression::kZstd, Compression::kBzip2}) {
        if (!CompressionBuilt(c)) continue;
        if (!names.empty()) names += ", ";
        names += CompressionName(c);
    }
    return names;
}

void CheckBuilt(Compression format, const std::string &name) {
    if (!CompressionBuilt(format)) {
        throw Failure(XMBOX_INPUT, name,
                      std::string("is ") + CompressionName(format) +
                          "-compressed, and this build of xmbox reads no " +
                          CompressionName(format) + " (decompress it first)");
    }
}

void Decompress(Compression format, const std::string &name, const Pull &pull,
                const Push &push) {
    CheckBuilt(format, name);
    switch (format) {
#if defined(XMBOX_HAVE_ZLIB)
    case Compression::kGzip: Gunzip(name, pull, push); return;
#endif
#if defined(XMBOX_HAVE_LZMA)
    case Compression::kXz: Unxz(name, pull, push); return;
#endif
#if defined(XMBOX_HAVE_ZSTD)
    case Compression::kZstd: Unzstd(name, pull, push); return;
#endif
#if defined(XMBOX_HAVE_BZIP2)
    case Compression::kBzip2: Bunzip2(name, pull, push); return;
#endif
    default: return;
    }
}

}  // namespace xmbox::internal
