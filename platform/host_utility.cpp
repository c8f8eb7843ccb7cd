// The host utility library stand-in: global options and lead bytes.
//
// A host fills the option table with UTSetGlobalOption before it creates
// an input context; the module asks for option 112 with UTGetGlobalOption.
#include "xmbox/xmbox.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct OptionTable {
    std::mutex lock;
    std::map<uint32_t, std::vector<unsigned char>> values;
};

OptionTable &Options() {
    static OptionTable table;
    return table;
}

// Character-set ids of the four double-byte sets the module pairs bytes
// for; the ranges are those of the Windows code pages 932, 936, 949, 950.
constexpr uint32_t kShiftJis = 0x13A40000u;
constexpr uint32_t kGbk = 0x13A80000u;
constexpr uint32_t kKorean = 0x13B50000u;
constexpr uint32_t kBig5 = 0x13B60000u;

}  // namespace

extern "C" {

int32_t UTGetGlobalOption(uint32_t id, void *value, uint32_t *size) {
    OptionTable &t = Options();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.values.find(id);
    if (found == t.values.end() || size == nullptr) return 1;
    const std::vector<unsigned char> &bytes = found->second;
    uint32_t stored = static_cast<uint32_t>(bytes.size());
    uint32_t copied = stored < *size ? stored : *size;
    if (copied > 0 && value != nullptr) std::memcpy(value, bytes.data(), copied);
    *size = stored;
    return 0;
}

int32_t UTSetGlobalOption(uint32_t id, const void *value, uint32_t size) {
    OptionTable &t = Options();
    std::lock_guard<std::mutex> guard(t.lock);
    if (value == nullptr) {
        t.values.erase(id);
        return 0;
    }
    const auto *bytes = static_cast<const unsigned char *>(value);
    t.values[id].assign(bytes, bytes + size);
    return 0;
}

int32_t UTIsLeadByte(uint32_t charsetId, uint32_t byte) {
    switch (charsetId) {
    case kShiftJis: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case kGbk:
    case kKorean:
    case kBig5: return byte >= 0x81 && byte <= 0xFE;
    default: return 0;
    }
}

}  // extern "C"
