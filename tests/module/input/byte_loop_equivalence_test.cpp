// The line readers, the line classification, the separator validation, the
// body scan and the header walk look at the bytes already in the input
// buffer all at once, a line or 64 bytes at a time. These tests hold them
// to the byte loop they stand in for: run side by side with a
// byte-at-a-time reference, over the same input and the same host
// behaviour, every operation must answer the same, store the same bytes,
// leave the input context in the same state, and make the same host calls
// in the same order.
#include "module/input/buffer_scan.h"
#include "module/input/line_readers.h"
#include "module/mbox/envelope_shape.h"
#include "module/mbox/mbox_parser.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using xmbox_test::ScopedGlobalOption;
using xmbox_test::ScriptedInput;

constexpr uint16_t kCR = '\r';
constexpr uint16_t kLF = '\n';

// ---------------------------------------------------------------------------
// The byte loops, one InputGetByte at a time.

namespace byte_loop {

uint16_t FinishCR(InputContext *ctx) {
    uint16_t byte = InputGetByte(ctx);
    if (byte != kLF && byte != INPUT_EOF) InputUngetByte(ctx);
    return byte;
}

uint16_t ConsumeToLineEnd(InputContext *ctx) {
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == kLF || byte == INPUT_EOF) return byte;
        if (byte == kCR) {
            FinishCR(ctx);
            return kCR;
        }
    }
}

uint16_t SkipLine(InputContext *ctx) {
    return ConsumeToLineEnd(ctx) == INPUT_EOF ? LINE_END_OF_INPUT : LINE_READ;
}

void StoreByte(uint8_t *buffer, uint32_t capacity, uint32_t *count, uint16_t byte) {
    if (*count < capacity) buffer[*count] = static_cast<uint8_t>(byte);
    ++*count;
}

uint16_t ReadLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity, uint32_t *count) {
    uint32_t lineStart = InputTell(ctx);
    uint16_t result = LINE_READ;
    *count = 0;
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF) return LINE_END_OF_INPUT;
        StoreByte(buffer, capacity, count, byte);
        if (byte == kLF) break;
        if (byte == kCR) {
            uint16_t after = InputGetByte(ctx);
            if (after == kLF)
                StoreByte(buffer, capacity, count, after);
            else if (after == INPUT_EOF)
                result = LINE_END_OF_INPUT;
            else
                InputUngetByte(ctx);
            break;
        }
    }
    if (*count < capacity) {
        buffer[*count] = 0;
        return result;
    }
    ++*count;
    InputSeekTo(ctx, lineStart);
    return LINE_TOO_LONG;
}

uint16_t ReadHeaderLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity,
                        uint32_t *count) {
    uint32_t lineStart = InputTell(ctx);
    uint16_t result = LINE_READ;
    *count = 0;
    // A fold reads as one space before the continuation's first byte.
    bool foldPending = false;
    auto store = [&](uint16_t byte) {
        if (*count < capacity)
            buffer[*count] = static_cast<uint8_t>(byte);
        else
            result = LINE_TOO_LONG;
        ++*count;
    };
    for (;;) {
        uint16_t byte;
        while ((byte = InputGetByte(ctx)) != INPUT_EOF && byte != kLF && byte != kCR) {
            if (foldPending) store(' ');
            foldPending = false;
            store(byte);
        }
        if (byte == INPUT_EOF) result = LINE_END_OF_INPUT;
        if (byte == kCR) FinishCR(ctx);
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

uint32_t ReadDecimal(InputContext *ctx) {
    uint16_t byte = InputGetByte(ctx);
    while (byte == ' ') byte = InputGetByte(ctx);
    uint32_t value = 0;
    while (byte >= '0' && byte <= '9') {
        value = value * 10u + static_cast<uint32_t>(byte - '0');
        byte = InputGetByte(ctx);
    }
    if (byte == kCR)
        FinishCR(ctx);
    else if (byte != kLF && byte != INPUT_EOF)
        ConsumeToLineEnd(ctx);
    return value;
}

uint8_t FoldCase(uint8_t byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + 0x20) : byte;
}

uint16_t ClassifyMBOXLine(InputContext *ctx) {
    struct Keyword {
        const char *text;
        uint16_t kind;
    };
    static const Keyword kKeywords[] = {
        {"subject:", MBOX_LINE_SUBJECT},
        {"from ", MBOX_LINE_SEPARATOR},
        {"content-length:", MBOX_LINE_CONTENT_LENGTH},
        {"from:", MBOX_LINE_FROM},
        {"date:", MBOX_LINE_DATE},
    };
    uint32_t lineStart = InputTell(ctx);
    uint8_t window[15];
    uint32_t length = 0;
    while (length < 15) {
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
        std::string text = keyword.text;
        if (length < text.size()) continue;
        bool match = true;
        for (size_t i = 0; i < text.size() && match; ++i)
            match = FoldCase(window[i]) == static_cast<uint8_t>(text[i]);
        if (match) {
            InputSeekTo(ctx, lineStart);
            return keyword.kind;
        }
    }
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF) return MBOX_LINE_OTHER;
        if (byte == kCR) {
            byte = InputGetByte(ctx);
            if (byte == INPUT_EOF) return MBOX_LINE_EOF;
            if (byte != kLF) InputUngetByte(ctx);
            return MBOX_LINE_OTHER;
        }
    }
}

