// Allocating the filter instance, and its routine table and user words.
#include "module/entry/filter_instance.h"

#include "module/entry/so_routines.h"
#include "platform/process_heap.h"

#include <cstring>

void ResetRoutineTable(FilterInstance *instance) {
    // CallRoutine skips a slot that equals SODummy but would call a null one.
    for (SoRoutine &slot : instance->routines.slots) slot = SODummy;
}

// Overwrites the pointers without freeing, so VwStreamOpen releases the blocks first.
void ClearStreamState(FilterInstance *instance) {
    instance->savedPosition = 0;
    instance->messageCount = 0;
    instance->itemCounter = 0;
    instance->messageIndex = nullptr;
    instance->indexCapacity = 0;
    instance->envelope = EnvelopeFields{};
    instance->subject = MBOXBuffer{};
    instance->line = MBOXBuffer{};
}

extern "C" {

FilterInstance *VwAllocProc(void) {
    void *block = HeapAlloc(GetProcessHeap(), 0, sizeof(FilterInstance));
    if (block == nullptr) return nullptr;
    // HeapAlloc with flags 0 leaves the bytes undefined, and the first VwStreamOpen frees every
    // non-null block pointer it finds.
    std::memset(block, 0, sizeof(FilterInstance));
    auto *instance = static_cast<FilterInstance *>(block);
    instance->self = instance;
    return instance;
}

// Frees the record alone; its buffers and index go in VwStreamClose, which must run before.
void VwFreeProc(FilterInstance *instance) {
    if (instance->self != nullptr) HeapFree(GetProcessHeap(), 0, instance->self);
}

// Works only after VwLocalUp, whose reset discards earlier routines. Id 2, for example, lands in
// slot 6.
void VwSetSoRtn(int16_t id, SoRoutine routine, FilterInstance *instance) {
    int slot = so_routines::SlotOf(id);
    if (slot == so_routines::kNoSlot) return;
    instance->routines.slots[slot] = routine != nullptr ? routine : SODummy;
}

// Both words end the argument list of each routine call.
void VwSetUser(uint32_t user1, uint32_t user2, FilterInstance *instance) {
    instance->user1 = user1;
    instance->user2 = user2;
}

}  // extern "C"
