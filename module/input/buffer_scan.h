// Scans over the bytes already in the input buffer.
//
// A line reader that wants the bytes up to the next line end may look at
// the buffered bytes all at once instead of taking them one InputGetByte
// at a time. What the host sees must not change: a byte loop calls the
// host only when it asks for a byte beyond the buffer (the refill), so a
// scan consumes buffered bytes only, and leaves the first byte beyond them
// to InputGetByte, which refills exactly where the byte loop would have.
// After InputSkipBuffered the context is as the byte loop would have left
// it after getting the same bytes: InputUngetByte still pushes back the
// last of them.
#ifndef XMBOX_MODULE_INPUT_BUFFER_SCAN_H
#define XMBOX_MODULE_INPUT_BUFFER_SCAN_H

#include "module/input/input_context.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define XMBOX_AVX2_BLOCKS 1
#endif

// The bytes of the buffer not yet handed out; *count of them (0 when the
// buffer is empty or used up, and the next get refills).
inline const uint8_t *InputBufferedBytes(const InputContext *ctx, uint32_t *count) {
    *count = static_cast<uint32_t>(ctx->remaining);
    return ctx->next;
}

// Hands out n of the buffered bytes at once, n <= their count.
inline void InputSkipBuffered(InputContext *ctx, uint32_t n) {
    ctx->remaining -= static_cast<int32_t>(n);
    ctx->next += n;
}

#if defined(__SSE2__)
// The CR and LF bytes among the 16 at p, a bit each, p[0]'s lowest.
inline uint32_t LineEndMask16(const uint8_t *p) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    return static_cast<uint32_t>(_mm_movemask_epi8(ends));
}
#endif

// The first CR or LF in [p, end), or end.
inline const uint8_t *FindLineEnd(const uint8_t *p, const uint8_t *end) {
#if defined(__SSE2__)
    while (end - p >= 32) {  // two vectors a step: one test for both
        uint32_t mask = LineEndMask16(p) | LineEndMask16(p + 16) << 16;
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 32;
    }
    if (end - p >= 16) {
        uint32_t mask = LineEndMask16(p);
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p != end && *p != '\n' && *p != '\r') ++p;
    return p;
}

// 64-byte blocks as bit masks, a bit for each byte, p[0]'s lowest: the
// LF bytes, the CR bytes, and the bytes that lie from first to last once
// 0x20 is set (first <= last, both with 0x20 set), or that are `also` so.
// A scan over blocks takes the masks from one of the two sets of lanes
// below, alike bit for bit: SSE2's, which every x86-64 processor has, or
// AVX2's, twice as wide, for code built for it (see ScanWithAvx2).
#if defined(__SSE2__)
struct Sse2Blocks {
    static uint64_t Bits16(__m128i mask, int i) {
        return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(mask))} << (16 * i);
    }

    static void LineEnds(const uint8_t *p, uint64_t *lfBits, uint64_t *crBits) {
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
        __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
        *lfBits = Bits16(_mm_cmpeq_epi8(b0, lf), 0) | Bits16(_mm_cmpeq_epi8(b1, lf), 1) |
                  Bits16(_mm_cmpeq_epi8(b2, lf), 2) | Bits16(_mm_cmpeq_epi8(b3, lf), 3);
        *crBits = Bits16(_mm_cmpeq_epi8(b0, cr), 0) | Bits16(_mm_cmpeq_epi8(b1, cr), 1) |
                  Bits16(_mm_cmpeq_epi8(b2, cr), 2) | Bits16(_mm_cmpeq_epi8(b3, cr), 3);
    }

    static __m128i Folded16(const uint8_t *p, uint8_t first, uint8_t last, uint8_t also) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i fromFirst = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)),
                                         _mm_set1_epi8(static_cast<char>(first)));
        __m128i span = _mm_set1_epi8(static_cast<char>(last - first));
        __m128i within = _mm_cmpeq_epi8(_mm_min_epu8(fromFirst, span), fromFirst);
        __m128i isAlso =
            _mm_cmpeq_epi8(fromFirst, _mm_set1_epi8(static_cast<char>(also - first)));
        return _mm_or_si128(within, isAlso);
    }

    static uint64_t Folded(const uint8_t *p, uint8_t first, uint8_t last, uint8_t also) {
        return Bits16(Folded16(p, first, last, also), 0) |
               Bits16(Folded16(p + 16, first, last, also), 1) |
               Bits16(Folded16(p + 32, first, last, also), 2) |
               Bits16(Folded16(p + 48, first, last, also), 3);
    }
};
#endif

