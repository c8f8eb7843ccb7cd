// The process heap stand-in: the C allocator with every block tracked.
//
// Each block carries a header that links it into the list of live blocks
// and records the exact size the caller asked for, so tests can check the
// sizes the module obtains and find leaks. The heap serialises its callers
// as the real process heap does.
//
// A block that is reallocated to a larger size gets spare room behind it,
// growing geometrically, so that a buffer grown in small exact steps costs
// linear copying, as on a heap that grows blocks in place. The spare room
// is not the caller's: under AddressSanitizer it is poisoned, so a write
// past the size asked for is still caught.
#include "platform/process_heap.h"
#include "platform/heap_control.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define XMBOX_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XMBOX_HEAP_ASAN 1
#endif
#endif
#if defined(XMBOX_HEAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint64_t kLiveMagic = 0x786d626f78686561ull;  // "xmboxhea"
constexpr unsigned char kFreshFill = 0xA5;

// 32 bytes, so the caller's block keeps the allocator's 16-byte alignment.
struct alignas(16) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    size_t size;  // what the caller asked for
    size_t room;  // what the block holds: size, and spare room after growth
    uint64_t magic;
};

// Only the caller's bytes are addressable; the spare room is not.
void MarkUsable(BlockHeader *h) {
#if defined(XMBOX_HEAP_ASAN)
    unsigned char *bytes = reinterpret_cast<unsigned char *>(h + 1);
    ASAN_UNPOISON_MEMORY_REGION(bytes, h->size);
    ASAN_POISON_MEMORY_REGION(bytes + h->size, h->room - h->size);
#else
    (void)h;
#endif
}

// The whole block addressable again, before the C allocator takes it.
void MarkWhole(BlockHeader *h) {
#if defined(XMBOX_HEAP_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(h + 1, h->room);
#else
    (void)h;
#endif
}

// The room for a block grown to `bytes`: at least half as much again as it
// had, so that a run of small growths copies each byte a bounded number of
// times.
size_t GrownRoom(size_t room, size_t bytes) {
    size_t geometric = room <= SIZE_MAX / 3 * 2 ? room + room / 2 : SIZE_MAX;
    return bytes > geometric ? bytes : geometric;
}

struct HeapState {
    std::mutex lock;
    BlockHeader *oldest = nullptr;
    BlockHeader *newest = nullptr;
    size_t liveBlocks = 0;
    uint32_t failDelay = 0;
    uint32_t failRepeat = 0;
    uint32_t faultsInjected = 0;
    size_t refuseAbove = SIZE_MAX;
    uint32_t refusals = 0;  // of blocks above refuseAbove
    size_t fillAtMost = SIZE_MAX;
    uint64_t calls = 0;
    uint64_t bytesMoved = 0;
};

HeapState &State() {
    static HeapState state;
    return state;
}

bool Refused(HeapState &s, size_t bytes) {
    if (bytes <= s.refuseAbove) return false;
    ++s.refusals;
    return true;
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

// The 0xA5 fill of new memory: all of it, or its two ends when the heap is
// told to fill at most so much.
void FillFresh(const HeapState &s, unsigned char *bytes, size_t n) {
    if (n / 2 <= s.fillAtMost) {
        std::memset(bytes, kFreshFill, n);
        return;
    }
    std::memset(bytes, kFreshFill, s.fillAtMost);
    std::memset(bytes + n - s.fillAtMost, kFreshFill, s.fillAtMost);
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
    if (heap != &heapHandle || flags != 0 || InjectFault(s) || Refused(s, bytes) ||
        !TotalSize(bytes, &total))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(total));
    if (h == nullptr) return nullptr;
    h->size = bytes;
    h->room = bytes;
    h->magic = kLiveMagic;
    Link(s, h);
    FillFresh(s, reinterpret_cast<unsigned char *>(h + 1), bytes);
    return h + 1;
}

void *HeapReAlloc(void *heap, HeapFlags flags, void *block, size_t bytes) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    BlockHeader *h = HeaderOf(block);
    if (heap != &heapHandle || flags != 0 || h == nullptr || InjectFault(s) || Refused(s, bytes))
        return nullptr;
    const size_t oldSize = h->size;
    if (bytes > h->room) {
        size_t room = GrownRoom(h->room, bytes);
        size_t total = 0;
        if (!TotalSize(room, &total)) {
            room = bytes;
            if (!TotalSize(room, &total)) return nullptr;
        }
        MarkWhole(h);
        Unlink(s, h);
        auto *moved = static_cast<BlockHeader *>(std::realloc(h, total));
        if (moved == nullptr) {
            Link(s, h);  // the old block stays allocated and unchanged
            MarkUsable(h);
            return nullptr;
        }
        if (moved != h) s.bytesMoved += oldSize;
        moved->room = room;
        Link(s, moved);
        h = moved;
    }
    h->size = bytes;
    MarkWhole(h);
    if (bytes > oldSize)
        FillFresh(s, reinterpret_cast<unsigned char *>(h + 1) + oldSize, bytes - oldSize);
    MarkUsable(h);
    return h + 1;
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
    MarkWhole(h);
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

void HeapFillAtMost(size_t bytes) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fillAtMost = bytes;
}

void HeapRefuseAbove(size_t bytes) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.refuseAbove = bytes;
}

uint32_t HeapFaultsInjected(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.faultsInjected;
}

uint32_t HeapRefusals(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.refusals;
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
    s.refusals = 0;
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