// The separator validation: the at-sign, hyphen and colon test, then the
// envelope's shape, over the line's bytes one at a time.
uint16_t AcceptSeparator(InputContext *ctx, uint32_t lineStart) {
    InputSeekTo(ctx, lineStart);
    return MBOX_LINE_SEPARATOR;
}

uint16_t ShapeDecides(InputContext *ctx, uint16_t lineEnd, const EnvelopeShape *shape,
                      uint32_t lineStart) {
    if (lineEnd == kCR) FinishCR(ctx);
    return EnvelopeShapeMatches(shape) ? AcceptSeparator(ctx, lineStart) : MBOX_LINE_OTHER;
}

// Feeds the rest of the line to the shape; stopAtColon: a colon accepts.
uint16_t ReadRest(InputContext *ctx, EnvelopeShape *shape, uint32_t lineStart,
                  bool stopAtColon) {
    for (;;) {
        uint16_t byte = InputGetByte(ctx);
        if (byte == ':' && stopAtColon) return AcceptSeparator(ctx, lineStart);
        if (byte == INPUT_EOF) return MBOX_LINE_EOF;
        if (byte == kLF || byte == kCR) return ShapeDecides(ctx, byte, shape, lineStart);
        uint8_t fed = static_cast<uint8_t>(byte);
        FeedEnvelopeShape(shape, &fed, 1);
    }
}

uint16_t ValidateMBOXSeparator(InputContext *ctx) {
    uint32_t lineStart = InputTell(ctx);
    for (int i = 0; i < 5; ++i) InputGetByte(ctx);
    EnvelopeShape shape;
    StartEnvelopeShape(&shape);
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
        uint8_t fed = static_cast<uint8_t>(byte);
        FeedEnvelopeShape(&shape, &fed, 1);
        if (byte == ' ') break;
        if (byte == '@') {
            if (atSign) return ReadRest(ctx, &shape, lineStart, false);
            atSign = true;
        } else if (byte == '-' && !atSign) {
            hyphenBeforeAt = true;
        }
    }
    return ReadRest(ctx, &shape, lineStart, atSign || hyphenBeforeAt);
}

// The body scan without a Content-Length, a line at a time.
uint16_t ScanMBOXBody(InputContext *ctx) {
    bool candidate = true;
    for (;;) {
        uint16_t kind = byte_loop::ClassifyMBOXLine(ctx);
        switch (kind) {
        case MBOX_LINE_SEPARATOR:
            if (!candidate) {
                byte_loop::SkipLine(ctx);
                break;
            }
            candidate = false;
            kind = byte_loop::ValidateMBOXSeparator(ctx);
            if (kind != MBOX_LINE_OTHER) return kind;
            break;
        case MBOX_LINE_SUBJECT:
        case MBOX_LINE_CONTENT_LENGTH:
        case MBOX_LINE_FROM:
        case MBOX_LINE_DATE: byte_loop::SkipLine(ctx); break;
        case MBOX_LINE_BLANK: candidate = true; break;
        case MBOX_LINE_OTHER: candidate = false; break;
        default: return MBOX_LINE_EOF;
        }
    }
}

