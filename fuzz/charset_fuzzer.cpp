// Character-set labels: any label of up to 31 bytes gets an id of the
// module's table, never 0.
#include "fuzz/fuzz_support.h"
#include "module/decode/header_decoder.h"

#include <cstdint>
#include <cstring>

namespace {

bool IsKnownId(uint32_t id) {
    static constexpr uint32_t kIds[] = {
        CHARSET_DEFAULT, CHARSET_UTF8, 0x000B000C, 0x14E20100, 0x14E30100, 0x14E40100,
        0x14E50100,      0x14E60100,   0x14E70100, 0x14E80100, 0x14E90100, 0x80020100,
        0x80010100,      0x80040100,   0x80030100, 0x80050100, 0x800A0100, 0x80060100,
        0x80090100,      0x80000100,   0x00080101, 0x00080102, 0x00080103, 0x00080104,
        0x00080109,      0x00080105,   0x00080106, 0x00080107, 0x00080108, 0x436E0100,
        0x13A40000,      0x13A80000,   0x13B50000, 0x13B60000, 0x13620100, 0x201A0100,
    };
    for (uint32_t known : kIds)
        if (id == known) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char label[32];
    size_t length = size < 31 ? size : 31;
    std::memcpy(label, data, length);
    label[length] = '\0';
    uint32_t id = CharsetIdFromName(label);
    FUZZ_CHECK(IsKnownId(id));
    // The lookup folds only A to Z: a label and its lowercase form agree.
    for (size_t i = 0; i < length; ++i)
        if (label[i] >= 'A' && label[i] <= 'Z') label[i] = static_cast<char>(label[i] + 0x20);
    FUZZ_CHECK(CharsetIdFromName(label) == id);
    return 0;
}
