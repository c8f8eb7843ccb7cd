// MBOXBuffer: a byte buffer resized to exact sizes on the process heap.
#include "platform/process_heap.h"
#include "xmbox/xmbox.h"

extern "C" {

uint32_t AllocateMBOXBuffer(MBOXBuffer *buffer, uint32_t byteCount, FilterInstance *) {
    void *heap = GetProcessHeap();
    void *block = buffer->base == nullptr ? HeapAlloc(heap, 0, byteCount)
                                          : HeapReAlloc(heap, 0, buffer->base, byteCount);
    if (block == nullptr) return 0;  // a block the record had stays in base
    buffer->base = static_cast<uint8_t *>(block);
    buffer->data = buffer->base;
    buffer->capacity = byteCount;
    return 1;
}

void FreeMBOXBuffer(MBOXBuffer *buffer) {
    if (buffer->base != nullptr) HeapFree(GetProcessHeap(), 0, buffer->base);
    *buffer = MBOXBuffer{};
}

}  // extern "C"
