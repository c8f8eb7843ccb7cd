// Reading messages: the separator line, the index, the header walk.
#include "module/decode/header_decoder.h"
#include "module/entry/so_routines.h"
#include "module/input/line_readers.h"
#include "module/mbox/mbox_parser.h"
#include "platform/process_heap.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kIndexGrowthEntries = 25;
constexpr uint32_t kHeaderNameContentLength = 15;  // "content-length:"

// Grows the index, in whole steps of entries, until entry `entry` lies
// inside it; the new entries read as empty ranges until a message is
// recorded in them. One reallocation however many steps: save data
// restored from elsewhere may name an entry far beyond the index, and
// stepping there one reallocation at a time would copy the block over and
// over. Calls routine 20 and answers false when the memory cannot be had.
bool GrowIndexToHold(FilterInstance *instance, uint32_t entry) {
    uint32_t capacity = instance->indexCapacity;
    uint64_t grown = (uint64_t{entry} / kIndexGrowthEntries + 1) * kIndexGrowthEntries;
    // 64-bit arithmetic: the byte size of a large index does not fit a
    // 32-bit size_t, and must not wrap there.
    uint64_t bytes = grown * sizeof(MessageExtent);
    if (grown > UINT32_MAX || bytes > std::numeric_limits<size_t>::max()) {
        CallFatalError(instance);
        return false;
    }
    void *block =
        HeapReAlloc(GetProcessHeap(), 0, instance->messageIndex, static_cast<size_t>(bytes));
    if (block == nullptr) {
        CallFatalError(instance);
        return false;
    }
    instance->messageIndex = static_cast<MessageExtent *>(block);
    std::memset(instance->messageIndex + capacity, 0,
                static_cast<size_t>(grown - capacity) * sizeof(MessageExtent));
    instance->indexCapacity = static_cast<uint32_t>(grown);
    return true;
}

// Records a message's start in entry messageCount, then keeps one free
// entry after it. The index normally has that free entry already; save
// data restored from elsewhere may name an entry beyond it, and the index
// grows until the entry lies inside. The entry's end starts out equal to
// its start, so that no entry is ever left half-written. Answers false
// after a fatal error that the host's routine 20 returned from.
bool RecordMessageStart(FilterInstance *instance, uint32_t start) {
    if (instance->indexCapacity <= instance->messageCount &&
        !GrowIndexToHold(instance, instance->messageCount))
        return false;
    instance->messageIndex[instance->messageCount] = MessageExtent{start, start};
    ++instance->messageCount;
    return instance->messageCount < instance->indexCapacity ||
           GrowIndexToHold(instance, instance->messageCount);
}

void RecordMessageEnd(FilterInstance *instance, uint32_t end) {
    instance->messageIndex[instance->messageCount - 1].end = end;
}

// What a capture leaves: the line read, the end of input met inside it, or
// a fatal error that the host's routine 20 returned from.
enum class Capture { kRead, kEndOfInput, kFatal };

// Reads the header line at the current position, folded, into buffer,
// growing it once to the exact length the line needs.
Capture CaptureHeaderLine(InputContext *ctx, MBOXBuffer *buffer, FilterInstance *instance) {
    uint32_t count = 0;
    uint16_t result = ReadHeaderLine(ctx, buffer->data, buffer->capacity, &count);
    if (result == LINE_TOO_LONG) {
        if (AllocateMBOXBuffer(buffer, count, instance) == 0) {
            CallFatalError(instance);
            return Capture::kFatal;
        }
        result = ReadHeaderLine(ctx, buffer->data, buffer->capacity, &count);
        if (result == LINE_TOO_LONG) {
            CallFatalError(instance);
            return Capture::kFatal;
        }
    }
    // At the end of input the count may exceed what the buffer holds.
    buffer->length = count < buffer->capacity ? count : buffer->capacity;
    return result == LINE_END_OF_INPUT ? Capture::kEndOfInput : Capture::kRead;
}

