// Line kinds, separator validation and the body scan.
#include "module/input/buffer_scan.h"
#include "module/input/line_readers.h"
#include "module/mbox/envelope_shape.h"
#include "module/mbox/mbox_parser.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint16_t kCR = '\r';
constexpr uint16_t kLF = '\n';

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

// After a CR: a following LF belongs to the line end, any other byte is
// pushed back. Answers false when the input ended right after the CR.
bool FinishCR(InputContext *ctx) {
    uint16_t byte = InputGetByte(ctx);
    if (byte == INPUT_EOF) return false;
    if (byte != kLF) InputUngetByte(ctx);
    return true;
}

// Consumes the rest of a line: MBOX_LINE_OTHER at its end, MBOX_LINE_EOF
// when the input ends first (for this, also right after a CR).
uint16_t ConsumeRestOfLine(InputContext *ctx) {
    uint16_t byte = ScanToLineEnd(ctx);
    if (byte == INPUT_EOF) return MBOX_LINE_EOF;
    if (byte == kLF) return MBOX_LINE_OTHER;
    return FinishCR(ctx) ? MBOX_LINE_OTHER : MBOX_LINE_EOF;
}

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

inline bool IsLineEndByte(uint8_t byte) { return byte == kLF || byte == kCR; }

// Where the line after the one whose line end is at q starts, when that is
// known from the buffered bytes before end: after an LF; after a CR, once
// the byte that follows it says whether it is the CR LF's. Null for a CR
// that is the last buffered byte: its look-ahead would refill.
inline const uint8_t *NextLineStart(const uint8_t *q, const uint8_t *end) {
    if (*q == kLF) return q + 1;
    if (end - q < 2) return nullptr;
    return q[1] == kLF ? q + 2 : q + 1;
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

// The classification a byte at a time, for a window that reaches past the
// buffered bytes: the gets refill and may meet the end of input.
uint16_t ClassifyByBytes(InputContext *ctx) {
    uint32_t lineStart = InputTell(ctx);
    uint8_t window[kWindowBytes];
    uint32_t length = 0;
    while (length < kWindowBytes) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kCR || byte == kLF) {
            if (length == 0) return MBOX_LINE_BLANK;
            InputUngetByte(ctx);
            break;
        }
        window[length++] = static_cast<uint8_t>(byte);
    }
    uint16_t kind = KeywordKind(window, length);
    if (kind != MBOX_LINE_OTHER) {
        InputSeekTo(ctx, lineStart);
        return kind;
    }
    return ConsumeRestOfLine(ctx);
}

// The candidate at lineStart is a real separator: back to its first byte.
uint16_t AcceptSeparator(InputContext *ctx, uint32_t lineStart) {
    InputSeekTo(ctx, lineStart);
    return MBOX_LINE_SEPARATOR;
}

// The candidate's line has ended at a line end (its CR's look-ahead
// still to take): rejected by the at-sign, hyphen and colon test, it is a
// separator all the same when the rest of it has the envelope's shape.
uint16_t DecideByShape(InputContext *ctx, uint16_t lineEnd, const EnvelopeShape *shape,
                       uint32_t lineStart) {
    if (lineEnd == kCR) FinishCR(ctx);
    return EnvelopeShapeMatches(shape) ? AcceptSeparator(ctx, lineStart) : MBOX_LINE_OTHER;
}

// Reads the rest of a rejected candidate through its line end, feeding it
// to the shape. A line that meets the end of input stays rejected.
uint16_t RejectUnlessShaped(InputContext *ctx, EnvelopeShape *shape, uint32_t lineStart) {
    uint16_t byte = ScanToLineEnd(
        ctx, [&](const uint8_t *bytes, uint32_t n) { FeedEnvelopeShape(shape, bytes, n); });
    if (byte == INPUT_EOF) return MBOX_LINE_EOF;
    return DecideByShape(ctx, byte, shape, lineStart);
}

