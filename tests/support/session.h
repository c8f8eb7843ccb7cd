// A filtering session driven in the host's calling order.
//
// Session runs the steps a host takes before reading, up to the stage
// asked for (all of them by default):
//   kAllocated  VwAllocProc
//   kLocalUp    VwLocalUp over the input
//   kInstalled  the recording host's routines (VwSetSoRtn) and VwSetUser
//   kOpened     VwStreamOpen
//   kSectioned  VwStreamSection
// and on destruction (or Teardown) undoes them: VwStreamClose if the stream
// was opened, VwLocalDown (checking that it hands back the input object),
// VwFreeProc. Each step can also be taken by hand from the stage before.
//
//     ScriptedInput input("From a Mon Jan  1 00:00:00 2024\n\nbody\n");
//     Session s(input.io());
//     s.host().QueueBreakAnswers({0});
//     s.Read();
//     EXPECT_TRUE(TraceMatches(expected, s.host().Trace()));
#ifndef XMBOX_TESTS_SUPPORT_SESSION_H
#define XMBOX_TESTS_SUPPORT_SESSION_H

#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"
#include "support/recording_host.h"
#include "xmbox/xmbox.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace xmbox_test {

// The trace of the section declaration that every VwStreamSection makes,
// call by call, as hosts expect it.
inline constexpr char kSectionDeclarationTrace[] =
    "18 0xa 0x0 0x0\n"
    "19 \"MBOX Section\"\n"
    "13\n"
    "100 0x23 0x14e20 0x5\n"
    "101 0x0 0xc000000 0x1000b\n"
    "99 0x4f 0x2 0x0 0x0\n"
    "100 0x23 0x1367c 0x5\n"
    "101 0x0 0x0 0x1000b\n"
    "99 0x4f 0x2 0x0 0x0\n"
    "100 0x23 0x1367d 0x5\n"
    "101 0x0 0x0 0x1000b\n"
    "99 0x4f 0x2 0x0 0x0\n"
    "100 0x0 0x0 0x5\n"
    "101 0x0 0x0 0x10013\n"
    "99 0x4f 0x2 0x0 0x0\n"
    "17\n"
    "90 0x14b00000\n";

enum class SessionStage { kNone, kAllocated, kLocalUp, kInstalled, kOpened, kSectioned };

struct SessionOptions {
    SessionStage until = SessionStage::kSectioned;
    // Routine ids left as the empty routine when installing.
    std::vector<int> uninstalled;
};

class Session {
  public:
    explicit Session(HostIO *input, SessionOptions options = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The steps, each from the stage before it. Open and Section answer the
    // module's status.
    void Allocate();
    void LocalUp();
    void Install();
    uint16_t Open();
    uint16_t Section();

    // The entry points of a declared stream.
    uint16_t Read();
    uint16_t Tell();
    uint16_t Seek();
    uint16_t Extract(const ExtractRequest *request, ExtractProgress progress = nullptr,
                     uint32_t progressUser = 0, uint16_t *errorDetail = nullptr);
    SaveData GetData() const;
    void SetData(const SaveData &data);

    // VwStreamClose (the stage goes back to kInstalled); then Teardown
    // undoes the rest. Both may be called early; the destructor finishes.
    void Close();
    void Teardown();

    // Runs body inside the host's RunUntilFatal: true when routine 20
    // jumped out of it.
    template <typename Body>
    bool UntilFatal(Body body) {
        return host_.RunUntilFatal(body);
    }

    SessionStage stage() const { return stage_; }
    FilterInstance *instance() const { return instance_; }
    InputContext *context() const { return context_; }
    HostIO *input() const { return input_; }
    RecordingHost &host() { return host_; }
    uint16_t sectionStatus() const { return sectionStatus_; }

  private:
    void Expect(SessionStage before, const char *step) const;

    HostIO *input_;
    SessionOptions options_;
    RecordingHost host_;
    SessionStage stage_ = SessionStage::kNone;
    FilterInstance *instance_ = nullptr;
    InputContext *context_ = nullptr;
    bool opened_ = false;
    uint16_t sectionStatus_ = 0;
};

// Sets a host global option for the life of the object and restores the
// option's earlier state (set or absent) after.
class ScopedGlobalOption {
  public:
    ScopedGlobalOption(uint32_t id, const void *value, uint32_t size);
    // The usual case: a 32-bit number, as option 112 is given.
    ScopedGlobalOption(uint32_t id, uint32_t value) : ScopedGlobalOption(id, &value, 4) {}
    ~ScopedGlobalOption();
    ScopedGlobalOption(const ScopedGlobalOption &) = delete;
    ScopedGlobalOption &operator=(const ScopedGlobalOption &) = delete;

  private:
    uint32_t id_;
    bool wasSet_ = false;
    std::vector<unsigned char> old_;
};

}  // namespace xmbox_test

#endif