// The header walk's next line that is not MBOX_LINE_OTHER.
uint16_t HeaderLineKind(InputContext *ctx) {
    uint16_t kind;
    do kind = byte_loop::ClassifyMBOXLine(ctx);
    while (kind == MBOX_LINE_OTHER);
    return kind;
}

}  // namespace byte_loop

uint16_t ScanBodyWithoutLength(InputContext *ctx) { return ScanMBOXBody(ctx, 0); }

// ---------------------------------------------------------------------------
// Running the two side by side.

// The module's operations, or the byte loops.
struct Operations {
    uint16_t (*skipLine)(InputContext *);
    uint16_t (*readLine)(InputContext *, uint8_t *, uint32_t, uint32_t *);
    uint16_t (*readHeaderLine)(InputContext *, uint8_t *, uint32_t, uint32_t *);
    uint32_t (*readDecimal)(InputContext *);
    uint16_t (*classify)(InputContext *);
    uint16_t (*validate)(InputContext *);
    uint16_t (*scanBody)(InputContext *);
    uint16_t (*headerLineKind)(InputContext *);
};

const Operations kModule = {SkipLine,
                            ReadLine,
                            ReadHeaderLine,
                            ReadDecimal,
                            ClassifyMBOXLine,
                            ValidateMBOXSeparator,
                            ScanBodyWithoutLength,
                            ClassifyHeaderLine};
const Operations kByteLoop = {byte_loop::SkipLine,         byte_loop::ReadLine,
                              byte_loop::ReadHeaderLine,   byte_loop::ReadDecimal,
                              byte_loop::ClassifyMBOXLine, byte_loop::ValidateMBOXSeparator,
                              byte_loop::ScanMBOXBody,     byte_loop::HeaderLineKind};

// How the host delivers the input: reads of at most these many bytes in
// turn (0: the whole buffer), and whether the 64-bit pair is offered.
struct HostShape {
    std::vector<uint32_t> reads;
    bool offer64;
};

// One side: an input context over its own scripted input.
class Side {
  public:
    Side(const std::string &bytes, const HostShape &shape) : input_(bytes) {
        input_.ShortReads(shape.reads);
        input_.Offer64(shape.offer64);
        ScopedGlobalOption smallest(OPTION_INPUT_BUFFER_KB, 1u);
        ctx_ = AllocateInputContext(input_.io());
    }
    ~Side() {
        if (ctx_ != nullptr) FreeInputContext(ctx_);
    }
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;

    InputContext *ctx() { return ctx_; }
    ScriptedInput &input() { return input_; }

  private:
    ScriptedInput input_;
    InputContext *ctx_ = nullptr;
};

// What one operation left: its answer, the bytes it stored, and the whole
// context, as text, so that a difference reads plainly.
std::string Outcome(InputContext *ctx, const std::string &answer) {
    std::string text = answer;
    text += " remaining=" + std::to_string(ctx->remaining);
    text += " filled=" + std::to_string(ctx->filled);
    text += " bufferStart=" + std::to_string(ctx->bufferStart);
    if (ctx->filled != 0) text += " next=+" + std::to_string(ctx->next - ctx->buffer);
    text += " tell=" + std::to_string(InputTell(ctx));
    return text;
}

std::string Stored(const std::vector<uint8_t> &buffer, uint32_t count, uint32_t capacity) {
    uint32_t n = count < capacity ? count : capacity;
    return " stored=" + std::string(buffer.begin(), buffer.begin() + n);
}

enum class Walk {
    kSkipLines,        // SkipLine to the end
    kReadLines,        // ReadLine, growing the buffer when told to
    kReadHeaderLines,  // ReadHeaderLine, growing the buffer when told to
    kReadDecimals,     // ReadDecimal to the end
    kClassify,         // ClassifyMBOXLine; keyword lines skipped
    kMixed,            // any of them in a fixed pseudo-random order
    kScanBody,         // ScanMBOXBody from separator to separator
    kHeaderLines,      // the header walk; "From " lines validated
};

const char *WalkName(Walk walk) {
    switch (walk) {
    case Walk::kSkipLines: return "SkipLine";
    case Walk::kReadLines: return "ReadLine";
    case Walk::kReadHeaderLines: return "ReadHeaderLine";
    case Walk::kReadDecimals: return "ReadDecimal";
    case Walk::kClassify: return "ClassifyMBOXLine";
    case Walk::kMixed: return "mixed";
    case Walk::kScanBody: return "ScanMBOXBody";
    case Walk::kHeaderLines: return "header lines";
    }
    return "?";
}