// Looks for the colon of the envelope's time in the rest of a candidate;
// without one, the shape decides.
uint16_t FindColon(InputContext *ctx, EnvelopeShape *shape, uint32_t lineStart) {
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == ':') return AcceptSeparator(ctx, lineStart);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF || byte == kCR) return DecideByShape(ctx, byte, shape, lineStart);
        uint8_t fed = static_cast<uint8_t>(byte);
        FeedEnvelopeShape(shape, &fed, 1);
    }
}

// What a Content-Length skip found where it landed.
constexpr uint16_t kLengthIsWrong = MBOX_LINE_OTHER;

// Whether the bytes from the current position begin "From " in any letter
// case; `first` is the first of them, already got.
bool BeginsFromSpace(InputContext *ctx, uint16_t first) {
    static constexpr char kFromSpace[] = "from ";
    if (first == INPUT_EOF || FoldCase(static_cast<uint8_t>(first)) != 'f') return false;
    for (int i = 1; i < 5; ++i) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF || FoldCase(static_cast<uint8_t>(byte)) != kFromSpace[i])
            return false;
    }
    return true;
}

// From the byte at the target, already got: passes over at most two line
// ends (LF, CR LF, lone CR) and answers what follows them: a line that
// begins "From " (MBOX_LINE_SEPARATOR, the input back at its first byte),
// the end of input (MBOX_LINE_EOF), or anything else (kLengthIsWrong).
uint16_t WhatFollowsTwoLineEnds(InputContext *ctx, uint16_t byte) {
    for (int ends = 0; byte == kCR || byte == kLF; ++ends) {
        if (ends == 2) return kLengthIsWrong;  // a third line end: no message starts here
        uint16_t ended = byte;
        byte = InputGetByte(ctx);
        if (ended == kCR && byte == kLF) byte = InputGetByte(ctx);
    }
    if (byte == INPUT_EOF) return MBOX_LINE_EOF;
    uint32_t lineStart = InputTell(ctx) - 1;
    if (!BeginsFromSpace(ctx, byte)) return kLengthIsWrong;
    InputSeekTo(ctx, lineStart);
    return MBOX_LINE_SEPARATOR;
}

// A Content-Length is trusted only where it lands on the next message or
// on the end: at a line start or on a line end from which, after at most
// two line ends, a line begins "From " (MBOX_LINE_SEPARATOR, the input at
// that line, which the length vouches for without validation) or the input
// ends (MBOX_LINE_EOF, the input at its end: the target is the end itself,
// or a CR LF mailbox's last length left out the final line end). Anywhere
// else, inside a line, on a text line, past the end of input or past the
// last position, the length is wrong: the input goes back to the body's
// start and kLengthIsWrong says the body is to be read line by line. The
// look-ahead is at most a dozen bytes from the byte before the target: one
// seek and one refill when the target lies beyond the buffer, none when
// the buffer holds the bytes.
uint16_t SkipByContentLength(InputContext *ctx, uint32_t bodyStart, uint32_t contentLength) {
    uint64_t target = uint64_t{bodyStart} + contentLength;
    if (target > kInputLimit) return kLengthIsWrong;
    InputSeekTo(ctx, static_cast<uint32_t>(target - 1));
    uint16_t before = InputGetByte(ctx);
    if (before != INPUT_EOF) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        bool atLineStart = before == kCR || before == kLF;
        bool onLineEnd = byte == kCR || byte == kLF;
        if (atLineStart || onLineEnd) {
            uint16_t landed = WhatFollowsTwoLineEnds(ctx, byte);
            if (landed != kLengthIsWrong) return landed;
        }
    }
    InputSeekTo(ctx, bodyStart);
    return kLengthIsWrong;
}

// What the body scan's loop makes of the line at q (a line start) when it
// arrives there with the candidate fresh: the candidate after the line
// in *after, or false when the loop must leave the line to the
// line-at-a-time code (a candidate "From " line, to be validated, or a
// window the buffer does not hold). An empty line makes a candidate; after
// one, a keyword line keeps it and any other line ends it; without one,
// no line makes any.
inline bool CandidateAfter(const uint8_t *q, const uint8_t *end, bool fresh, bool *after) {
    if (IsLineEndByte(*q)) {
        *after = true;
        return true;
    }
    if (!fresh) {
        *after = false;
        return true;
    }
    uint32_t window = BufferedWindow(q, end);
    if (window == 0) return false;
    uint16_t kind = KeywordKind(q, window);
    if (kind == MBOX_LINE_SEPARATOR) return false;
    *after = kind != MBOX_LINE_OTHER;
    return true;
}

