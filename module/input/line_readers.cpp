// Line readers over the input context.
#include "module/input/line_readers.h"

#include "module/input/buffer_scan.h"

#include <cstring>

namespace {

constexpr uint16_t kCR = '\r';
constexpr uint16_t kLF = '\n';

// Stores a byte if it fits; counts it either way, so that the count is the
// capacity the line needs.
inline void StoreByte(uint8_t *buffer, uint32_t capacity, uint32_t *count, uint16_t byte) {
    if (*count < capacity) buffer[*count] = static_cast<uint8_t>(byte);
    ++*count;
}

// StoreByte for each of n bytes. Answers whether all of them found room.
inline bool StoreBytes(uint8_t *buffer, uint32_t capacity, uint32_t *count,
                       const uint8_t *bytes, uint32_t n) {
    uint32_t room = *count < capacity ? capacity - *count : 0;
    if (room != 0) std::memcpy(buffer + *count, bytes, n < room ? n : room);
    *count += n;
    return n <= room;
}

// After a CR: takes a following LF into the line end, pushes any other
// byte back. Answers that byte (INPUT_EOF when the CR was the last byte).
inline uint16_t FinishCR(InputContext *ctx) {
    uint16_t byte = InputGetByte(ctx);
    if (byte != kLF && byte != INPUT_EOF) InputUngetByte(ctx);
    return byte;
}

// Consumes bytes up to and including the line end; answers the byte that
// ended the line (LF, CR, or INPUT_EOF).
inline uint16_t ConsumeToLineEnd(InputContext *ctx) {
    uint16_t byte = ScanToLineEnd(ctx);
    if (byte == kCR) FinishCR(ctx);
    return byte;
}

inline uint8_t FoldCase(uint8_t byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 0x20) : byte;
}

// Most header lines lie whole in the buffer with the byte after them, fit,
// and have no continuation: such a line is copied where it lies, and
// consumed through its line end, as the loop below would read it; answers
// false, having done nothing, for any other line.
bool ReadBufferedHeaderLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity,
                            uint32_t *count) {
    uint32_t buffered;
    const uint8_t *line = InputBufferedBytes(ctx, &buffered);
    const uint8_t *end = line + buffered;
    const uint8_t *lineEnd = FindLineEnd(line, end);
    if (lineEnd == end) return false;
    // The byte after the line end: a CR's look-ahead, then the first byte
    // of the next line, which says there is no fold.
    const uint8_t *next = lineEnd + 1;
    if (*lineEnd == kCR && next != end && *next == kLF) ++next;
    if (next == end || *next == ' ' || *next == '\t') return false;
    auto length = static_cast<uint32_t>(lineEnd - line);
    if (length > capacity) return false;
    if (length != 0) std::memcpy(buffer, line, length);
    *count = length;
    InputSkipBuffered(ctx, static_cast<uint32_t>(next - line));
    return true;
}

}  // namespace

uint16_t ReadLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity, uint32_t *count) {
    uint32_t lineStart = InputTell(ctx);
    uint16_t result = LINE_READ;
    *count = 0;
    uint16_t byte = ScanToLineEnd(ctx, [&](const uint8_t *bytes, uint32_t n) {
        StoreBytes(buffer, capacity, count, bytes, n);
    });
    if (byte == INPUT_EOF) return LINE_END_OF_INPUT;
    StoreByte(buffer, capacity, count, byte);
    if (byte == kCR) {
        uint16_t after = InputGetByte(ctx);
        if (after == kLF)
            StoreByte(buffer, capacity, count, after);
        else if (after == INPUT_EOF)
            result = LINE_END_OF_INPUT;
        else
            InputUngetByte(ctx);
    }
    if (*count < capacity) {
        buffer[*count] = 0;
        return result;
    }
    // Room for the NUL too. A line of 2^32 - 1 bytes needs more than any
    // 32-bit capacity: its count stays at the largest, which no growth to
    // it can satisfy, rather than wrapping to a size that seems to fit.
    if (*count != UINT32_MAX) ++*count;
    InputSeekTo(ctx, lineStart);
    return LINE_TOO_LONG;
}

uint16_t ReadHeaderLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity,
                        uint32_t *count) {
    if (ReadBufferedHeaderLine(ctx, buffer, capacity, count)) return LINE_READ;
    uint32_t lineStart = InputTell(ctx);
    uint16_t result = LINE_READ;
    *count = 0;
    // A fold (the line end and the blanks that begin the next line) reads
    // as one space, put in only when a byte of the value follows it: a
    // continuation of blanks only adds nothing, and folds with nothing
    // between them give one space. The space stands for at least the line
    // end's byte, so the count never exceeds the bytes read.
    bool foldPending = false;
    auto keep = [&](const uint8_t *bytes, uint32_t n) {
        static constexpr uint8_t kSpace = ' ';
        bool fits = true;
        if (foldPending) {
            fits = StoreBytes(buffer, capacity, count, &kSpace, 1);
            foldPending = false;
        }
        fits = StoreBytes(buffer, capacity, count, bytes, n) && fits;
        if (!fits && result == LINE_READ) result = LINE_TOO_LONG;
    };
    for (;;) {
        // The end of input, once met, takes precedence over a full buffer,
        // also when a failed read let a fold go on after it.
        uint16_t byte = ScanToLineEnd(ctx, keep);
        if (byte == INPUT_EOF) result = LINE_END_OF_INPUT;
        if (byte == kCR) FinishCR(ctx);
        // A line that begins with a blank continues this one.
        uint16_t look = InputGetByte(ctx);
        bool folded = false;
        while (look == ' ' || look == '\t') {
            folded = true;
            look = InputGetByte(ctx);
        }
        if (look != INPUT_EOF) InputUngetByte(ctx);
        if (!folded) break;
        foldPending = true;
    }
    if (result == LINE_TOO_LONG) InputSeekTo(ctx, lineStart);
    return result;
}

uint16_t SkipLine(InputContext *ctx) {
    return ConsumeToLineEnd(ctx) == INPUT_EOF ? LINE_END_OF_INPUT : LINE_READ;
}

uint32_t ReadDecimal(InputContext *ctx) {
    uint16_t byte = InputGetByte(ctx);
    while (byte == ' ') byte = InputGetByte(ctx);
    uint32_t value = 0;
    while (byte >= '0' && byte <= '9') {
        value = value * 10u + static_cast<uint32_t>(byte - '0');
        byte = InputGetByte(ctx);
    }
    // The byte that ended the digits is the first of the rest of the line.
    if (byte == kCR)
        FinishCR(ctx);
    else if (byte != kLF && byte != INPUT_EOF)
        ConsumeToLineEnd(ctx);
    return value;
}

int MatchPrefixNoCase(const char *keyword, const char *text) {
    if (keyword[0] == '\0') return 1;
    for (uint32_t i = 0;; ++i) {
        if (text[i] == '\0') return 1;
        if (FoldCase(static_cast<uint8_t>(keyword[i])) !=
            FoldCase(static_cast<uint8_t>(text[i])))
            return 0;
        if (keyword[i + 1] == '\0') return 1;
    }
}
