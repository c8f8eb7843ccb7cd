// Naming a line's kind from its first bytes, and finding a buffered
// line's end: what the line classification (line_classifier.cpp) and the
// scans over the lines that lie whole in the input buffer
// (buffered_lines.cpp) share.
#ifndef XMBOX_MODULE_MBOX_LINE_KINDS_H
#define XMBOX_MODULE_MBOX_LINE_KINDS_H

#include "module/input/buffer_scan.h"
#include "module/mbox/mbox_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The classification never looks past the longest keyword.
constexpr uint32_t kWindowBytes = 15;

struct Keyword {
    const char *text;  // lowercase
    uint32_t length;
    uint16_t kind;
};

// Tested in this order; the first match wins.
constexpr Keyword kKeywords[] = {
    {"subject:", 8, MBOX_LINE_SUBJECT},
    {"from ", 5, MBOX_LINE_SEPARATOR},
    {"content-length:", 15, MBOX_LINE_CONTENT_LENGTH},
    {"from:", 5, MBOX_LINE_FROM},
    {"date:", 5, MBOX_LINE_DATE},
};

constexpr uint32_t kShortestKeyword = 5;

inline uint8_t FoldCase(uint8_t byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 0x20) : byte;
}

// A keyword as two words, its bytes packed first byte lowest, and the bits
// that fold case: a byte of the line matches a keyword's letter when it
// equals it once 0x20 is set (the letter in either case, and nothing
// else), and any other keyword byte only as itself. This is FoldCase's
// compare, eight bytes at a time.
struct PackedKeyword {
    uint64_t text[2];
    uint64_t fold[2];
};

constexpr PackedKeyword Pack(const Keyword &keyword) {
    PackedKeyword packed{};
    for (uint32_t i = 0; i < keyword.length; ++i) {
        auto byte = static_cast<uint8_t>(keyword.text[i]);
        packed.text[i / 8] |= uint64_t{byte} << (8 * (i % 8));
        if (byte >= 'a' && byte <= 'z') packed.fold[i / 8] |= uint64_t{0x20} << (8 * (i % 8));
    }
    return packed;
}

// The n bytes at p (4 <= n <= 8), packed as the keywords are: two loads
// of four bytes that overlap by 8 - n, each overlapping byte the same in
// both. Reading n bytes as a whole word through memory would stall the
// word's load on the smaller stores that made it.
template <uint32_t N>
inline uint64_t PackBytes(const uint8_t *p) {
    static_assert(N >= 4 && N <= 8, "two four-byte loads cover the bytes");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + N - 4, 4);
    return uint64_t{low} | uint64_t{high} << (8 * (N - 4));
#else
    uint64_t word = 0;
    for (uint32_t i = 0; i < N; ++i) word |= uint64_t{p[i]} << (8 * i);
    return word;
#endif
}

// Whether the window begins with keyword I, in any letter case. Compares
// by length, so a zero byte in the line is just another byte.
template <size_t I>
inline bool WindowBeginsWith(const uint8_t *window, uint32_t length) {
    constexpr Keyword keyword = kKeywords[I];
    constexpr PackedKeyword packed = Pack(keyword);
    if (length < keyword.length) return false;
    constexpr uint32_t head = keyword.length < 8 ? keyword.length : 8;
    if ((PackBytes<head>(window) | packed.fold[0]) != packed.text[0]) return false;
    if constexpr (keyword.length > 8)
        return (PackBytes<keyword.length - 8>(window + 8) | packed.fold[1]) == packed.text[1];
    return true;
}

// The first byte of each keyword, in table order, as the switch of
// KeywordKind tests them.
static_assert(kKeywords[0].text[0] == 's' && kKeywords[1].text[0] == 'f' &&
                  kKeywords[2].text[0] == 'c' && kKeywords[3].text[0] == 'f' &&
                  kKeywords[4].text[0] == 'd' && sizeof kKeywords / sizeof kKeywords[0] == 5,
              "KeywordKind's switch misses a keyword");

