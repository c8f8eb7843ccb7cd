// One filtering job: a filter instance and an input context over one input
// view, driven in the module's calling order, with the host's routines
// installed and its user words set.
//
// The user words are a handle into a table of the library's, never a
// pointer: a 64-bit host cannot pass an address through two 32-bit words.
// Every routine checks on every call that the module handed back exactly
// the words it was given.
//
// Nothing unwinds through the module's frames. Every entry point is called
// under a setjmp of the session's; routine 20 (the module cannot go on),
// words that are not the host's, and a routine handler's exception each
// record the fault and longjmp back there, out of the module's C-style
// frames, which hold nothing to undo. The session is then dead: it answers
// the fault, as a Failure, to the call that met it and to every later one.
#ifndef XMBOX_READER_MODULE_SESSION_H
#define XMBOX_READER_MODULE_SESSION_H

#include "reader/module/host_io.h"
#include "reader/module/module.h"
#include "xmbox/xmbox.h"

#include <initializer_list>
#include <string>

namespace xmbox::internal {

// What a job does with the module's output. Called from inside the
// module: an implementation may throw (the session turns it into a fault
// without unwinding the module), but records what it needs and acts once
// the entry point has returned wherever it can.
class RoutineHandler {
  public:
    virtual ~RoutineHandler() = default;
    virtual void Character(uint32_t /*code*/) {}
    virtual void Control(uint32_t /*control*/) {}
    // Kind BREAK_AFTER_MESSAGE wants 0 to go on, non-zero to pause; the
    // answer after BREAK_END_OF_INPUT is not read.
    virtual uint16_t Break(uint32_t /*kind*/, uint32_t /*zero*/) { return 0; }
    virtual void MessageReference(const uint32_t * /*words*/) {}
    virtual void SectionBegin(uint32_t, uint32_t, uint32_t) {}
    virtual void SectionName(const char * /*name*/) {}
    virtual void SectionFieldsBegin() {}
    virtual void SectionFieldsEnd() {}
    // Told before the reading is abandoned: the module cannot go on.
    virtual void FatalError(uint32_t /*code*/) {}
    virtual void FieldBegin(uint32_t /*tag*/, uint32_t /*item*/, uint32_t /*fieldId*/) {}
    virtual void FieldEnd(uint32_t /*tag*/, uint32_t /*item*/) {}
    virtual void Charset(uint32_t /*charsetId*/) {}
    virtual void FieldDeclare1(uint32_t, uint32_t, uint32_t) {}
    virtual void FieldDeclare2(uint32_t, uint32_t, uint32_t) {}
    virtual void FieldDeclare3(uint32_t, uint32_t, uint32_t, uint32_t) {}
    virtual void FieldContent() {}
    // An extraction's progress: non-zero stops the copy.
    virtual uint32_t CopyProgress(uint32_t /*percent*/) { return 0; }

    // Routine 1, as the session makes it: the code is stored where the
    // handler has left room for codes, without a call, and given to
    // Character where there is none.
    void TakeCharacter(uint32_t code) {
        if (codeAt_ != codeEnd_) {
            *codeAt_++ = code;
        } else {
            Character(code);
        }
    }

  protected:
    // The room for codes: [codeAt_, codeEnd_), empty unless the handler
    // opens it, which it does only where storing a code is all Character
    // would do.
    uint32_t *codeAt_ = nullptr;
    uint32_t *codeEnd_ = nullptr;
};

// The routine ids that the module calls, all of them.
extern const std::initializer_list<int16_t> kAllRoutines;

class Session {
  public:
    // VwAllocProc, and VwLocalUp over input with option 112 set to
    // bufferKib (0: the module's own default) for this instance alone.
    // Throws Failure (XMBOX_MODULE_FAULT) when the module cannot create
    // them.
    Session(const Module &module, InputView &input, RoutineHandler &handler,
            uint32_t bufferKib);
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
    // VwDoSpecial, with the handler's CopyProgress told the percentage
    // when withProgress.
    uint16_t Extract(const ExtractRequest &request, bool withProgress, uint16_t *errorDetail);

    InputView &input() { return input_; }

    // What a routine records before the session jumps out of the module.
    void RecordFault(int status, std::string message);
    void RecordFatal(uint32_t code);

  private:
    template <typename Call>
    void Guarded(Call &&call);

    const Module &module_;
    InputView &input_;
    RoutineHandler &handler_;
    FilterInstance *instance_ = nullptr;
    InputContext *context_ = nullptr;
    uint32_t handle_ = 0;
    uint32_t check_ = 0;
    bool open_ = false;
    bool dead_ = false;
    int faultStatus_ = 0;
    std::string faultMessage_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_MODULE_SESSION_H
