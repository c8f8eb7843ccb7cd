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

#if defined(__SSE2__)
// The LF and the CR bytes among the 16 at p, a bit each, p[0]'s lowest.
inline void LineEndBits16(const uint8_t *p, uint64_t *lfBits, uint64_t *crBits) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    *lfBits =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    *crBits =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
}

// The LF and the CR bytes among the 64 at p, a bit each, p[0]'s lowest.
inline void LineEndBits(const uint8_t *p, uint64_t *lfBits, uint64_t *crBits) {
    uint64_t lf[4];
    uint64_t cr[4];
    LineEndBits16(p, &lf[0], &cr[0]);
    LineEndBits16(p + 16, &lf[1], &cr[1]);
    LineEndBits16(p + 32, &lf[2], &cr[2]);
    LineEndBits16(p + 48, &lf[3], &cr[3]);
    *lfBits = lf[0] | lf[1] << 16 | lf[2] << 32 | lf[3] << 48;
    *crBits = cr[0] | cr[1] << 16 | cr[2] << 32 | cr[3] << 48;
}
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