// The body scan's loop, 64 bytes at a time, from the line start p with the
// candidate *fresh, over the whole blocks of 64 that fit before end. The
// line starts come from the blocks' line ends: lines start after an LF and
// after a CR that no LF follows (an empty CR LF is one line here where the
// line-at-a-time code reads two empty lines, which makes the same
// candidate and consumes the same bytes). The candidate is there exactly
// at the line after an empty line, for the loop stops at any keyword line
// there, and only such a line can end the loop: one that may begin with a
// keyword is named, and the loop stops at it unless it is MBOX_LINE_OTHER
// (a "From " line to validate, a keyword line, or a window the buffer does
// not hold). Answers the line start where it stopped, its line not
// consumed, with *fresh the candidate there: that line, or the last line
// start found when the blocks ran out.
template <typename Blocks>
inline const uint8_t *PassBodyBlocksWith(const uint8_t *p, const uint8_t *end, bool *fresh) {
    const uint8_t *last = p;
    bool lastFresh = *fresh;
    // The byte before p is taken as an LF, which makes p the line start it
    // is, and, with a candidate at p, as that of an empty line.
    uint64_t lfBefore = 1;
    uint64_t crBefore = 0;
    uint64_t emptyBefore = *fresh ? 1 : 0;  // an empty line at the byte before
    uint64_t emptyCRBefore = 0;             // an empty CR LF at the two before
    for (const uint8_t *block = p; end - block >= 64; block += 64) {
        uint64_t lfs;
        uint64_t crs;
        Blocks::LineEnds(block, &lfs, &crs);
        uint64_t ends = lfs | crs;
        uint64_t starts = (lfs << 1 | lfBefore) | ((crs << 1 | crBefore) & ~lfs);
        uint64_t empty = starts & ends;
        // After an empty line of one byte (an LF, a CR no LF follows), or
        // after an empty CR LF.
        uint64_t afterEmpty =
            starts & ((empty << 1 | emptyBefore) |
                      (((empty & crs) << 2 | emptyCRBefore) & (lfs << 1 | lfBefore)));
        // Bytes that are c, d, e, f or s once 0x20 is set: a few more than
        // the keywords' first letters, which KeywordKind tells apart.
        uint64_t named = afterEmpty & ~ends & Blocks::Folded(block, 'c', 'f', 's');
        for (; named != 0; named &= named - 1) {
            const uint8_t *at = block + __builtin_ctzll(named);
            uint32_t window = BufferedWindow(at, end);
            if (window == 0 || KeywordKind(at, window) != MBOX_LINE_OTHER) {
                *fresh = true;
                return at;
            }
        }
        if (starts != 0) {
            int bit = 63 - __builtin_clzll(starts);
            last = block + bit;
            lastFresh = (afterEmpty >> bit & 1) != 0;
        }
        lfBefore = lfs >> 63;
        crBefore = crs >> 63;
        emptyBefore = empty >> 63;
        emptyCRBefore = (empty & crs) >> 62;
    }
    *fresh = lastFresh;
    return last;
}

#if defined(XMBOX_AVX2_BLOCKS)
__attribute__((target("avx2"), flatten)) const uint8_t *PassBodyBlocksAvx2(const uint8_t *p,
                                                                           const uint8_t *end,
                                                                           bool *fresh) {
    return PassBodyBlocksWith<Avx2Blocks>(p, end, fresh);
}
#endif

const uint8_t *PassBodyBlocks(const uint8_t *p, const uint8_t *end, bool *fresh) {
#if defined(XMBOX_AVX2_BLOCKS)
    if (ScanWithAvx2()) return PassBodyBlocksAvx2(p, end, fresh);
#endif
#if defined(__SSE2__)
    return PassBodyBlocksWith<Sse2Blocks>(p, end, fresh);
#else
    (void)end;
    (void)fresh;
    return p;  // no blocks: line by line
#endif
}