// Walks an input with one set of operations and answers the outcome of
// every step. The capacity is where line buffers start.
std::vector<std::string> RunWalk(const Operations &ops, Side &side, Walk walk,
                                 uint32_t capacity, uint64_t size) {
    std::vector<std::string> steps;
    InputContext *ctx = side.ctx();
    std::vector<uint8_t> buffer(capacity + 1);
    uint32_t random = 12345;
    // Every walk reaches the end of input well within this many steps.
    uint64_t limit = 3 * size + 10;
    for (uint64_t step = 0; step < limit; ++step) {
        Walk now = walk;
        if (walk == Walk::kMixed) {
            random = random * 1103515245u + 12345u;
            now = static_cast<Walk>((random >> 16) % 5);
        }
        uint32_t before = InputTell(ctx);
        bool atEnd = false;
        switch (now) {
        case Walk::kSkipLines: {
            uint16_t result = ops.skipLine(ctx);
            steps.push_back(Outcome(ctx, "skip " + std::to_string(result)));
            atEnd = result == LINE_END_OF_INPUT;
            break;
        }
        case Walk::kReadLines:
        case Walk::kReadHeaderLines: {
            auto read = now == Walk::kReadLines ? ops.readLine : ops.readHeaderLine;
            uint32_t count = 0;
            uint16_t result = read(ctx, buffer.data(), capacity, &count);
            steps.push_back(Outcome(
                ctx, std::string(WalkName(now)) + " " + std::to_string(result) +
                         " count=" + std::to_string(count) + Stored(buffer, count, capacity)));
            if (result == LINE_TOO_LONG) {
                // As the read driver does: grow to the count, read again.
                std::vector<uint8_t> grown(count + 1);
                uint32_t again = 0;
                result = read(ctx, grown.data(), count, &again);
                steps.push_back(Outcome(ctx, "again " + std::to_string(result) +
                                                 " count=" + std::to_string(again) +
                                                 Stored(grown, again, count)));
            }
            atEnd = result == LINE_END_OF_INPUT;
            break;
        }
        case Walk::kReadDecimals: {
            uint32_t value = ops.readDecimal(ctx);
            steps.push_back(Outcome(ctx, "decimal " + std::to_string(value)));
            break;
        }
        case Walk::kClassify:
        case Walk::kMixed: {
            uint16_t kind = ops.classify(ctx);
            steps.push_back(Outcome(ctx, "kind " + std::to_string(kind)));
            atEnd = kind == MBOX_LINE_EOF;
            if (kind >= MBOX_LINE_SUBJECT && kind <= MBOX_LINE_DATE) {
                uint16_t result = ops.skipLine(ctx);
                steps.push_back(Outcome(ctx, "skip " + std::to_string(result)));
                atEnd = result == LINE_END_OF_INPUT;
            }
            break;
        }
        case Walk::kScanBody: {
            uint16_t kind = ops.scanBody(ctx);
            steps.push_back(Outcome(ctx, "body " + std::to_string(kind)));
            atEnd = kind == MBOX_LINE_EOF;
            if (kind == MBOX_LINE_SEPARATOR) {
                uint16_t result = ops.skipLine(ctx);  // the separator line
                steps.push_back(Outcome(ctx, "skip " + std::to_string(result)));
                atEnd = result == LINE_END_OF_INPUT;
            }
            break;
        }
        case Walk::kHeaderLines: {
            uint16_t kind = ops.headerLineKind(ctx);
            steps.push_back(Outcome(ctx, "header kind " + std::to_string(kind)));
            atEnd = kind == MBOX_LINE_EOF;
            if (kind == MBOX_LINE_SEPARATOR) {
                kind = ops.validate(ctx);
                steps.push_back(Outcome(ctx, "validated " + std::to_string(kind)));
                atEnd = kind == MBOX_LINE_EOF;
            }
            if (kind >= MBOX_LINE_SUBJECT && kind <= MBOX_LINE_DATE) {
                uint16_t result = ops.skipLine(ctx);
                steps.push_back(Outcome(ctx, "skip " + std::to_string(result)));
                atEnd = result == LINE_END_OF_INPUT;
            }
            break;
        }
        }
        // A walk of decimals or a mixed one ends once the input stands at
        // its end; the others once an operation says so.
        if (walk == Walk::kMixed || now == Walk::kReadDecimals)
            atEnd = InputTell(ctx) == before && InputTell(ctx) >= size;
        if (atEnd) break;
    }
    return steps;
}

