// The names a module exports: twenty functions under 23 names, the empty
// routine's four last. The module's description looks each one up; the
// build's tests hold the module's export list and its exports to them.
#ifndef XMBOX_READER_MODULE_ENTRY_NAMES_H
#define XMBOX_READER_MODULE_ENTRY_NAMES_H

#include "xmbox/xmbox.h"

#include <array>
#include <cstddef>

namespace xmbox::internal {

inline constexpr const char *kEntryPointNames[] = {
    "VwGetRtns",
    "VwGetInfo",
    "VwAllocProc",
    "VwFreeProc",
    "VwLocalUp",
    "VwLocalDown",
    "VwSetSoRtn",
    "VwSetUser",
    "VwStreamOpen",
    "VwStreamSection",
    "VwStreamRead",
    "VwStreamTell",
    "VwStreamSeek",
    "VwStreamClose",
    "VwDoSpecial",
    "VwGetData",
    "VwSetData",
    "AllocateMBOXBuffer",
    "FreeMBOXBuffer",
    "SODummy",
    "VwStreamReadRecord",
    "VwGetSectionDataFunc",
    "VwSetSectionDataFunc",
};

// SODummy and its three other names, the last of kEntryPointNames: one
// function at one address.
inline constexpr size_t kEmptyRoutineNameCount = 4;

// The words of the entry table VwGetRtns fills, by position, with the
// export each one should hold; empty names are words the module sets to
// null.
struct EntryWord {
    int word;
    const char *name;
};
inline constexpr std::array<EntryWord, ENTRY_TABLE_WORDS> kEntryWords = {{
    {0, "VwStreamOpen"},
    {1, "VwStreamSection"},
    {2, "VwStreamRead"},
    {3, "VwStreamTell"},
    {4, "VwStreamSeek"},
    {5, "VwGetInfo"},
    {6, "VwGetData"},
    {7, "VwSetData"},
    {8, "VwLocalUp"},
    {9, "VwLocalDown"},
    {10, "VwAllocProc"},
    {11, "VwFreeProc"},
    {12, "VwSetUser"},
    {13, "VwSetSoRtn"},
    {14, "VwStreamClose"},
    {15, ""},
    {16, ""},
    {17, "SODummy"},
    {18, "VwDoSpecial"},
    {19, ""},
    {20, ""},
    {21, ""},
    {22, ""},
    {23, ""},
    {24, ""},
    {25, ""},
    {26, ""},
    {27, ""},
    {28, ""},
    {29, ""},
    {30, ""},
    {31, ""},
    {32, ""},
    {33, ""},
    {34, ""},
    {35, ""},
}};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_MODULE_ENTRY_NAMES_H