// The body scan's loop over the lines that lie whole in the buffer: the
// whole blocks of 64 bytes first, then line by line. Only the first line
// after an empty one needs its kind: a keyword line keeps the candidate,
// any other line ends it. The candidate changes only with a line consumed.
void PassBufferedBodyLines(InputContext *ctx, bool *candidate) {
    uint32_t count;
    const uint8_t *start = InputBufferedBytes(ctx, &count);
    const uint8_t *end = start + count;
    bool fresh = *candidate;
    const uint8_t *p = start == end ? start : PassBodyBlocks(start, end, &fresh);
    while (p != end) {
        bool after;
        if (!CandidateAfter(p, end, fresh, &after)) break;
        const uint8_t *next = IsLineEndByte(*p) ? p + 1 : LineAfter(p, end);
        if (next == nullptr) break;
        fresh = after;
        p = next;
    }
    *candidate = fresh;
    InputSkipBuffered(ctx, static_cast<uint32_t>(p - start));
}

// The validation a byte at a time, for a line that reaches past the
// buffered bytes: the gets refill where the line crosses the buffer's end.
uint16_t ValidateByBytes(InputContext *ctx) {
    uint32_t lineStart = InputTell(ctx);
    for (int i = 0; i < 5; ++i) InputGetByte(ctx);  // "From ", as classified
    EnvelopeShape shape;
    StartEnvelopeShape(&shape);
    bool atSign = false;
    bool hyphenBeforeAt = false;
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        // A word that runs to the line end has no date after it: rejected
        // by either test.
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF) return MBOX_LINE_OTHER;
        if (byte == kCR) {
            FinishCR(ctx);
            return MBOX_LINE_OTHER;
        }
        uint8_t fed = static_cast<uint8_t>(byte);
        FeedEnvelopeShape(&shape, &fed, 1);
        if (byte == ' ') break;
        if (byte == '@') {
            if (atSign) return RejectUnlessShaped(ctx, &shape, lineStart);
            atSign = true;
        } else if (byte == '-' && !atSign) {
            hyphenBeforeAt = true;
        }
    }
    if (!atSign && !hyphenBeforeAt) return RejectUnlessShaped(ctx, &shape, lineStart);
    return FindColon(ctx, &shape, lineStart);
}

// The first byte c in [p, end), or end.
inline const uint8_t *Find(const uint8_t *p, const uint8_t *end, uint8_t c) {
    const void *found = p == end ? nullptr : std::memchr(p, c, static_cast<size_t>(end - p));
    return found == nullptr ? end : static_cast<const uint8_t *>(found);
}

// "From ", which the classification has seen.
constexpr uint32_t kFromSpaceBytes = 5;

bool HasEnvelopeShape(const uint8_t *rest, uint32_t n) {
    EnvelopeShape shape;
    StartEnvelopeShape(&shape);
    FeedEnvelopeShape(&shape, rest, n);
    return EnvelopeShapeMatches(&shape);
}

// What ValidateByBytes decides for a line that ended at a line end, from
// the bytes after its "From " (n of them, up to the line end): a sender
// word (up to the first space) with one at-sign, or a hyphen before any,
// and a colon after it; failing that, the envelope's shape. A second
// at-sign in the word leaves it to the shape at once. A word that runs to
// the line end is no separator: the byte loop may hand it to the shape,
// which never matches a single word (a tab in it fails the shape too).
// The byte loop feeds the shape these same bytes, in order, wherever it
// stops.
bool IsRealSeparator(const uint8_t *rest, uint32_t n) {
    const uint8_t *end = rest + n;
    const uint8_t *space = Find(rest, end, ' ');
    if (space == end) return false;
    const uint8_t *at = Find(rest, space, '@');
    if (at != space && Find(at + 1, space, '@') != space) return HasEnvelopeShape(rest, n);
    bool hyphenBeforeAt = Find(rest, at, '-') != at;
    if ((at != space || hyphenBeforeAt) && Find(space + 1, end, ':') != end) return true;
    return HasEnvelopeShape(rest, n);
}

