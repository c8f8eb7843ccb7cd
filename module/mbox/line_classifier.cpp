// Line kinds, separator validation and the body scan.
#include "module/input/line_readers.h"
#include "module/mbox/envelope_shape.h"
#include "module/mbox/line_kinds.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint16_t kCR = '\r';
constexpr uint16_t kLF = '\n';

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

}  // namespace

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