// The separator line into `line`. It must fit after one growth. The
// second read meets the end of input only when a host read failed (or the
// input shrank) in between, and a failing read is the end of input: the
// reading ends there as if the first read had met it.
Capture ReadSeparatorLine(InputContext *ctx, FilterInstance *instance) {
    MBOXBuffer *line = &instance->line;
    uint32_t count = 0;
    uint16_t result = ReadHeaderLine(ctx, line->data, line->capacity, &count);
    if (result == LINE_TOO_LONG) {
        if (AllocateMBOXBuffer(line, count, instance) == 0) {
            CallFatalError(instance);
            return Capture::kFatal;
        }
        result = ReadHeaderLine(ctx, line->data, line->capacity, &count);
        if (result == LINE_TOO_LONG) {
            CallFatalError(instance);
            return Capture::kFatal;
        }
    }
    line->length = count < line->capacity ? count : line->capacity;
    return result == LINE_END_OF_INPUT ? Capture::kEndOfInput : Capture::kRead;
}

void StartMessage(FilterInstance *instance) {
    instance->envelope.sender.length = 0;
    instance->envelope.date.length = 0;
    instance->subject.length = 0;
    instance->envelope.senderFromHeader = 0;
    instance->envelope.dateFromHeader = 0;
}

// Ends the message at the current position and summarises it; answers
// the host's break result.
uint16_t FinishMessage(FilterInstance *instance, InputContext *ctx) {
    RecordMessageEnd(instance, InputTell(ctx));
    return EmitMBOXSummary(instance);
}

// Ends the message without a summary after a fatal error the host's
// routine returned from: the entry gets its end, the reading stops as at
// the end of input.
uint16_t AbandonMessage(FilterInstance *instance, InputContext *ctx) {
    RecordMessageEnd(instance, InputTell(ctx));
    return MBOX_READ_END;
}

// Walks the header block from the first header line to the body scan.
uint16_t ReadHeaderBlock(FilterInstance *instance, InputContext *ctx) {
    uint32_t contentLength = 0;
    for (;;) {
        MBOXBuffer *target = nullptr;
        switch (ClassifyHeaderLine(ctx)) {
        case MBOX_LINE_SUBJECT: target = &instance->subject; break;
        case MBOX_LINE_FROM:
            instance->envelope.senderFromHeader = 1;
            target = &instance->envelope.sender;
            break;
        case MBOX_LINE_DATE:
            instance->envelope.dateFromHeader = 1;
            target = &instance->envelope.date;
            break;
        case MBOX_LINE_CONTENT_LENGTH:
            for (uint32_t i = 0; i < kHeaderNameContentLength; ++i) InputGetByte(ctx);
            contentLength = ReadDecimal(ctx);
            break;
        case MBOX_LINE_OTHER: break;
        case MBOX_LINE_BLANK:
            if (ScanMBOXBody(ctx, contentLength) == MBOX_LINE_SEPARATOR)
                return FinishMessage(instance, ctx);
            FinishMessage(instance, ctx);
            return MBOX_READ_END;
        case MBOX_LINE_SEPARATOR:  // no empty line: this starts the next message
            return FinishMessage(instance, ctx);
        default: FinishMessage(instance, ctx); return MBOX_READ_END;
        }
        if (target == nullptr) continue;
        switch (CaptureHeaderLine(ctx, target, instance)) {
        case Capture::kRead: break;
        case Capture::kEndOfInput: FinishMessage(instance, ctx); return MBOX_READ_END;
        case Capture::kFatal: return AbandonMessage(instance, ctx);
        }
    }
}

}  // namespace

uint16_t ReadMBOXMessage(FilterInstance *instance, InputContext *ctx) {
    StartMessage(instance);
    Capture separator = ReadSeparatorLine(ctx, instance);
    if (separator != Capture::kRead) return MBOX_READ_END;
    if (!RecordMessageStart(instance, InputTell(ctx))) return MBOX_READ_END;
    if (!SplitMBOXEnvelope(&instance->envelope, &instance->line, instance))
        return AbandonMessage(instance, ctx);
    return ReadHeaderBlock(instance, ctx);
}

extern "C" uint16_t VwStreamRead(InputContext *ctx, FilterInstance *instance) {
    uint16_t result;
    while ((result = ReadMBOXMessage(instance, ctx)) == MBOX_READ_GO_ON) {
    }
    if (result == MBOX_READ_END) CallBreak(instance, BREAK_END_OF_INPUT);
    return 0;
}
