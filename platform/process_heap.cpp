// The process heap stand-in: the C allocator with every block tracked.
//
// Each block carries a header that links it into a list of live blocks
// and records the exact size the caller asked for, so tests can check the
// sizes the module obtains and find leaks. Module instances read side by
// side in many threads (the reader's parallel reading): the live blocks
// are kept in several lists, each thread's blocks in one, each list under
// its own lock, and the C allocator and the fill run outside any lock, so
// that threads seldom wait for each other. A block's order number keeps
// the listing oldest first across the lists.
//
// A block that is reallocated to a larger size gets spare room behind it,
// growing geometrically, so that a buffer grown in small exact steps costs
// linear copying, as on a heap that grows blocks in place. The spare room
// is not the caller's: under AddressSanitizer it is poisoned, so a write
// past the size asked for is still caught.
#include "platform/process_heap.h"
#include "platform/heap_control.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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
constexpr unsigned kLists = 16;  // a power of two

// 32 or 48 bytes, so the caller's block keeps the allocator's 16-byte
// alignment.
struct alignas(16) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    size_t size;  // what the caller asked for
    size_t room;  // what the block holds: size, and spare room after growth
    uint64_t magic;
    uint64_t order;  // when it was obtained, times kLists, plus its list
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

struct alignas(64) BlockList {
    std::mutex lock;
    BlockHeader *oldest = nullptr;
    BlockHeader *newest = nullptr;
    size_t live = 0;
};