struct Case {
    const char *name;
    std::string bytes;
};

// Bytes that stress the scan: line ends of every kind wherever a buffer
// may end, folds, keywords, zero bytes and 0xFF, lines longer than the
// buffer and lines that end with the input.
std::string PseudoRandomText(uint32_t seed, size_t size) {
    static const char kPieces[][16] = {
        "\n",  "\r\n",  "\r",        " ",     "\t",    "a",
        "xyz", "From ", "Subject: ", "Date:", "from:", "Content-Length:",
        " 42", "\r\r",  "\n\n",      "@",     "-",
    };
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        uint32_t pick = (seed >> 16) % (sizeof kPieces / sizeof kPieces[0] + 2);
        if (pick < sizeof kPieces / sizeof kPieces[0])
            text += kPieces[pick];
        else if (pick == sizeof kPieces / sizeof kPieces[0])
            text += std::string(1, '\0') + "\xff";
        else
            text += std::string((seed >> 8) % 40, 'w');
    }
    return text;
}

// Mailbox-like text: paragraphs of lines long and short (many longer than
// a 64-byte block together), empty lines of every line end, keyword lines
// after them, "From " lines that are and are not separators, with and
// without an empty line before, and line ends of the given kind with
// lone CRs and stray LFs among them.
std::string MailboxLikeText(uint32_t seed, size_t size, const std::string &lineEnd) {
    static const char *const kLines[] = {
        "From a@b Thu Jan  1 01:08:12 2004",
        "From root Thu Jan  1 01:08:12 2004",
        "From jgb at example.com Sat Mar 12 23:59:59 1999 ",
        "From x-y Mon Feb  3 4:05 +0100 2004",
        "From a@b@c Mon Jan  1 10:00:00 2024",
        "From a@b no colon here",
        "From here on, the prose goes",
        "From",
        "from q@r x:y",
        "From a@b\tc:d",
        "From -x y:z",
        "From a@b-c d:e",
        "From @@ x:1",
        "From x@y",
        "From a@b@c",
        "From nobody\tThu Jan  1 01:08:12 2004",
        "Subject: =?utf-8?q?caf=C3=A9?=",
        "Date: Thu, 1 Jan 2004",
        "From: Somebody <s@example.org>",
        "Content-Length: 12",
        "content-length:",
        ">From a@b Thu Jan  1 01:08:12 2004",
        "\tfolded on",
        " ",
    };
    constexpr uint32_t kLineCount = sizeof kLines / sizeof kLines[0];
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        uint32_t pick = (seed >> 16) % (kLineCount + 16);
        if (pick < kLineCount) {
            text += kLines[pick];
        } else if (pick < kLineCount + 9) {  // a text line of words, up to 150 bytes
            size_t length = (seed >> 4) % 151;
            for (size_t i = 0; i < length; ++i) text += (i % 7 == 6) ? ' ' : char('a' + i % 26);
        } else if (pick < kLineCount + 12) {
            // an empty line (the line end below)
        } else if (pick == kLineCount + 12) {
            text += "\r";  // a lone CR inside the text
            continue;
        } else if (pick == kLineCount + 13) {
            text += "\n";  // an LF whatever the line end
            continue;
        } else {
            text += std::string((seed >> 6) % 90, 'p') + "\r\r";
        }
        text += lineEnd;
    }
    return text;
}

// Empty lines at the offsets from a 64-byte block's start where an empty
// line's bytes cross into the next block (a scan's blocks start where it
// took over, here after the separator line before), each followed by a
// separator, or by a keyword line and a separator, which only a candidate
// carried across the blocks' edge finds.
std::string EmptyLinesAtBlockEdges(const std::string &lineEnd) {
    const std::string kSeparator = "From a@b Thu Jan  1 01:08:12 2004";
    const std::string kAfter[] = {kSeparator, "Date: x" + lineEnd + kSeparator};
    std::string text = kSeparator + lineEnd;
    for (const std::string &after : kAfter)
        for (size_t k = 52; k < 66; ++k)
            text += std::string(k, 'w') + lineEnd + lineEnd + after + lineEnd;
    return text;
}

