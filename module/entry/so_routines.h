// Calling the host's output routines.
//
// A routine id is turned into its slot at compile time (call sites) or once
// at install (VwSetSoRtn); no lookup happens while reading. A slot that
// still holds the empty routine is not called: calling it through another
// function type would be undefined, and it does nothing anyway. A skipped
// break counts as the answer 0; a skipped fatal-error routine as one that
// returned.
#ifndef XMBOX_MODULE_ENTRY_SO_ROUTINES_H
#define XMBOX_MODULE_ENTRY_SO_ROUTINES_H

#include "module/entry/filter_instance.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace so_routines {

// The slot order of the routine table, by id.
inline constexpr std::array<int16_t, SO_ROUTINE_SLOTS> kSlotOrder = [] {
    std::array<int16_t, SO_ROUTINE_SLOTS> order{};
    std::size_t n = 0;
    auto add = [&](int first, int last) {
        for (int id = first; id <= last; ++id) order[n++] = static_cast<int16_t>(id);
    };
    add(1, 1);
    add(138, 139);
    add(129, 129);
    add(131, 132);
    add(2, 26);
    add(135, 136);
    add(27, 30);
    add(113, 113);
    add(109, 112);
    add(31, 35);
    add(104, 104);
    add(36, 69);
    add(122, 122);
    add(70, 75);
    add(114, 114);
    add(76, 103);
    add(105, 108);
    add(115, 118);
    add(121, 121);
    add(123, 128);
    add(130, 130);
    add(133, 133);
    add(134, 134);
    add(137, 137);
    add(140, 140);
    add(141, 141);
    return order;
}();

inline constexpr int kNoSlot = -1;

// Slot of each id 0..141, kNoSlot where the id is not accepted.
inline constexpr std::array<int, SO_ROUTINE_MAX_ID + 1> kSlotOfId = [] {
    std::array<int, SO_ROUTINE_MAX_ID + 1> slot{};
    for (int &s : slot) s = kNoSlot;
    for (std::size_t i = 0; i < kSlotOrder.size(); ++i)
        slot[kSlotOrder[i]] = static_cast<int>(i);
    return slot;
}();

// The slot of an accepted id, or kNoSlot.
constexpr int SlotOf(int id) {
    return id < SO_ROUTINE_MIN_ID || id > SO_ROUTINE_MAX_ID ? kNoSlot : kSlotOfId[id];
}

template <int Id>
constexpr int kSlot = [] {
    static_assert(SlotOf(Id) != kNoSlot, "not a routine id");
    return SlotOf(Id);
}();

}  // namespace so_routines

// Calls routine Id with its own arguments, then user1 and user2. Numbers
// go as uint32_t, addresses as pointers.
template <int Id, typename... Args>
inline void CallRoutine(const FilterInstance *instance, Args... args) {
    SoRoutine routine = instance->routines.slots[so_routines::kSlot<Id>];
    if (routine == SODummy) return;
    using Typed = void (*)(Args..., uint32_t, uint32_t);
    reinterpret_cast<Typed>(routine)(args..., instance->user1, instance->user2);
}

// Routine 5: answers the host's break result (0: go on).
inline uint16_t CallBreak(const FilterInstance *instance, uint32_t kind) {
    SoRoutine routine = instance->routines.slots[so_routines::kSlot<SO_BREAK>];
    if (routine == SODummy) return 0;
    return reinterpret_cast<SoBreakRoutine>(routine)(kind, 0, instance->user1, instance->user2);
}

// Routine 20 with MBOX_FATAL_ERROR. The host's routine does not return;
// if it does after all (the empty routine, say), the caller must stop as
// if the input had ended and use nothing it failed to obtain.
inline void CallFatalError(const FilterInstance *instance) {
    CallRoutine<SO_FATAL_ERROR>(instance, uint32_t{MBOX_FATAL_ERROR});
}

#endif
