// Expected routine calls for the header-value decoder's tests, and an
// instance whose routine slots hold the recording host's recorders.
#ifndef XMBOX_TESTS_MODULE_DECODE_RECORDED_CALLS_H
#define XMBOX_TESTS_MODULE_DECODE_RECORDED_CALLS_H

#include "module/entry/filter_instance.h"
#include "support/recording_host.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace decode_test {

using Calls = std::vector<std::string>;

inline constexpr uint32_t kLatin1 = 0x00080101;
inline constexpr uint32_t kLatin2 = 0x00080102;
inline constexpr uint32_t kKoi8r = 0x436E0100;
inline constexpr uint32_t kShiftJis = 0x13A40000;
inline constexpr uint32_t kGbk = 0x13A80000;
inline constexpr uint32_t kBig5 = 0x13B60000;
inline constexpr uint32_t kUtf7 = 0x000B000C;

inline std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Expected calls, written as the trace lines of the recording host.
inline Calls Select(uint32_t charsetId) { return {"90 " + Hex(charsetId)}; }
inline Calls Codes(std::initializer_list<uint32_t> codes) {
    Calls calls;
    for (uint32_t code : codes) calls.push_back("1 " + Hex(code));
    return calls;
}
inline Calls Text(const std::string &bytes) {
    Calls calls;
    for (unsigned char c : bytes) calls.push_back("1 " + Hex(c));
    return calls;
}
inline Calls operator+(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An instance whose routine slots hold the recording host's recorders.
// It lives outside the process heap so that the heap holds only what the
// decoder obtains.
class DecodeHost {
  public:
    DecodeHost() {
        ResetRoutineTable(&instance_);
        recorder_.Install(&instance_);
        recorder_.SetUser(&instance_);
    }
    FilterInstance *instance() { return &instance_; }
    xmbox_test::RecordingHost &recorder() { return recorder_; }
    Calls Trace() const { return recorder_.TraceLines(); }

  private:
    xmbox_test::RecordingHost recorder_;
    FilterInstance instance_{};
};

}  // namespace decode_test

#endif