struct HeapState {
    BlockList lists[kLists];
    std::atomic<uint64_t> order{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> bytesMoved{0};
    // Fault injection, under its own lock; armed says whether any is set,
    // so that a call without one takes no lock.
    std::mutex faultLock;
    std::atomic<bool> armed{false};
    uint32_t failDelay = 0;
    uint32_t failRepeat = 0;
    uint32_t faultsInjected = 0;
    std::atomic<size_t> refuseAbove{SIZE_MAX};
    std::atomic<uint32_t> refusals{0};  // of blocks above refuseAbove
    std::atomic<size_t> fillAtMost{SIZE_MAX};
};

HeapState &State() {
    static HeapState state;
    return state;
}

bool Refused(HeapState &s, size_t bytes) {
    if (bytes <= s.refuseAbove.load(std::memory_order_relaxed)) return false;
    s.refusals.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The 0xA5 fill of new memory: all of it, or its two ends when the heap is
// told to fill at most so much.
void FillFresh(const HeapState &s, unsigned char *bytes, size_t n) {
    size_t most = s.fillAtMost.load(std::memory_order_relaxed);
    if (n / 2 <= most) {
        std::memset(bytes, kFreshFill, n);
        return;
    }
    std::memset(bytes, kFreshFill, most);
    std::memset(bytes + n - most, kFreshFill, most);
}

// A distinct address for the one process heap handle.
char heapHandle;

// The list of the calling thread's blocks.
unsigned ThreadList() {
    static std::atomic<unsigned> threads{0};
    thread_local unsigned list = threads.fetch_add(1, std::memory_order_relaxed) % kLists;
    return list;
}

BlockList &ListOf(HeapState &s, const BlockHeader *h) { return s.lists[h->order % kLists]; }

void Link(BlockList &l, BlockHeader *h) {
    h->prev = l.newest;
    h->next = nullptr;
    if (l.newest != nullptr)
        l.newest->next = h;
    else
        l.oldest = h;
    l.newest = h;
    ++l.live;
}

void Unlink(BlockList &l, BlockHeader *h) {
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        l.oldest = h->next;
    if (h->next != nullptr)
        h->next->prev = h->prev;
    else
        l.newest = h->prev;
    --l.live;
}

// Counts one allocation attempt and answers whether it is to fail.
bool InjectFault(HeapState &s) {
    s.calls.fetch_add(1, std::memory_order_relaxed);
    if (!s.armed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(s.faultLock);
    if (s.failRepeat == 0) return false;
    if (s.failDelay > 0) {
        --s.failDelay;
        return false;
    }
    if (s.failRepeat != UINT32_MAX) --s.failRepeat;
    s.armed.store(s.failRepeat != 0, std::memory_order_release);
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

// Every live block's order and size.
std::vector<std::pair<uint64_t, size_t>> LiveBlocks(HeapState &s) {
    std::vector<std::pair<uint64_t, size_t>> blocks;
    for (BlockList &l : s.lists) {
        std::lock_guard<std::mutex> guard(l.lock);
        for (BlockHeader *h = l.oldest; h != nullptr; h = h->next)
            blocks.emplace_back(h->order, h->size);
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

}  // namespace

extern "C" {

void *GetProcessHeap(void) { return &heapHandle; }

// The lists' locks cover the lists only: the C allocator and the fill run
// outside them.
void *HeapAlloc(void *heap, HeapFlags flags, size_t bytes) {
    HeapState &s = State();
    size_t total = 0;
    if (heap != &heapHandle || flags != 0 || InjectFault(s) || Refused(s, bytes) ||
        !TotalSize(bytes, &total))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(total));
    if (h == nullptr) return nullptr;
    h->size = bytes;
    h->room = bytes;
    h->magic = kLiveMagic;
    h->order = s.order.fetch_add(1, std::memory_order_relaxed) * kLists + ThreadList();
    FillFresh(s, reinterpret_cast<unsigned char *>(h + 1), bytes);
    BlockList &l = ListOf(s, h);
    std::lock_guard<std::mutex> guard(l.lock);
    Link(l, h);
    return h + 1;
}

void *HeapReAlloc(void *heap, HeapFlags flags, void *block, size_t bytes) {
    HeapState &s = State();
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
        BlockList &l = ListOf(s, h);
        std::lock_guard<std::mutex> guard(l.lock);
        MarkWhole(h);
        Unlink(l, h);
        auto *moved = static_cast<BlockHeader *>(std::realloc(h, total));
        if (moved == nullptr) {
            Link(l, h);  // the old block stays allocated and unchanged
            MarkUsable(h);
            return nullptr;
        }
        if (moved != h) s.bytesMoved.fetch_add(oldSize, std::memory_order_relaxed);
        moved->room = room;
        Link(l, moved);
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
    BlockHeader *h = HeaderOf(block);
    if (heap != &heapHandle || flags != 0 || h == nullptr) {
        // A rogue free is a fault of the caller's that no test may pass.
        std::abort();
    }
    {
        BlockList &l = ListOf(s, h);
        std::lock_guard<std::mutex> guard(l.lock);
        Unlink(l, h);
    }
    MarkWhole(h);
    h->magic = 0;
    std::free(h);
    return 1;
}

void HeapFailAfter(uint32_t delay, uint32_t repeat) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.faultLock);
    s.failDelay = delay;
    s.failRepeat = repeat;
    s.armed.store(repeat != 0, std::memory_order_release);
}

void HeapFillAtMost(size_t bytes) { State().fillAtMost.store(bytes); }

void HeapRefuseAbove(size_t bytes) { State().refuseAbove.store(bytes); }

uint32_t HeapFaultsInjected(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.faultLock);
    return s.faultsInjected;
}

uint32_t HeapRefusals(void) { return State().refusals.load(); }

uint64_t HeapCallCount(void) { return State().calls.load(); }

uint64_t HeapBytesMoved(void) { return State().bytesMoved.load(); }

void HeapResetCounters(void) {
    HeapState &s = State();
    std::lock_guard<std::mutex> guard(s.faultLock);
    s.faultsInjected = 0;
    s.refusals.store(0);
    s.calls.store(0);
    s.bytesMoved.store(0);
}

size_t HeapLiveBlocks(void) {
    HeapState &s = State();
    size_t live = 0;
    for (BlockList &l : s.lists) {
        std::lock_guard<std::mutex> guard(l.lock);
        live += l.live;
    }
    return live;
}

size_t HeapLiveSizes(size_t *sizes, size_t max) {
    std::vector<std::pair<uint64_t, size_t>> blocks = LiveBlocks(State());
    for (size_t i = 0; i < blocks.size() && i < max; ++i) sizes[i] = blocks[i].second;
    return blocks.size();
}

size_t HeapBlockSize(const void *block) {
    HeapState &s = State();
    for (BlockList &l : s.lists) {
        std::lock_guard<std::mutex> guard(l.lock);
        for (BlockHeader *h = l.oldest; h != nullptr; h = h->next)
            if (h + 1 == block) return h->size;
    }
    return SIZE_MAX;
}

}  // extern "C"
