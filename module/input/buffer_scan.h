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

// The first CR or LF in [p, end), or end.
inline const uint8_t *FindLineEnd(const uint8_t *p, const uint8_t *end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && *p != '\n' && *p != '\r') ++p;
    return p;
}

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