// The header walk's view of the line at p: MBOX_LINE_BLANK, a keyword's
// kind, MBOX_LINE_OTHER, or kWindowBeyond when the window the line is
// named by reaches past the buffered bytes. The walk passes over
// MBOX_LINE_OTHER lines only.
constexpr uint16_t kWindowBeyond = 1;

inline uint16_t HeaderKindAt(const uint8_t *p, const uint8_t *end) {
    if (IsLineEndByte(*p)) return MBOX_LINE_BLANK;
    if (!BeginsLikeKeyword(*p)) return MBOX_LINE_OTHER;
    uint32_t window = BufferedWindow(p, end);
    return window == 0 ? kWindowBeyond : KeywordKind(p, window);
}

// The header walk, 64 bytes at a time, from the line start p (where it
// does not stop): over the whole blocks of 64 that fit before end, the
// line starts come from the blocks' line ends, as for the body, and only
// those of empty lines and of lines that may begin with a keyword are
// looked at. Answers the line start where the walk stops, or the last
// line start found when the blocks run out (p when there is none); its
// line is not consumed.
template <typename Blocks>
inline const uint8_t *PassHeaderBlocksWith(const uint8_t *p, const uint8_t *end) {
    const uint8_t *last = p;
    uint64_t lfBefore = 0;  // p's own line start is no bit of the first block
    uint64_t crBefore = 0;
    for (const uint8_t *block = p; end - block >= 64; block += 64) {
        uint64_t lfs;
        uint64_t crs;
        Blocks::LineEnds(block, &lfs, &crs);
        // Bytes that are c, d, e, f or s once 0x20 is set: a few more than
        // the keywords' first letters, which HeaderKindAt tells apart.
        uint64_t letters = Blocks::Folded(block, 'c', 'f', 's');
        uint64_t starts = (lfs << 1 | lfBefore) | ((crs << 1 | crBefore) & ~lfs);
        lfBefore = lfs >> 63;
        crBefore = crs >> 63;
        for (uint64_t due = starts & (lfs | crs | letters); due != 0; due &= due - 1) {
            const uint8_t *at = block + __builtin_ctzll(due);
            if (HeaderKindAt(at, end) != MBOX_LINE_OTHER) return at;
        }
        if (starts != 0) last = block + 63 - __builtin_clzll(starts);
    }
    return last;
}

#if defined(XMBOX_AVX2_BLOCKS)
__attribute__((target("avx2"), flatten)) const uint8_t *PassHeaderBlocksAvx2(
    const uint8_t *p, const uint8_t *end) {
    return PassHeaderBlocksWith<Avx2Blocks>(p, end);
}
#endif

const uint8_t *PassHeaderBlocks(const uint8_t *p, const uint8_t *end) {
#if defined(XMBOX_AVX2_BLOCKS)
    if (ScanWithAvx2()) return PassHeaderBlocksAvx2(p, end);
#endif
#if defined(__SSE2__)
    return PassHeaderBlocksWith<Sse2Blocks>(p, end);
#else
    (void)end;
    return p;  // no blocks: line by line
#endif
}

}  // namespace

// Lines that lie whole in the buffer are passed over in one scan of the
// buffered bytes, each consumed as ClassifyMBOXLine would consume it:
// through its line end, a CR's LF included. None of them calls the host,
// so nothing the host sees moves. The line the walk stops at is named as
// ClassifyMBOXLine names it when its window lies in the buffer (an empty
// line's byte consumed, a keyword line left at its start); a line whose
// window, end or look-ahead lies beyond the buffer is left to
// ClassifyMBOXLine itself, which refills where it always has.
uint16_t ClassifyHeaderLine(InputContext *ctx) {
    for (;;) {
        uint32_t count;
        const uint8_t *start = InputBufferedBytes(ctx, &count);
        const uint8_t *end = start + count;
        const uint8_t *p = start;
        uint16_t kind = kWindowBeyond;  // of the line at p; nothing buffered: to be read
        if (p != end && (kind = HeaderKindAt(p, end)) == MBOX_LINE_OTHER) {
            p = PassHeaderBlocks(p, end);
            while ((kind = HeaderKindAt(p, end)) == MBOX_LINE_OTHER) {
                const uint8_t *next = LineAfter(p, end);
                if (next == nullptr) break;
                p = next;
                if (p == end) {
                    kind = kWindowBeyond;
                    break;
                }
            }
        }
        InputSkipBuffered(ctx, static_cast<uint32_t>(p - start));
        if (kind == MBOX_LINE_BLANK) {
            InputSkipBuffered(ctx, 1);
            return kind;
        }
        if (kind != MBOX_LINE_OTHER && kind != kWindowBeyond) return kind;
        kind = ClassifyMBOXLine(ctx);
        if (kind != MBOX_LINE_OTHER) return kind;
    }
}

