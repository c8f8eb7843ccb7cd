// The in-memory host input object.
#include "bench/memory_input.h"

#include <cstring>

namespace xmbox_bench {
namespace {

MemoryInput *Self(HostIO *io) { return reinterpret_cast<MemoryInput *>(io); }

int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    MemoryInput *in = Self(io);
    // Seeks accept offsets past the end, so this test keeps the unsigned subtraction from
    // wrapping: size 10, position 12 leaves 0.
    uint64_t left = in->position < in->size ? in->size - in->position : 0;
    uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    // An empty input may have null data, so memcpy is skipped when nothing is left.
    if (n != 0) std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    *count = n;
    // End of data shows as a short or zero count, still with status 0.
    return 0;
}

// The origin is ignored; offset counts from the start.
int32_t Seek(HostIO *io, uint32_t, uint32_t offset) {
    Self(io)->position = offset;
    return 0;
}

int32_t Tell(HostIO *io, uint32_t *position) {
    *position = static_cast<uint32_t>(Self(io)->position);
    return 0;
}

int32_t GetInfo(HostIO *, uint32_t code, void *) { return code == HOSTIO_INFO_64BIT ? 0 : 1; }

int32_t Seek64(HostIO *io, uint32_t, uint64_t offset) {
    Self(io)->position = offset;
    return 0;
}

int32_t Tell64(HostIO *io, uint64_t *position) {
    *position = Self(io)->position;
    return 0;
}

}  // namespace

// Borrows the bytes, which must outlive the input, and starts at position 0.
void InitMemoryInput(MemoryInput *input, const void *data, size_t size) {
    *input = MemoryInput{};
    input->io.read = Read;
    input->io.seek = Seek;
    input->io.tell = Tell;
    input->io.getInfo = GetInfo;
    input->io.seek64 = Seek64;
    input->io.tell64 = Tell64;
    input->data = static_cast<const uint8_t *>(data);
    input->size = size;
}

}  // namespace xmbox_bench
