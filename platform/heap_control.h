// Test controls of the heap stand-in: fault injection and block accounting.
//
// Built only into the stand-in library; the module never calls these. The
// stand-in records every live block with its exact size, fills new memory
// (and the grown part of a reallocated block) with 0xA5 so that nothing can
// rely on zeros, and can make allocations fail on demand.
#ifndef XMBOX_PLATFORM_HEAP_CONTROL_H
#define XMBOX_PLATFORM_HEAP_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define XMBOX_HEAP_CONTROL_API
#else
#define XMBOX_HEAP_CONTROL_API __attribute__((visibility("default")))
#endif

// Lets the next `delay` allocations or reallocations succeed, then fails
// the following `repeat` ones (1: a transient fault; UINT32_MAX: from then
// on). HeapFailAfter(0, 0) turns injection off.
XMBOX_HEAP_CONTROL_API void HeapFailAfter(uint32_t delay, uint32_t repeat);
// Allocations and reallocations of more than `bytes` fail, as they would on
// a 32-bit heap that cannot hold such a block; SIZE_MAX (the start) lifts
// the limit. Not counted as injected faults.
XMBOX_HEAP_CONTROL_API void HeapRefuseAbove(size_t bytes);
// New memory (a fresh block, the grown part of a reallocated one) larger
// than twice `bytes` gets the 0xA5 fill in its first and last `bytes` bytes
// only; SIZE_MAX (the start) fills it all. For fuzzing, where filling every
// page of a large block costs far more than the reads it guards.
XMBOX_HEAP_CONTROL_API void HeapFillAtMost(size_t bytes);
// Failures injected since the counters were last reset.
XMBOX_HEAP_CONTROL_API uint32_t HeapFaultsInjected(void);
// Blocks refused for HeapRefuseAbove since the counters were last reset.
XMBOX_HEAP_CONTROL_API uint32_t HeapRefusals(void);
// Allocations and reallocations attempted (failed ones included).
XMBOX_HEAP_CONTROL_API uint64_t HeapCallCount(void);
// Bytes moved by reallocations that had to copy (estimate: the old size
// whenever the block's address changed).
XMBOX_HEAP_CONTROL_API uint64_t HeapBytesMoved(void);
// Resets the counters above (not the live blocks).
XMBOX_HEAP_CONTROL_API void HeapResetCounters(void);

// Live blocks and their exact sizes. HeapLiveSizes writes up to `max`
// sizes, oldest first, and answers the number of live blocks.
XMBOX_HEAP_CONTROL_API size_t HeapLiveBlocks(void);
XMBOX_HEAP_CONTROL_API size_t HeapLiveSizes(size_t *sizes, size_t max);
// The recorded size of a live block, or SIZE_MAX when block is not one.
XMBOX_HEAP_CONTROL_API size_t HeapBlockSize(const void *block);

#ifdef __cplusplus
}
#endif

#endif
