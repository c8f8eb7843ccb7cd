// A host input object over bytes in memory, for the benchmarks.
//
// It behaves as a well-behaved host file does: reads copy from the current
// position, the 64-bit pair is offered, tell and seek are exact. It logs
// nothing, so that what is measured is the module.
#ifndef XMBOX_BENCH_MEMORY_INPUT_H
#define XMBOX_BENCH_MEMORY_INPUT_H

#include "xmbox/xmbox.h"

#include <cstddef>
#include <cstdint>

namespace xmbox_bench {

struct MemoryInput {
    HostIO io;  // first: the module's HostIO * is this record
    const uint8_t *data;
    uint64_t size;
    uint64_t position;
};

void InitMemoryInput(MemoryInput *input, const void *data, size_t size);

}  // namespace xmbox_bench

#endif
