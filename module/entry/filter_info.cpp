// The entry-point table, the information queries, the save data and the
// empty routine.
#include "module/entry/filter_instance.h"

#include <cstring>

namespace {

// The module's identification record: the number answered for info type 7,
// followed by its description, which no entry point hands out.
struct FilterIdentity {
    uint16_t number;
    char description[23];
};
constexpr FilterIdentity kIdentity = {0x0719, "xmbox(RFC-822 mailbox)"};

// Fixed when the module is built: "Mmm dd yyyy" (a space before days 1 to
// 9) and "hh:mm:ss", each with its zero byte.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);

void *AsWord(void (*function)(void)) { return reinterpret_cast<void *>(function); }

template <typename Function>
void *AsWord(Function *function) {
    return reinterpret_cast<void *>(function);
}

void PutU16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void PutU32(void *answer, uint32_t value) { std::memcpy(answer, &value, sizeof value); }

}  // namespace


extern "C" {

void SODummy(void) {}

// The three other names of the empty routine share its address.
#if !defined(_WIN32)
void VwStreamReadRecord(void) __attribute__((alias("SODummy")));
void VwGetSectionDataFunc(void) __attribute__((alias("SODummy")));
void VwSetSectionDataFunc(void) __attribute__((alias("SODummy")));
#endif

void VwGetRtns(void **table, uint16_t version) {
    table[34] = nullptr;
    table[35] = nullptr;
    if (version == 0) return;
    void *const words[] = {
        AsWord(VwStreamOpen), AsWord(VwStreamSection), AsWord(VwStreamRead),
        AsWord(VwStreamTell), AsWord(VwStreamSeek),    AsWord(VwGetInfo),
        AsWord(VwGetData),    AsWord(VwSetData),       AsWord(VwLocalUp),
        AsWord(VwLocalDown),  AsWord(VwAllocProc),     AsWord(VwFreeProc),
        AsWord(VwSetUser),    AsWord(VwSetSoRtn),      AsWord(VwStreamClose),
    };
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) table[i] = words[i];
    table[15] = nullptr;
    table[16] = nullptr;
    table[17] = AsWord(SODummy);
    if (version >= 19) table[18] = AsWord(VwDoSpecial);
    if (version >= 23)
        for (int i = 19; i <= 22; ++i) table[i] = nullptr;
    if (version >= 30)
        for (int i = 23; i <= 33; ++i) table[i] = nullptr;
}

uint32_t VwGetInfo(void *answer, uint16_t type) {
    switch (type) {
    case 1:
    case 10: PutU16(answer, sizeof(SaveData)); return 1;
    case 2: PutU16(answer, 108); return 1;
    case 3: PutU16(answer, 264); return 1;
    case 4: PutU16(answer, 400); return 1;
    case 5: PutU16(answer, 440); return 1;
    case 6: PutU16(answer, 1); return 1;
    case 7: PutU16(answer, kIdentity.number); return 1;
    case 8: std::memcpy(answer, kBuildDate, sizeof kBuildDate); return 1;
    case 9: std::memcpy(answer, kBuildTime, sizeof kBuildTime); return 1;
    case 11: PutU16(answer, 0); return 1;
    case 12: PutU32(answer, 0x12345678u); return 1;
    case 13: PutU32(answer, 0); return 1;
    default: return 0;
    }
}

void VwGetData(void *saveData, FilterInstance *instance) {
    SaveData data = {instance->savedPosition, instance->messageCount, instance->itemCounter};
    std::memcpy(saveData, &data, sizeof data);
}

void VwSetData(const void *saveData, FilterInstance *instance) {
    SaveData data;
    std::memcpy(&data, saveData, sizeof data);
    instance->savedPosition = data.savedPosition;
    instance->messageCount = data.messageCount;
    instance->itemCounter = data.itemCounter;
}

}  // extern "C"
