// The process heap stand-in: the C allocator with every block tracked.
//
// Each block carries a header that links it into the list of live blocks
// and records the exact size the caller asked for, so tests can check the
// sizes the module obtains and find leaks. The heap serialises its callers
// as the real process heap does.
#include "platform/process_heap.h"
#include "platform/heap_control.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint64_t kLiveMagic = 0x786d626f78686561ull;  // "xmboxhea"
constexpr unsigned char kFreshFill = 0xA5;

// 32 bytes, so the caller's block keeps the allocator's 16-byte alignment.
struct alignas(16) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    size_t size;
    uint64_t magic;
};

struct HeapState {
    std::mutex lock;
    BlockHeader *oldest = nullptr;
    BlockHeader *newest = nullptr;
    size_t liveBlocks = 0;
    uint32_t failDelay = 0;
    uint32_t failRepeat = 0;
    uint32_t faultsInjected = 0;
    uint64_t calls = 0;
    uint64_t bytesMoved = 0;
};

HeapState &State() {
    static HeapState state;
    return state;
}

// A distinct address for the one process heap handle.
char heapHandle;

void Link(HeapState &s, BlockHeader *h) {
    h->prev = s.newest;
    h->next = nullptr;
    if (s.newest != nullptr)
        s.newest->next = h;
    else
        s.oldest = h;
    s.newest = h;
    ++s.liveBlocks;
}

void Unlink(HeapState &s, BlockHeader *h) {
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        s.oldest = h->next;
    if (h->next != nullptr)
        h->next->prev = h->prev;
    else
        s.newest = h->prev;
    --s.liveBlocks;
}

// Counts one allocation attempt and answers whether it is to fail.
bool InjectFault(HeapState &s) {
    ++s.calls;
    if (s.failRepeat == 0) return false;
    if (s.failDelay > 0) {
        --s.failDelay;
        return false;
    }
    if (s.failRepeat != UINT32_MAX) --s.failRepeat;
    ++s.faultsInjected;
    return true;
}

BlockHeader *HeaderOf(void *block) {
    if (block == nullptr) return nullptr;
    auto *h = static_cast<BlockHeader *>(block) - 1;
    return h->magic == kLiveMagic ? h : nullptr;
}

bool TotalSize(size_t bytes, size_t *total) {
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return false;
    *total = sizeof(BlockHeader) + bytes;
    return true;
}

}  // namespace

extern "C" {

void *GetProcessHeap(void) { return &heapHandle; }

void *HeapAlloc(void *heap, HeapFlags flags, size_t bytes) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    size_t total = 0;
    if (heap != &heapHandle || flags != 0 || InjectFault(s) || !TotalSize(bytes, &total))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(total));
    if (h == nullptr) return nullptr;
    h->size = bytes;
    h->magic = kLiveMagic;
    Link(s, h);
    std::memset(h + 1, kFreshFill, bytes);
    return h + 1;
}

void *HeapReAlloc(void *heap, HeapFlags flags, void *block, size_t bytes) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    BlockHeader *h = HeaderOf(block);
    size_t total = 0;
    if (heap != &heapHandle || flags != 0 || h == nullptr || InjectFault(s) ||
        !TotalSize(bytes, &total))
        return nullptr;
    size_t oldSize = h->size;
    Unlink(s, h);
    auto *moved = static_cast<BlockHeader *>(std::realloc(h, total));
    if (moved == nullptr) {
        Link(s, h);  // the old block stays allocated and unchanged
        return nullptr;
    }
    if (moved != h) s.bytesMoved += oldSize < bytes ? oldSize : bytes;
    moved->size = bytes;
    Link(s, moved);
    if (bytes > oldSize)
        std::memset(reinterpret_cast<unsigned char *>(moved + 1) + oldSize, kFreshFill,
                    bytes - oldSize);
    return moved + 1;
}

HeapResult HeapFree(void *heap, HeapFlags flags, void *block) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    BlockHeader *h = HeaderOf(block);
    if (heap != &heapHandle || flags != 0 || h == nullptr) {
        // A rogue free is a fault of the caller's that no test may pass.
        std::abort();
    }
    Unlink(s, h);
    h->magic = 0;
    std::free(h);
    return 1;
}

void HeapFailAfter(uint32_t delay, uint32_t repeat) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failDelay = delay;
    s.failRepeat = repeat;
}

uint32_t HeapFaultsInjected(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.faultsInjected;
}

uint64_t HeapCallCount(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
}

uint64_t HeapBytesMoved(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.bytesMoved;
}

void HeapResetCounters(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faultsInjected = 0;
    s.calls = 0;
    s.bytesMoved = 0;
}

size_t HeapLiveBlocks(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.liveBlocks;
}

size_t HeapLiveSizes(size_t *sizes, size_t max) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    size_t i = 0;
    for (BlockHeader *h = s.oldest; h != nullptr && i < max; h = h->next) sizes[i++] = h->size;
    return s.liveBlocks;
}

size_t HeapBlockSize(const void *block) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    for (BlockHeader *h = s.oldest; h != nullptr; h = h->next)
        if (h + 1 == block) return h->size;
    return SIZE_MAX;
}

}  // extern "C"
