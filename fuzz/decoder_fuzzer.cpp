// The header-value decoder over arbitrary bytes, under every character set
// the module knows. The value sits at the very end of its own block, so a
// read past it is a finding. Besides the calls' shapes: the bytes before
// the value's first "=?" go out one code each, unchanged, blanks included
// (only blanks between two encoded words may be left out).
#include "fuzz/fuzz_support.h"
#include "module/decode/header_decoder.h"
#include "module/entry/filter_instance.h"
#include "module/entry/so_routines.h"
#include "platform/heap_control.h"
#include "support/recording_host.h"

#include <cstdint>
#include <cstring>
#include <memory>

using xmbox_test::RecordingHost;
using xmbox_test::RoutineCall;

namespace {

constexpr uint32_t kCharsetIds[] = {
    CHARSET_DEFAULT, CHARSET_UTF8, 0x000B000C, 0x14E20100, 0x14E40100, 0x80000100,
    0x80020100,      0x00080101,   0x00080107, 0x436E0100, 0x13A40000, 0x13A80000,
    0x13B50000,      0x13B60000,   0x13620100, 0x201A0100,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const size_t blocksBefore = HeapLiveBlocks();
    std::unique_ptr<uint8_t[]> value(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(value.get(), data, size);

    FilterInstance *instance = VwAllocProc();
    FUZZ_CHECK(instance != nullptr);
    ResetRoutineTable(instance);
    RecordingHost host;
    host.Install(instance);
    host.SetUser(instance);
    for (uint32_t charset : kCharsetIds) {
        // A word selects its set and leaves it in force; start each pass
        // from a different one.
        CallRoutine<SO_CHARSET>(instance, charset);
        host.Clear();
        DecodeHeaderValue(instance, size == 0 ? nullptr : value.get(),
                          static_cast<uint32_t>(size));
        size_t codes = 0;
        size_t plain = 0;  // bytes before the first "=?"
        while (plain < size &&
               !(plain + 1 < size && data[plain] == '=' && data[plain + 1] == '?'))
            ++plain;
        FUZZ_CHECK(host.calls().size() >= plain);
        for (size_t i = 0; i < plain; ++i) {
            const RoutineCall &call = host.calls()[i];
            FUZZ_CHECK(call.id == SO_CHARACTER && call.args.size() == 1 &&
                       call.args[0] == data[i]);
        }
        for (const RoutineCall &call : host.calls()) {
            FUZZ_CHECK(call.id == SO_CHARACTER || call.id == SO_CHARSET);
            if (call.id == SO_CHARACTER) {
                FUZZ_CHECK(call.args.size() == 1 && call.args[0] <= 0xFFFF);
                ++codes;
            } else {
                FUZZ_CHECK(call.args.size() == 1 && call.args[0] != 0 &&
                           call.args[0] != CHARSET_UTF8);
            }
        }
        // Every code takes at least one byte of the value.
        FUZZ_CHECK(codes <= size);
    }
    VwFreeProc(instance);
    FUZZ_CHECK(HeapLiveBlocks() == blocksBefore);
    return 0;
}