#if defined(XMBOX_AVX2_BLOCKS)

struct Avx2Blocks {
    __attribute__((target("avx2"))) static uint64_t Bits32(__m256i mask, int i) {
        return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(mask))} << (32 * i);
    }

    __attribute__((target("avx2"))) static void LineEnds(const uint8_t *p, uint64_t *lfBits,
                                                         uint64_t *crBits) {
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i cr = _mm256_set1_epi8('\r');
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        *lfBits = Bits32(_mm256_cmpeq_epi8(b0, lf), 0) | Bits32(_mm256_cmpeq_epi8(b1, lf), 1);
        *crBits = Bits32(_mm256_cmpeq_epi8(b0, cr), 0) | Bits32(_mm256_cmpeq_epi8(b1, cr), 1);
    }

    __attribute__((target("avx2"))) static __m256i Folded32(const uint8_t *p, uint8_t first,
                                                            uint8_t last, uint8_t also) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i fromFirst = _mm256_sub_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)),
                                            _mm256_set1_epi8(static_cast<char>(first)));
        __m256i span = _mm256_set1_epi8(static_cast<char>(last - first));
        __m256i within = _mm256_cmpeq_epi8(_mm256_min_epu8(fromFirst, span), fromFirst);
        __m256i isAlso =
            _mm256_cmpeq_epi8(fromFirst, _mm256_set1_epi8(static_cast<char>(also - first)));
        return _mm256_or_si256(within, isAlso);
    }

    __attribute__((target("avx2"))) static uint64_t Folded(const uint8_t *p, uint8_t first,
                                                           uint8_t last, uint8_t also) {
        return Bits32(Folded32(p, first, last, also), 0) |
               Bits32(Folded32(p + 32, first, last, also), 1);
    }
};

// Whether this processor runs AVX2 code (and its system keeps the wide
// registers). A scan built twice, once inside a function with
// __attribute__((target("avx2"), flatten)) that takes Avx2Blocks, asks
// this each time before it takes that build.
inline bool ScanWithAvx2() { return __builtin_cpu_supports("avx2") != 0; }
#endif

// Consumes bytes up to and including the next CR, LF or end of input, as
// a loop of InputGetByte would, and answers that last byte (CR, LF or
// INPUT_EOF). A CR's look-ahead is the caller's. The bytes before it are
// passed to store(bytes, n) first, run by run, when the caller keeps them.
template <typename Store>
inline uint16_t ScanToLineEnd(InputContext *ctx, Store store) {
    for (;;) {
        uint32_t count;
        const uint8_t *p = InputBufferedBytes(ctx, &count);
        const uint8_t *end = FindLineEnd(p, p + count);
        uint32_t run = static_cast<uint32_t>(end - p);
        if (run != 0) {
            store(p, run);
            InputSkipBuffered(ctx, run);
        }
        // The line end in the buffer, or the byte after the buffer, which
        // the get refills for as the byte loop would.
        uint16_t byte = InputGetByte(ctx);
        if (byte == '\n' || byte == '\r' || byte == INPUT_EOF) return byte;
        uint8_t stored = static_cast<uint8_t>(byte);
        store(&stored, 1);
    }
}

inline uint16_t ScanToLineEnd(InputContext *ctx) {
    return ScanToLineEnd(ctx, [](const uint8_t *, uint32_t) {});
}

#endif
