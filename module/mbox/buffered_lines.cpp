// The scans over the lines that lie whole in the input buffer, 64 bytes at
// a time: the body scan's and the header walk's. None calls the host: a
// scan consumes only buffered bytes, exactly those the line-at-a-time code
// would consume, and leaves to that code every line whose window, end or
// CR's look-ahead lies beyond them, so every refill, tell and seek falls
// where it always has.
#include "module/mbox/line_kinds.h"

namespace {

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

// The header walk's view of the line at p: MBOX_LINE_BLANK, a keyword's
// kind, MBOX_LINE_OTHER, or kWindowBeyond when the window the line is
// named by reaches past the buffered bytes. The walk passes over
// MBOX_LINE_OTHER lines only.
constexpr uint16_t kWindowBeyond = 1;  // no line kind's value
static_assert(kWindowBeyond != MBOX_LINE_OTHER && kWindowBeyond != MBOX_LINE_BLANK &&
                  kWindowBeyond < MBOX_LINE_SUBJECT,
              "kWindowBeyond is told apart from every kind");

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

// The body scan's loop over the lines that lie whole in the buffer: the
// whole blocks of 64 bytes, and line by line where the blocks stop (a
// keyword line after an empty line, or the tail of the buffer), back to
// the blocks after each such line. Only the first line after an empty one
// needs its kind: a keyword line keeps the candidate, any other line ends
// it. The candidate changes only with a line consumed.
void PassBufferedBodyLines(InputContext *ctx, bool *candidate) {
    uint32_t count;
    const uint8_t *start = InputBufferedBytes(ctx, &count);
    const uint8_t *end = start + count;
    const uint8_t *p = start;
    bool fresh = *candidate;
    while (p != end) {
        const uint8_t *to = PassBodyBlocks(p, end, &fresh);
        if (to != p) {
            p = to;
            continue;
        }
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
