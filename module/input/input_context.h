// The buffered reader over the host's input object.
//
// Every byte the module reads comes through InputGetByte. Positions handed
// to callers are unsigned 32-bit offsets from the start of the input; the
// buffer's own offset is kept in 64 bits.
#ifndef XMBOX_MODULE_INPUT_INPUT_CONTEXT_H
#define XMBOX_MODULE_INPUT_INPUT_CONTEXT_H

#include "xmbox/xmbox.h"

#include <cstddef>
#include <cstdint>

// What InputGetByte answers at the end of input (and after a failing host
// read or seek). A byte is 0..255, so it never meets a byte value.
inline constexpr uint16_t INPUT_EOF = 0xFFFF;

// The module reads no byte at or beyond this offset: the input ends there,
// and the end-of-input position is then itself a 32-bit position.
inline constexpr uint64_t kInputLimit = 0xFFFFFFFFu;

// Default input buffer size in KiB when option 112 is not set.
inline constexpr uint32_t kDefaultInputBufferKiB = 2;
// Largest input buffer taken from option 112, in KiB (64 MiB); larger
// values are clamped to it.
inline constexpr uint32_t kMaxInputBufferKiB = 64u * 1024u;

// Fields in this order. Between operations:
//   0 <= remaining <= filled <= bufferSize;
//   while filled != 0, next == buffer + filled - remaining;
//   the position is bufferStart + filled - remaining;
//   filled == 0: the buffer is empty (new, moved away from, or at the end
//   of input), next is not used and the next get refills.
// remaining is negative only inside InputGetByte, between its decrement and
// the refill it triggers.
struct InputContext {
    int32_t remaining;     // bytes of the buffer not yet handed out
    uint32_t filled;       // bytes the last host read stored; read writes here
    uint64_t bufferStart;  // input offset of buffer[0]
    uint8_t *next;         // next byte to hand out
    HostIO *io;            // the host's input object; not owned
    InputContext *self;    // the record's own heap block
    uint8_t *buffer;       // owned
    uint32_t bufferSize;
};

static_assert(offsetof(InputContext, remaining) < offsetof(InputContext, filled) &&
                  offsetof(InputContext, filled) < offsetof(InputContext, bufferStart) &&
                  offsetof(InputContext, bufferStart) < offsetof(InputContext, next) &&
                  offsetof(InputContext, next) < offsetof(InputContext, io) &&
                  offsetof(InputContext, io) < offsetof(InputContext, self) &&
                  offsetof(InputContext, self) < offsetof(InputContext, buffer) &&
                  offsetof(InputContext, buffer) < offsetof(InputContext, bufferSize),
              "InputContext fields in order");

// A new context at position 0 with an empty buffer, or null when memory
// runs out (nothing is left allocated then).
InputContext *AllocateInputContext(HostIO *io);
// Frees the context and its buffer; answers the input object.
HostIO *FreeInputContext(InputContext *ctx);

// The slow path of InputGetByte: the buffer is used up. Called by nothing
// else.
uint16_t InputRefill(InputContext *ctx);

// The next byte, 0..255, or INPUT_EOF. Advances by one unless it answers
// INPUT_EOF.
inline uint16_t InputGetByte(InputContext *ctx) {
    if (--ctx->remaining < 0) return InputRefill(ctx);
    return *ctx->next++;
}

// Pushes back the byte the immediately preceding InputGetByte answered;
// nothing after an INPUT_EOF.
inline void InputUngetByte(InputContext *ctx) {
    if (ctx->filled == 0) return;
    ++ctx->remaining;
    --ctx->next;
}

// The current position (low 32 bits of the 64-bit offset).
inline uint32_t InputTell(const InputContext *ctx) {
    return static_cast<uint32_t>(ctx->bufferStart + ctx->filled -
                                 static_cast<uint32_t>(ctx->remaining));
}

// The offset just past the bytes the buffer holds: every byte below it is
// known to exist.
inline uint64_t InputBufferedEnd(const InputContext *ctx) {
    return ctx->bufferStart + ctx->filled;
}

// Makes position the current position: inside the buffer without a host
// call, otherwise through the host's 32-bit seek with the buffer emptied.
void InputSeekTo(InputContext *ctx, uint32_t position);

#endif
