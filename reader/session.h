// One filtering job: a filter instance and an input context over one
// mailbox, driven in the module's calling order, with the host's routines
// installed and its user words set.
//
// The user words are a handle into a table of the host's, never a pointer:
// a 64-bit host cannot pass an address through two 32-bit words. Every
// routine checks on every call that the module handed back exactly the
// words it was given.
#ifndef XMBOX_CLI_SESSION_H
#define XMBOX_CLI_SESSION_H

#include "reader/host_io.h"
#include "reader/module.h"
#include "xmbox.h"

#include <initializer_list>
#include <string>

namespace xmbox_cli {

// What a command does with the module's output. Called from inside the
// module: an implementation never throws; it records what it needs and the
// command acts once the entry point has returned.
class RoutineHandler {
  public:
    virtual ~RoutineHandler() = default;
    virtual void Character(uint32_t /*code*/) {}
    virtual void Control(uint32_t /*control*/) {}
    // Kind BREAK_AFTER_MESSAGE wants 0 to go on; the answer after
    // BREAK_END_OF_INPUT is not read.
    virtual uint16_t Break(uint32_t /*kind*/, uint32_t /*zero*/) { return 0; }
    virtual void MessageReference(const uint32_t * /*words*/) {}
    virtual void SectionBegin(uint32_t, uint32_t, uint32_t) {}
    virtual void SectionName(const char * /*name*/) {}
    virtual void SectionFieldsBegin() {}
    virtual void SectionFieldsEnd() {}
    // Must not return; the default reports the module's failure and ends
    // the program.
    [[noreturn]] virtual void FatalError(uint32_t code);
    virtual void FieldBegin(uint32_t /*tag*/, uint32_t /*item*/, uint32_t /*fieldId*/) {}
    virtual void FieldEnd(uint32_t /*tag*/, uint32_t /*item*/) {}
    virtual void Charset(uint32_t /*charsetId*/) {}
    virtual void FieldDeclare1(uint32_t, uint32_t, uint32_t) {}
    virtual void FieldDeclare2(uint32_t, uint32_t, uint32_t) {}
    virtual void FieldDeclare3(uint32_t, uint32_t, uint32_t, uint32_t) {}
    virtual void FieldContent() {}

    // The mailbox the handler's session reads, for messages.
    std::string mailboxName;
};

// Ends the program from inside a routine, where nothing may unwind through
// the module: removes the file being written, prints "xmbox: <message>"
// and exits with code.
[[noreturn]] void AbortFromRoutine(int code, const std::string &message);

// The routine ids that the module calls, all of them.
extern const std::initializer_list<int16_t> kAllRoutines;

class Session {
  public:
    // VwAllocProc and VwLocalUp over input. Throws CommandError
    // (kExitModuleFault) when the module cannot create them.
    Session(const Module &module, InputFile &input, RoutineHandler &handler);
    ~Session();  // VwStreamClose (once opened), VwLocalDown, VwFreeProc
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Installs the host's routines for these ids and the user words,
    // then VwStreamOpen and VwStreamSection. Routine 20 is always
    // installed: the module relies on it not returning.
    void Open(std::initializer_list<int16_t> routines);

    // VwStreamRead: summaries until the handler pauses or the input ends.
    void Read();
    // VwStreamTell then VwGetData: a point of the reading to return to.
    SaveData Remember();
    // VwSetData then VwStreamSeek.
    void Return(const SaveData &point);
    // VwDoSpecial.
    uint16_t Extract(const ExtractRequest &request, ExtractProgress progress,
                     uint32_t progressUser, uint16_t *errorDetail);

    InputFile &input() { return input_; }

  private:
    const Module &module_;
    InputFile &input_;
    RoutineHandler &handler_;
    FilterInstance *instance_ = nullptr;
    InputContext *context_ = nullptr;
    uint32_t handle_ = 0;
    bool open_ = false;
};

// The handle's words, and the handler they stand for (a failure if the
// words are not a live handle's). The second word marks the first, so
// that a module mixing up the two words, or passing something else, is
// caught.
inline uint32_t HandleCheckWord(uint32_t handle) {
    return 0x786D6278u ^ (handle * 0x9E3779B9u);
}
RoutineHandler *HandlerForWords(int routine, uint32_t user1, uint32_t user2);

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_SESSION_H