constexpr bool KeywordsAreLongEnough() {
    for (const Keyword &keyword : kKeywords)
        if (keyword.length < kShortestKeyword || keyword.length > kWindowBytes) return false;
    return true;
}
static_assert(KeywordsAreLongEnough(), "KeywordKind's length test misses a keyword");

// The kind a window of a line's first bytes names: a keyword's, or
// MBOX_LINE_OTHER. Most lines are told apart by their first byte alone;
// 0x20 set, it is one of a keyword's first letters exactly when the byte
// is that letter in either case.
inline uint16_t KeywordKind(const uint8_t *window, uint32_t length) {
    if (length < kShortestKeyword) return MBOX_LINE_OTHER;
    switch (window[0] | 0x20) {
    case 's': return WindowBeginsWith<0>(window, length) ? kKeywords[0].kind : MBOX_LINE_OTHER;
    case 'f':
        if (WindowBeginsWith<1>(window, length)) return kKeywords[1].kind;
        return WindowBeginsWith<3>(window, length) ? kKeywords[3].kind : MBOX_LINE_OTHER;
    case 'c': return WindowBeginsWith<2>(window, length) ? kKeywords[2].kind : MBOX_LINE_OTHER;
    case 'd': return WindowBeginsWith<4>(window, length) ? kKeywords[4].kind : MBOX_LINE_OTHER;
    default: return MBOX_LINE_OTHER;
    }
}

inline bool IsLineEndByte(uint8_t byte) { return byte == '\n' || byte == '\r'; }

// Where the line after the one whose line end is at q starts, when that is
// known from the buffered bytes before end: after an LF; after a CR, once
// the byte that follows it says whether it is the CR LF's. Null for a CR
// that is the last buffered byte: its look-ahead would refill.
inline const uint8_t *NextLineStart(const uint8_t *q, const uint8_t *end) {
    if (*q == '\n') return q + 1;
    if (end - q < 2) return nullptr;
    return q[1] == '\n' ? q + 2 : q + 1;
}

// Where the line after the one at p starts (p's byte not a line end),
// when the buffered bytes before end hold the line and its CR's
// look-ahead; null otherwise.
inline const uint8_t *LineAfter(const uint8_t *p, const uint8_t *end) {
    const uint8_t *q = FindLineEnd(p + 1, end);
    return q == end ? nullptr : NextLineStart(q, end);
}

// Whether a keyword begins with the byte, in either case: with 0x20 set,
// the byte is one of their first letters exactly when it is that letter.
inline bool BeginsLikeKeyword(uint8_t byte) {
    uint8_t folded = byte | 0x20;
    return folded == 's' || folded == 'f' || folded == 'c' || folded == 'd';
}

// The window ClassifyMBOXLine names the line at p by (p's byte not a line
// end): its bytes up to its first line end, at most kWindowBytes of them.
// 0 when the buffered bytes end first: the classification then reads on,
// byte by byte. With the window in the buffer it never does, and the kind
// is KeywordKind's of the window.
inline uint32_t BufferedWindow(const uint8_t *p, const uint8_t *end) {
    auto buffered = static_cast<uint32_t>(end - p);
#if defined(__SSE2__)
    if (buffered >= 16) {
        uint32_t mask = LineEndMask16(p);
        uint32_t at = mask == 0 ? kWindowBytes : static_cast<uint32_t>(__builtin_ctz(mask));
        return at < kWindowBytes ? at : kWindowBytes;
    }
#endif
    uint32_t limit = buffered < kWindowBytes ? buffered : kWindowBytes;
    auto at = static_cast<uint32_t>(FindLineEnd(p, p + limit) - p);
    return at == limit && limit < kWindowBytes ? 0 : at;
}

// The body scan's loop over the lines from the current position that lie
// whole in the buffer, *candidate the candidate at the current position
// and after them: each consumed as the line-at-a-time loop of ScanMBOXBody
// would consume it, none calling the host. Stops at a "From " line that
// has a candidate (to be validated), a keyword line that has one, and a
// line whose window, end or look-ahead lies beyond the buffer.
void PassBufferedBodyLines(InputContext *ctx, bool *candidate);

#endif
