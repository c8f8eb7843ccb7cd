// The input context: allocation, refills from the host, and seeks.
#include "module/input/input_context.h"

#include "platform/process_heap.h"

#include <cstring>

namespace {

// The host reports the size in KiB through a 16-byte value; only its first
// word is the number.
constexpr uint32_t kOptionValueBytes = 16;

// The option's KiB become bytes in 32 bits, as hosts have always set it.
// A size that comes to 0 (0 KiB, or a multiple of 4 GiB that wraps) would
// read every mailbox as empty and takes the default instead; a size above
// the maximum, which must stay well inside `remaining`, is clamped to it.
uint32_t InputBufferBytes() {
    unsigned char value[kOptionValueBytes] = {};  // a short answer leaves zeros
    uint32_t size = kOptionValueBytes;
    uint32_t kib = kDefaultInputBufferKiB;
    if (UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size) == 0)
        std::memcpy(&kib, value, sizeof kib);
    uint32_t bytes = kib * 1024u;
    if (bytes == 0) return kDefaultInputBufferKiB * 1024u;
    if (kib > kMaxInputBufferKiB) return kMaxInputBufferKiB * 1024u;
    return bytes;
}

// Puts the host at bufferStart unless it already stands there; answers
// false when a seek was needed and failed. The 64-bit pair is used only
// when the host offers both slots and says so for this refill.
bool PositionHost(InputContext *ctx) {
    HostIO *io = ctx->io;
    bool wide = io->getInfo(io, HOSTIO_INFO_64BIT, nullptr) == 0 && io->seek64 != nullptr &&
                io->tell64 != nullptr;
    if (wide) {
        uint64_t position = 0;
        io->tell64(io, &position);
        if (position == ctx->bufferStart) return true;
        return io->seek64(io, 0, ctx->bufferStart) == 0;
    }
    uint32_t position = 0;
    io->tell(io, &position);
    uint32_t low = static_cast<uint32_t>(ctx->bufferStart);
    if (position == low && (ctx->bufferStart >> 32) == 0) return true;
    return io->seek(io, 0, low) == 0;
}

}  // namespace

InputContext *AllocateInputContext(HostIO *io) {
    uint32_t bufferSize = InputBufferBytes();
    void *heap = GetProcessHeap();
    auto *ctx = static_cast<InputContext *>(HeapAlloc(heap, 0, sizeof(InputContext)));
    if (ctx == nullptr) return nullptr;
    ctx->self = ctx;
    ctx->buffer = static_cast<uint8_t *>(HeapAlloc(heap, 0, bufferSize));
    if (ctx->buffer == nullptr) {
        HeapFree(heap, 0, ctx->self);
        return nullptr;
    }
    ctx->bufferSize = bufferSize;
    ctx->bufferStart = 0;
    ctx->filled = 0;
    ctx->remaining = 0;
    ctx->io = io;
    ctx->next = nullptr;
    return ctx;
}

HostIO *FreeInputContext(InputContext *ctx) {
    HostIO *io = ctx->io;
    void *heap = GetProcessHeap();
    if (ctx->buffer != nullptr) HeapFree(heap, 0, ctx->buffer);
    HeapFree(heap, 0, ctx->self);
    return io;
}

uint16_t InputRefill(InputContext *ctx) {
    ctx->bufferStart += ctx->filled;
    // Positions are 32-bit, and the last one is the end-of-input position
    // of the largest input the module can address. No byte at or beyond it
    // is handed out: there the input ends, so every offset stays exact and
    // no rewind can wrap back to the start of the input.
    uint64_t below = kInputLimit - ctx->bufferStart;
    uint32_t wanted = below < ctx->bufferSize ? static_cast<uint32_t>(below) : ctx->bufferSize;
    if (wanted == 0 || !PositionHost(ctx)) {
        ctx->filled = 0;
    } else {
        HostIO *io = ctx->io;
        if (io->read(io, ctx->buffer, wanted, &ctx->filled) != 0) ctx->filled = 0;
        // A host that claims more than it was asked for gets no more trust
        // than the request.
        if (ctx->filled > wanted) ctx->filled = wanted;
    }
    if (ctx->filled == 0) {
        ctx->remaining = 0;
        return INPUT_EOF;
    }
    ctx->remaining = static_cast<int32_t>(ctx->filled - 1);
    ctx->next = ctx->buffer + 1;
    return ctx->buffer[0];
}

void InputSeekTo(InputContext *ctx, uint32_t position) {
    uint64_t target = position;
    if (target >= ctx->bufferStart && target < ctx->bufferStart + ctx->filled) {
        uint64_t offset = target - ctx->bufferStart;
        ctx->remaining = static_cast<int32_t>(ctx->filled - offset);
        ctx->next = ctx->buffer + offset;
        return;
    }
    ctx->filled = 0;
    ctx->remaining = 0;
    ctx->io->seek(ctx->io, 0, position);
    ctx->bufferStart = target;
}
