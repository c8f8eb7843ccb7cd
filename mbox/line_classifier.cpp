// Line kinds, separator validation and the body scan.
#include "input/line_readers.h"
#include "mbox/mbox_parser.h"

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

inline uint8_t FoldCase(uint8_t byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 0x20) : byte;
}

// Compares by length, so a zero byte in the line is just another byte.
bool WindowBeginsWith(const uint8_t *window, uint32_t length, const Keyword &keyword) {
    if (length < keyword.length) return false;
    for (uint32_t i = 0; i < keyword.length; ++i)
        if (FoldCase(window[i]) != static_cast<uint8_t>(keyword.text[i])) return false;
    return true;
}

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
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF) return MBOX_LINE_OTHER;
        if (byte == kCR) return FinishCR(ctx) ? MBOX_LINE_OTHER : MBOX_LINE_EOF;
    }
}

uint16_t SkipRestOfLine(InputContext *ctx) {
    return SkipLine(ctx) == LINE_END_OF_INPUT ? MBOX_LINE_EOF : MBOX_LINE_OTHER;
}

// Looks for the colon of the envelope's time in the rest of a candidate.
uint16_t FindColon(InputContext *ctx, uint32_t lineStart) {
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == ':') {
            InputSeekTo(ctx, lineStart);
            return MBOX_LINE_SEPARATOR;
        }
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF) return MBOX_LINE_OTHER;
        if (byte == kCR) {
            FinishCR(ctx);
            return MBOX_LINE_OTHER;
        }
    }
}

// The position to skip to by a Content-Length. A target beyond the last
// 32-bit position is taken as the end of input rather than wrapping back
// into the mailbox, which would read the same message again forever.
uint32_t SkipTarget(uint32_t from, uint32_t contentLength) {
    return contentLength > UINT32_MAX - from ? UINT32_MAX : from + contentLength;
}

// A skip that met the end of input at once may have gone past it; the
// message then ends at the real end of input, not at the skip's target.
// Bytes up to the target that were in the buffer before the skip, or a
// byte found just before the target, show that the input reaches the
// target: the input ended there (or a read failed there, which counts the
// same). Otherwise the skip passed the end, and the bytes after the body's
// start are read to find it.
void SettleAtEndOfInput(InputContext *ctx, uint32_t bodyStart, uint32_t target,
                        uint64_t bufferedEnd) {
    if (InputTell(ctx) != target || target <= bufferedEnd) return;
    InputSeekTo(ctx, target - 1);
    if (InputGetByte(ctx) != INPUT_EOF) {
        InputSeekTo(ctx, target);
        return;
    }
    InputSeekTo(ctx, bodyStart);
    while (InputGetByte(ctx) != INPUT_EOF) {
    }
}

}  // namespace

uint16_t ClassifyMBOXLine(InputContext *ctx) {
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
    for (const Keyword &keyword : kKeywords) {
        if (WindowBeginsWith(window, length, keyword)) {
            InputSeekTo(ctx, lineStart);
            return keyword.kind;
        }
    }
    return ConsumeRestOfLine(ctx);
}

uint16_t ValidateMBOXSeparator(InputContext *ctx) {
    uint32_t lineStart = InputTell(ctx);
    for (int i = 0; i < 5; ++i) InputGetByte(ctx);  // "From ", as classified
    bool atSign = false;
    bool hyphenBeforeAt = false;
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF) return MBOX_LINE_OTHER;
        if (byte == kCR) {
            FinishCR(ctx);
            return MBOX_LINE_OTHER;
        }
        if (byte == ' ') break;
        if (byte == '@') {
            if (atSign) return SkipRestOfLine(ctx);
            atSign = true;
        } else if (byte == '-' && !atSign) {
            hyphenBeforeAt = true;
        }
    }
    if (!atSign && !hyphenBeforeAt) return SkipRestOfLine(ctx);
    return FindColon(ctx, lineStart);
}

uint16_t ScanMBOXBody(InputContext *ctx, uint32_t contentLength) {
    uint32_t bodyStart = InputTell(ctx);
    uint32_t target = bodyStart;
    const uint64_t bufferedEnd = InputBufferedEnd(ctx);
    if (contentLength != 0) {
        target = SkipTarget(bodyStart, contentLength);
        InputSeekTo(ctx, target);
    }
    // Set at the start of the body and after an empty line: only then is a
    // "From " line a separator candidate worth validating.
    bool candidate = true;
    bool firstLine = true;
    for (;;) {
        uint16_t kind = ClassifyMBOXLine(ctx);
        if (kind == MBOX_LINE_EOF && firstLine && contentLength != 0)
            SettleAtEndOfInput(ctx, bodyStart, target, bufferedEnd);
        firstLine = false;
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
