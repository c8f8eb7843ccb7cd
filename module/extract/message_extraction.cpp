// Copying one message, or a byte range, to a host output object.
#include "module/extract/message_extraction.h"

#include "module/entry/so_routines.h"
#include "module/input/line_readers.h"

#include <cstdint>

namespace {

constexpr uint16_t kQuote = '>';
constexpr uint32_t kProbeBytes = 5;
// Mailbox writers quote exactly these bytes, capital F: ">from" and
// ">FROM" lines were written so by their authors and stay as they are.
constexpr uint8_t kFromSpace[kProbeBytes] = {'F', 'r', 'o', 'm', ' '};

// Where the line's copy begins: one byte on when it is a quoted "From "
// line (one or more '>' and then exactly "From "), so that exactly one
// '>' is removed. Leaves the input at that position.
uint32_t CopyStart(InputContext *ctx, uint32_t lineStart) {
    uint16_t byte = InputGetByte(ctx);
    if (byte != kQuote) {
        InputUngetByte(ctx);
        return lineStart;
    }
    while ((byte = InputGetByte(ctx)) == kQuote) {
    }
    uint16_t probe[kProbeBytes] = {byte};
    uint32_t taken = 1;
    while (taken < kProbeBytes) {
        byte = InputGetByte(ctx);
        if (byte == INPUT_EOF || byte == '\r' || byte == '\n') break;
        probe[taken++] = byte;
    }
    bool quotedFrom = taken == kProbeBytes;
    for (uint32_t i = 0; quotedFrom && i < kProbeBytes; ++i)
        quotedFrom = probe[i] == kFromSpace[i];
    uint32_t start = quotedFrom ? lineStart + 1 : lineStart;
    InputSeekTo(ctx, start);
    return start;
}

// What reading a line into the line buffer gave.
enum class LineRead { kLine, kEndOfInput, kNoMemory };

// Reads the line at readStart into the instance's line buffer, growing it
// to what the line needs. A last line that the end of input cuts off is
// read whole too. The counts are exact, so at most two growths are ever
// needed (a line too long, then cut off by the end of input at its CR); a
// line whose size with its NUL does not fit 32 bits cannot be held, which
// is reported as a buffer that cannot grow.
LineRead ReadWholeLine(InputContext *ctx, uint32_t readStart, FilterInstance *instance) {
    MBOXBuffer &line = instance->line;
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t count = 0;
        uint16_t result = ReadLine(ctx, line.data, line.capacity, &count);
        bool cutOffWithoutRoom = result == LINE_END_OF_INPUT && count >= line.capacity;
        if (result != LINE_TOO_LONG && !cutOffWithoutRoom) {
            line.length = count;
            return result == LINE_READ || count > 0 ? LineRead::kLine : LineRead::kEndOfInput;
        }
        // A line that did not fit is already rewound, with the count of
        // what it needs (the largest 32-bit size when it needs more); one
        // cut off is not, and one cut off at 2^32 - 1 bytes has no room for
        // its count to grow.
        if (cutOffWithoutRoom && count == UINT32_MAX) return LineRead::kNoMemory;
        uint32_t needed = result == LINE_TOO_LONG ? count : count + 1;
        if (AllocateMBOXBuffer(&line, needed, instance) == 0) return LineRead::kNoMemory;
        if (cutOffWithoutRoom) InputSeekTo(ctx, readStart);
    }
    // Only an input that changes under the reader gets here: the line
    // still does not fit the buffer grown to its reported size.
    return LineRead::kNoMemory;
}

// The percentage of the range copied, computed as hosts have always been
// told it: in double precision, truncated, its low 32 bits. The quotient
// and the product each pass through memory as a double: an x87 FPU would
// otherwise keep them in extended precision, where 29 / 100 * 100 comes to
// 29 instead of the 28 that double precision gives.
uint32_t PercentCopied(uint32_t first, uint32_t pos, uint32_t end) {
    double done = static_cast<double>(pos - first);
    double total = static_cast<double>(end - first);
    volatile double quotient = done / total;
    volatile double percent = quotient * 100.0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(percent)));
}

}  // namespace

int32_t CopyMessageLine(InputContext *ctx, uint32_t lineStart, HostIO *output,
                        FilterInstance *instance) {
    uint32_t readStart = CopyStart(ctx, lineStart);
    switch (ReadWholeLine(ctx, readStart, instance)) {
    case LineRead::kLine: break;
    case LineRead::kEndOfInput: return COPY_LINE_FAILED;
    case LineRead::kNoMemory: return COPY_LINE_NO_MEMORY;
    }
    const MBOXBuffer &line = instance->line;
    uint32_t written = 0;
    output->write(output, line.data, line.length, &written);
    return written == line.length ? COPY_LINE_WRITTEN : COPY_LINE_SHORT_WRITE;
}

extern "C" uint16_t VwDoSpecial(InputContext *ctx, const ExtractRequest *request,
                                ExtractProgress progress, uint32_t progressUser,
                                uint16_t *errorDetail, uint32_t, FilterInstance *instance) {
    if (request == nullptr) {
        CallFatalError(instance);
        return 0;  // the host's routine 20 returned: nothing is read or written
    }
    uint32_t start;
    uint32_t end;
    if ((request->flags & EXTRACT_BY_RANGE) != 0) {
        start = request->rangeStart;
        end = request->rangeEnd;
    } else {
        // A host's request by number may end after its number word.
        uint32_t number = request->messageNumber;
        if (number >= instance->messageCount || number >= instance->indexCapacity) {
            if (errorDetail != nullptr) *errorDetail = EXTRACT_DETAIL_BAD_NUMBER;
            return STATUS_BAD_MESSAGE;
        }
        start = instance->messageIndex[number].start;
        end = instance->messageIndex[number].end;
    }
    InputSeekTo(ctx, start);
    const uint32_t first = InputTell(ctx);
    uint32_t pos = first;
    uint32_t status = 0;
    while (pos < end && status == 0) {
        int32_t copied = CopyMessageLine(ctx, pos, request->output, instance);
        // A host must not take a message cut short for want of memory for
        // the whole message: the lines before stay written, and it is told.
        if (copied == COPY_LINE_NO_MEMORY) return STATUS_NO_MEMORY;
        if (copied != COPY_LINE_WRITTEN) break;
        pos = InputTell(ctx);
        if (progress != nullptr) {
            status = progress(progressUser, PercentCopied(first, pos, end));
            InputSeekTo(ctx, pos);
        }
    }
    return static_cast<uint16_t>(status);
}