std::vector<Case> Cases() {
    return {
        {"empty", ""},
        {"lf_lines", "abc\nde\n\nfrom: x\nSubject: hi\n"},
        {"crlf_lines", "abc\r\nde\r\n\r\nFrom a@b c 10:00\r\nDate: d\r\n"},
        {"lone_cr", "abc\rd\r\rx\r"},
        {"lf_then_cr", "abc\n\rx\n"},
        {"cr_at_end", "abc\r"},
        {"no_line_end", "abc"},
        {"folded", "Subject: a\r\n b\r\n\t c\r\n   \r\nX: y\n\tz\n"},
        {"decimals", "   123\r\nX\t5\n12abc\n4294967296\n99"},
        {"fifteen", "content-length:\ncontent-length: 7\n0123456789abcde\n0123456789abcd\n"},
        {"long_lines", std::string(2500, 'q') + "\n" + std::string(1023, 'r') + "\r\n" +
                           "Subject: " + std::string(3000, 's') + "\n folded\n"},
        {"random_1", PseudoRandomText(1, 4000)},
        {"random_2", PseudoRandomText(2, 4000)},
        {"random_3", PseudoRandomText(3, 9000)},
        {"mailboxes", MailboxLikeText(4, 3000, "\n") + MailboxLikeText(5, 3000, "\r\n") +
                          MailboxLikeText(6, 2000, "\r") + std::string(200, 'x') + "\n" +
                          std::string(63, 'y') + "\n\n" + std::string(64, 'z') +
                          "\r\n\r\nFrom a@b c 1:2\n" + std::string(127, 'w') +
                          "\r\rFrom a@b c 1:2\r\n"},
        {"empty_lines", EmptyLinesAtBlockEdges("\n") + EmptyLinesAtBlockEdges("\r\n")},
    };
}

struct Shape {
    const char *name;
    HostShape host;
};

std::vector<Shape> Shapes() {
    return {
        {"whole_buffer", {{0}, false}},   {"whole_buffer_64", {{0}, true}},
        {"reads_of_1", {{1}, false}},     {"reads_of_2", {{2}, true}},
        {"reads_of_3", {{3}, false}},     {"reads_of_15", {{15}, false}},
        {"reads_of_16", {{16}, true}},    {"reads_of_17", {{17}, false}},
        {"reads_of_100", {{100}, false}}, {"reads_1_7_3_16", {{1, 7, 3, 16}, true}},
    };
}

