#include "reader/input/decompress.h"

#include "reader/errors.h"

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
#endif

namespace xmbox::internal {

namespace {

constexpr size_t kChunkBytes = 1 << 16;

[[noreturn]] void Corrupt(const std::string &name, Compression format, const std::string &why) {
    throw Failure(XMBOX_INPUT, name,
                  std::string("is not valid ") + CompressionName(format) + " data: " + why);
}

#if defined(XMBOX_HAVE_ZLIB)
void Gunzip(const std::string &name, const Pull &pull, const Push &push) {
    z_stream z{};
    // 15 window bits, and 32 more: a gzip or zlib header, told apart.
    if (inflateInit2(&z, 15 + 32) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&z, &inflateEnd);
    std::vector<char> in(kChunkBytes), out(kChunkBytes);
    bool ended = false;  // of a gzip member, with nothing after it yet
    for (;;) {
        if (z.avail_in == 0) {
            size_t n = pull(in.data(), in.size());
            if (n == 0) break;
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = static_cast<uInt>(n);
        }
        if (ended) {
            // Members one after another make one file (gzip -c a b > c.gz).
            if (inflateReset(&z) != Z_OK) throw std::bad_alloc();
            ended = false;
        }
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            if (r == Z_MEM_ERROR) throw std::bad_alloc();
            Corrupt(name, Compression::kGzip, z.msg != nullptr ? z.msg : "corrupt data");
        }
        size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !push(out.data(), produced)) return;
        if (r == Z_STREAM_END) ended = true;
    }
    if (!ended) Corrupt(name, Compression::kGzip, "it ends early");
}
#endif

#if defined(XMBOX_HAVE_LZMA)
void Unxz(const std::string &name, const Pull &pull, const Push &push) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        throw std::bad_alloc();
    std::unique_ptr<lzma_stream, void (*)(lzma_stream *)> guard(&z, &lzma_end);
    std::vector<uint8_t> in(kChunkBytes), out(kChunkBytes);
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (z.avail_in == 0 && action == LZMA_RUN) {
            size_t n = pull(reinterpret_cast<char *>(in.data()), in.size());
            if (n == 0) action = LZMA_FINISH;
            z.next_in = in.data();
            z.avail_in = n;
        }
        z.next_out = out.data();
        z.avail_out = out.size();
        lzma_ret r = lzma_code(&z, action);
        size_t produced = out.size() - z.avail_out;
        if (produced > 0 && !push(reinterpret_cast<const char *>(out.data()), produced)) return;
        if (r == LZMA_STREAM_END) return;
        if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (r == LZMA_BUF_ERROR) Corrupt(name, Compression::kXz, "it ends early");
        if (r != LZMA_OK) Corrupt(name, Compression::kXz, "corrupt data");
    }
}
#endif

#if defined(XMBOX_HAVE_ZSTD)
void Unzstd(const std::string &name, const Pull &pull, const Push &push) {
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream *)> z(ZSTD_createDStream(),
                                                                &ZSTD_freeDStream);
    if (!z) throw std::bad_alloc();
    std::vector<char> in(ZSTD_DStreamInSize()), out(ZSTD_DStreamOutSize());
    size_t hint = 1;    // 0 once a frame is decoded and flushed whole
    bool full = false;  // the last call filled the output: more may wait
    auto step = [&](ZSTD_inBuffer *input) {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        hint = ZSTD_decompressStream(z.get(), &output, input);
        if (ZSTD_isError(hint)) Corrupt(name, Compression::kZstd, ZSTD_getErrorName(hint));
        full = output.pos == output.size;
        return output.pos == 0 || push(out.data(), output.pos);
    };
    for (;;) {
        size_t n = pull(in.data(), in.size());
        if (n == 0) break;
        // Frames one after another make one file, as zstd writes them.
        ZSTD_inBuffer input{in.data(), n, 0};
        while (input.pos < input.size) {
            if (!step(&input)) return;
        }
    }
    while (full) {
        ZSTD_inBuffer input{in.data(), 0, 0};
        if (!step(&input)) return;
    }
    if (hint != 0) Corrupt(name, Compression::kZstd, "it ends early");
}
#endif

}  // namespace

Compression Sniff(const void *head, size_t size) {
    const auto *b = static_cast<const unsigned char *>(head);
    if (size >= 2 && b[0] == 0x1F && b[1] == 0x8B) return Compression::kGzip;
    if (size >= 6 && std::memcmp(b,
                                 "\xFD"
                                 "7zXZ\0",
                                 6) == 0)
        return Compression::kXz;
    if (size >= 4 && std::memcmp(b, "\x28\xB5\x2F\xFD", 4) == 0) return Compression::kZstd;
    return Compression::kNone;
}

const char *CompressionName(Compression format) {
    switch (format) {
    case Compression::kGzip: return "gzip";
    case Compression::kXz: return "xz";
    case Compression::kZstd: return "zstd";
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
    default: return format == Compression::kNone;
    }
}

void Decompress(Compression format, const std::string &name, const Pull &pull,
                const Push &push) {
    if (!CompressionBuilt(format)) {
        throw Failure(XMBOX_INPUT, name,
                      std::string("is ") + CompressionName(format) +
                          "-compressed, and this build of xmbox reads no " +
                          CompressionName(format) + " (decompress it first)");
    }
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
    default: return;
    }
}

}  // namespace xmbox::internal