uint16_t ClassifyMBOXLine(InputContext *ctx) {
    // When the buffer holds the whole window, or a line end within it, the
    // byte loop would read the window without calling the host, and its
    // rewind to the line start would stay in the buffer: the window is
    // looked at where it lies, and a keyword line is simply not consumed.
    uint32_t buffered;
    const uint8_t *line = InputBufferedBytes(ctx, &buffered);
    uint32_t limit = buffered < kWindowBytes ? buffered : kWindowBytes;
    // One byte more than the window, so that the search is one 16-byte step.
    uint32_t scan = buffered < kWindowBytes + 1 ? buffered : kWindowBytes + 1;
    uint32_t end = static_cast<uint32_t>(FindLineEnd(line, line + scan) - line);
    uint32_t length = end < limit ? end : limit;
    if (length == limit && limit < kWindowBytes) return ClassifyByBytes(ctx);
    if (length == 0) {
        InputSkipBuffered(ctx, 1);
        return MBOX_LINE_BLANK;
    }
    uint16_t kind = KeywordKind(line, length);
    if (kind != MBOX_LINE_OTHER) return kind;
    InputSkipBuffered(ctx, length);
    return ConsumeRestOfLine(ctx);
}

uint16_t ValidateMBOXSeparator(InputContext *ctx) {
    // When the buffer holds the whole line and its CR's look-ahead, the
    // byte loop would read it without calling the host, and the rewind to
    // the line's start would stay in the buffer: the line is judged where
    // it lies, and a real separator is simply not consumed.
    uint32_t count;
    const uint8_t *line = InputBufferedBytes(ctx, &count);
    const uint8_t *end = line + count;
    const uint8_t *lineEnd = FindLineEnd(line, end);
    const uint8_t *next = lineEnd == end ? nullptr : NextLineStart(lineEnd, end);
    if (next == nullptr || static_cast<uint32_t>(lineEnd - line) < kFromSpaceBytes)
        return ValidateByBytes(ctx);
    const uint8_t *rest = line + kFromSpaceBytes;
    if (IsRealSeparator(rest, static_cast<uint32_t>(lineEnd - rest)))
        return MBOX_LINE_SEPARATOR;
    InputSkipBuffered(ctx, static_cast<uint32_t>(next - line));
    return MBOX_LINE_OTHER;
}

uint16_t ScanMBOXBody(InputContext *ctx, uint32_t contentLength) {
    if (contentLength != 0) {
        uint16_t landed = SkipByContentLength(ctx, InputTell(ctx), contentLength);
        if (landed != kLengthIsWrong) return landed;
    }
    // Set at the start of the body and after an empty line: only then is a
    // "From " line a separator candidate worth validating.
    bool candidate = true;
    for (;;) {
        PassBufferedBodyLines(ctx, &candidate);
        uint16_t kind = ClassifyMBOXLine(ctx);
        switch (kind) {
        case MBOX_LINE_SEPARATOR:
            if (!candidate) {
                SkipLine(ctx);  // body text however it looks
                break;
            }
            candidate = false;
            kind = ValidateMBOXSeparator(ctx);
            if (kind != MBOX_LINE_OTHER) return kind;
            break;
        case MBOX_LINE_SUBJECT:
        case MBOX_LINE_CONTENT_LENGTH:
        case MBOX_LINE_FROM:
        case MBOX_LINE_DATE: SkipLine(ctx); break;
        case MBOX_LINE_BLANK: candidate = true; break;
        case MBOX_LINE_OTHER: candidate = false; break;
        default: return MBOX_LINE_EOF;
        }
    }
}