class ByteLoopEquivalence : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(ByteLoopEquivalence, SameAnswersStateAndHostCalls) {
    const Case c = Cases()[std::get<0>(GetParam())];
    const Shape shape = Shapes()[std::get<1>(GetParam())];
    for (Walk walk :
         {Walk::kSkipLines, Walk::kReadLines, Walk::kReadHeaderLines, Walk::kReadDecimals,
          Walk::kClassify, Walk::kMixed, Walk::kScanBody, Walk::kHeaderLines}) {
        for (uint32_t capacity : {1u, 5u, 64u, 4096u}) {
            if (capacity != 64u && walk != Walk::kReadLines && walk != Walk::kReadHeaderLines)
                continue;  // only the line readers have a capacity
            SCOPED_TRACE(std::string(WalkName(walk)) + ", capacity " +
                         std::to_string(capacity));
            Side module(c.bytes, shape.host);
            Side reference(c.bytes, shape.host);
            ASSERT_NE(module.ctx(), nullptr);
            ASSERT_NE(reference.ctx(), nullptr);
            std::vector<std::string> got =
                RunWalk(kModule, module, walk, capacity, c.bytes.size());
            std::vector<std::string> want =
                RunWalk(kByteLoop, reference, walk, capacity, c.bytes.size());
            EXPECT_EQ(got, want);
            EXPECT_EQ(module.input().LogLines(), reference.input().LogLines());
            // The walk got to the end, so the comparison covered the input.
            EXPECT_EQ(InputTell(module.ctx()), c.bytes.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InputsAndReads, ByteLoopEquivalence,
                         ::testing::Combine(::testing::Range<size_t>(0, Cases().size()),
                                            ::testing::Range<size_t>(0, Shapes().size())),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &info) {
                             return std::string(Cases()[std::get<0>(info.param)].name) + "_" +
                                    Shapes()[std::get<1>(info.param)].name;
                         });

// The scan's own edges: where it stops, and that it stops at the end of
// what it is given.
TEST(FindLineEnd, StopsAtTheFirstLineEndOrTheEnd) {
    struct Row {
        std::string text;
        size_t want;
    } rows[] = {
        {"", 0},
        {"\n", 0},
        {"\r", 0},
        {"abc", 3},
        {"abc\r\n", 3},
        {std::string(15, 'x') + "\n", 15},
        {std::string(16, 'x') + "\r", 16},
        {std::string(17, 'x') + "\n", 17},
        {std::string(31, 'x') + "\n" + "\r", 31},
        {std::string(40, 'x'), 40},
        {std::string("\0\xff\x0b\x0c\x0e", 5) + "\n", 5},
    };
    for (const Row &row : rows) {
        // A line end right after the text must not be found: it lies
        // beyond what the scan is given.
        std::string padded = row.text + "\n";
        const auto *p = reinterpret_cast<const uint8_t *>(padded.data());
        EXPECT_EQ(static_cast<size_t>(FindLineEnd(p, p + row.text.size()) - p), row.want)
            << "text of " << row.text.size() << " bytes";
    }
}

// The 64-byte masks the block scans work from: each set of lanes against a
// byte-at-a-time reference, over blocks of line ends, letters of both
// cases, the bytes next to them and every byte value.
struct BlockBits {
    uint64_t lf = 0;
    uint64_t cr = 0;
    uint64_t folded = 0;  // from c to f, or s, with 0x20 set
    bool operator==(const BlockBits &other) const {
        return lf == other.lf && cr == other.cr && folded == other.folded;
    }
};

BlockBits ReferenceBits(const uint8_t *p) {
    BlockBits bits;
    for (int i = 0; i < 64; ++i) {
        uint8_t folded = p[i] | 0x20;
        bits.lf |= uint64_t{p[i] == '\n'} << i;
        bits.cr |= uint64_t{p[i] == '\r'} << i;
        bits.folded |= uint64_t{(folded >= 'c' && folded <= 'f') || folded == 's'} << i;
    }
    return bits;
}

template <typename Blocks>
BlockBits BitsOf(const uint8_t *p) {
    BlockBits bits;
    Blocks::LineEnds(p, &bits.lf, &bits.cr);
    bits.folded = Blocks::Folded(p, 'c', 'f', 's');
    return bits;
}

std::vector<std::vector<uint8_t>> Blocks64() {
    std::vector<std::vector<uint8_t>> blocks;
    static const uint8_t kNear[] = {'\n', '\r', 0x09, 0x0b, 0x0c, 0x0e, 'b',  'c',  'f', 'g',
                                    'r',  's',  't',  'B',  'C',  'F',  'G',  'R',  'S', 'T',
                                    0x83, 0x86, 0x93, 0xa3, 0xc3, 0xe6, 0xf3, 0x00, 0xff};
    uint32_t seed = 99;
    for (int n = 0; n < 2000; ++n) {
        std::vector<uint8_t> block(64);
        for (uint8_t &byte : block) {
            seed = seed * 1103515245u + 12345u;
            uint32_t pick = seed >> 16;
            byte = pick % 3 == 0 ? static_cast<uint8_t>(pick >> 8)
                                 : kNear[(pick >> 4) % sizeof kNear];
        }
        blocks.push_back(block);
    }
    for (int value = 0; value < 256; value += 64) {
        std::vector<uint8_t> block(64);
        for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(value + i);
        blocks.push_back(block);
    }
    return blocks;
}

TEST(BlockBits, EveryLaneAgreesWithTheByteLoop) {
    for (const std::vector<uint8_t> &block : Blocks64()) {
        [[maybe_unused]] BlockBits want = ReferenceBits(block.data());
#if defined(__SSE2__)
        EXPECT_TRUE(BitsOf<Sse2Blocks>(block.data()) == want);
#endif
#if defined(XMBOX_AVX2_BLOCKS)
        if (ScanWithAvx2()) {
            EXPECT_TRUE(BitsOf<Avx2Blocks>(block.data()) == want);
        }
#endif
    }
}

}  // namespace
