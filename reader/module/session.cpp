#include "reader/module/session.h"

#include "reader/errors.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace xmbox::internal {

const std::initializer_list<int16_t> kAllRoutines = {
    SO_CHARACTER,
    SO_CONTROL,
    SO_BREAK,
    SO_MESSAGE_REFERENCE,
    SO_SECTION_FIELDS_BEGIN,
    SO_SECTION_FIELDS_END,
    SO_SECTION_BEGIN,
    SO_SECTION_NAME,
    SO_FATAL_ERROR,
    SO_FIELD_BEGIN,
    SO_FIELD_END,
    SO_CHARSET,
    SO_FIELD_DECLARE_3,
    SO_FIELD_DECLARE_1,
    SO_FIELD_DECLARE_2,
    SO_FIELD_CONTENT,
};

// ------------------------------------------------------------- handles

namespace {

// Live sessions' handlers by handle, in chunks that never move, so that a
// routine finds its handler without a lock while other threads register
// theirs. A slot is reused once its session is gone, under a new check
// word, so stale words never reach a later session.
struct Slot {
    std::atomic<RoutineHandler *> handler{nullptr};
    std::atomic<uint32_t> check{0};
    uint32_t generation = 0;  // under the table's lock
};

constexpr uint32_t kChunkSlots = 256;
constexpr uint32_t kChunks = 16384;  // four million sessions at once

// The chunks alone are constant-initialised, so that the routines, which
// look a handler up on every character, reach them without a guard for
// their construction. The book of free and used slots is taken only to
// register and unregister, and has a lock whose constructor is not
// constant everywhere (the Windows threads' is not).
struct HandleTable {
    std::atomic<Slot *> chunks[kChunks] = {};
};
constinit HandleTable g_handles;

inline HandleTable &Handles() { return g_handles; }

struct HandleBook {
    std::mutex lock;
    std::vector<uint32_t> free;
    uint32_t used = 0;  // slots ever handed out
};

HandleBook &Book() {
    static HandleBook book;
    return book;
}

// The second word marks the first (and the slot's reuse), so that a module
// mixing up the two words, or passing something else, is caught.
uint32_t CheckWord(uint32_t handle, uint32_t generation) {
    return 0x786D6278u ^ (handle * 0x9E3779B9u) ^ (generation * 0x85EBCA6Bu);
}

inline Slot *SlotAt(uint32_t handle) {
    uint32_t chunk = handle / kChunkSlots;
    if (chunk >= kChunks) return nullptr;
    Slot *slots = Handles().chunks[chunk].load(std::memory_order_acquire);
    return slots == nullptr ? nullptr : &slots[handle % kChunkSlots];
}

// Registers a handler: its handle and check word.
uint32_t Register(RoutineHandler *handler, uint32_t *check) {
    HandleBook &t = Book();
    std::lock_guard<std::mutex> guard(t.lock);
    uint32_t handle;
    if (!t.free.empty()) {
        handle = t.free.back();
        t.free.pop_back();
    } else {
        if (t.used == kChunks * kChunkSlots) throw std::bad_alloc();
        handle = t.used++;
        uint32_t chunk = handle / kChunkSlots;
        std::atomic<Slot *> &slots = Handles().chunks[chunk];
        if (slots.load(std::memory_order_relaxed) == nullptr)
            slots.store(new Slot[kChunkSlots], std::memory_order_release);
    }
    Slot *slot = SlotAt(handle);
    *check = CheckWord(handle, slot->generation);
    slot->check.store(*check, std::memory_order_relaxed);
    slot->handler.store(handler, std::memory_order_relaxed);
    return handle;
}

void Unregister(uint32_t handle) {
    HandleBook &t = Book();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot *slot = SlotAt(handle);
    slot->handler.store(nullptr, std::memory_order_relaxed);
    ++slot->generation;
    t.free.push_back(handle);
}

// ------------------------------------------------------- leaving the module

// The innermost entry point call of this thread: where a fault jumps to.
// Trivially destructible, as everything between the setjmp and the
// longjmp must be.
struct CallFrame {
    std::jmp_buf jump;
    CallFrame *outer;
    Session *session;
};
thread_local CallFrame *t_frame = nullptr;

// Records the fault in the session being called and leaves the module.
// Outside any call (which the calling order never does) it returns.
[[gnu::noinline, gnu::cold]] void Abandon(int status, const char *message) {
    CallFrame *frame = t_frame;
    if (frame == nullptr) return;
    frame->session->RecordFault(status, message);
    std::longjmp(frame->jump, 1);
}

// Out of line, so that the check before it stays a few instructions.
[[gnu::noinline, gnu::cold]] void ForeignWords(int routine, uint32_t user1, uint32_t user2) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the module called routine %d with user words 0x%x 0x%x, which are not the "
                  "host's",
                  routine, user1, user2);
    Abandon(XMBOX_MODULE_FAULT, text);
}

// The handler of a routine's words, inlined into every routine; null
// (after a fault that could not jump) for words that are not the host's.
inline RoutineHandler *Lookup(int routine, uint32_t user1, uint32_t user2) {
    if (Slot *slot = SlotAt(user1)) {
        RoutineHandler *h = slot->handler.load(std::memory_order_relaxed);
        if (h != nullptr && slot->check.load(std::memory_order_relaxed) == user2) return h;
    }
    ForeignWords(routine, user1, user2);
    return nullptr;
}

// what is null when the handler ran out of memory (a field's text, a
// row): the same failure, and exit code, as the module's own. Anything
// else is the library's own fault, and told as one.
[[gnu::noinline, gnu::cold]] void HandlerThrew(const char *what) {
    char text[512];
    std::snprintf(text, sizeof text, what == nullptr ? "out of memory" : "internal error: %s",
                  what);
    Abandon(what == nullptr ? XMBOX_MODULE_FAULT : XMBOX_INTERNAL, text);
}

// ---------------------------------------------------------- trampolines

// Each routine finds its handler by the user words and forwards the call.
// An exception stops at the routine's own frame: it becomes the session's
// fault, and the session leaves the module.
template <typename R, typename F>
[[gnu::always_inline]] inline R Dispatch(int routine, uint32_t user1, uint32_t user2,
                                         R fallback, F &&call) {
    RoutineHandler *h = Lookup(routine, user1, user2);
    if (h == nullptr) return fallback;
    // The jump waits until the exception is done with: nothing may leave a
    // handler by longjmp.
    char what[256];
    bool outOfMemory = false;
    try {
        return call(*h);
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    } catch (const std::length_error &) {
        outOfMemory = true;  // a text longer than a string can grow to
    } catch (const std::exception &e) {
        std::snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
        std::snprintf(what, sizeof what, "an unknown exception");
    }
    HandlerThrew(outOfMemory ? nullptr : what);
    return fallback;
}

struct Nothing {};

template <typename F>
[[gnu::always_inline]] inline void Forward(int routine, uint32_t user1, uint32_t user2,
                                           F &&call) {
    Dispatch(routine, user1, user2, Nothing{}, [&](RoutineHandler &h) {
        call(h);
        return Nothing{};
    });
}

void OnCharacter(uint32_t code, uint32_t u1, uint32_t u2) {
    Forward(SO_CHARACTER, u1, u2, [&](RoutineHandler &h) { h.TakeCharacter(code); });
}
void OnControl(uint32_t control, uint32_t u1, uint32_t u2) {
    Forward(SO_CONTROL, u1, u2, [&](RoutineHandler &h) { h.Control(control); });
}
uint16_t OnBreak(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
    return Dispatch(SO_BREAK, u1, u2, uint16_t{0},
                    [&](RoutineHandler &h) { return h.Break(kind, zero); });
}
void OnMessageReference(const uint32_t *words, uint32_t u1, uint32_t u2) {
    Forward(SO_MESSAGE_REFERENCE, u1, u2,
            [&](RoutineHandler &h) { h.MessageReference(words); });
}
void OnSectionFieldsBegin(uint32_t u1, uint32_t u2) {
    Forward(SO_SECTION_FIELDS_BEGIN, u1, u2,
            [&](RoutineHandler &h) { h.SectionFieldsBegin(); });
}
void OnSectionFieldsEnd(uint32_t u1, uint32_t u2) {
    Forward(SO_SECTION_FIELDS_END, u1, u2, [&](RoutineHandler &h) { h.SectionFieldsEnd(); });
}
void OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    Forward(SO_SECTION_BEGIN, u1, u2, [&](RoutineHandler &h) { h.SectionBegin(a, b, c); });
}
void OnSectionName(const char *name, uint32_t u1, uint32_t u2) {
    Forward(SO_SECTION_NAME, u1, u2, [&](RoutineHandler &h) { h.SectionName(name); });
}
// The module relies on routine 20 not returning: the handler is told, and
// the session leaves the module.
void OnFatalError(uint32_t code, uint32_t u1, uint32_t u2) {
    Forward(SO_FATAL_ERROR, u1, u2, [&](RoutineHandler &h) { h.FatalError(code); });
    if (t_frame == nullptr) return;
    t_frame->session->RecordFatal(code);
    std::longjmp(t_frame->jump, 1);
}
void OnFieldBegin(uint32_t tag, uint32_t item, const uint32_t *fieldId, uint32_t u1,
                  uint32_t u2) {
    Forward(SO_FIELD_BEGIN, u1, u2, [&](RoutineHandler &h) {
        h.FieldBegin(tag, item, fieldId != nullptr ? *fieldId : 0);
    });
}
void OnFieldEnd(uint32_t tag, uint32_t item, uint32_t u1, uint32_t u2) {
    Forward(SO_FIELD_END, u1, u2, [&](RoutineHandler &h) { h.FieldEnd(tag, item); });
}
void OnCharset(uint32_t id, uint32_t u1, uint32_t u2) {
    Forward(SO_CHARSET, u1, u2, [&](RoutineHandler &h) { h.Charset(id); });
}
void OnFieldDeclare3(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1, uint32_t u2) {
    Forward(SO_FIELD_DECLARE_3, u1, u2,
            [&](RoutineHandler &h) { h.FieldDeclare3(a, b, c, d); });
}
void OnFieldDeclare1(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    Forward(SO_FIELD_DECLARE_1, u1, u2, [&](RoutineHandler &h) { h.FieldDeclare1(a, b, c); });
}
void OnFieldDeclare2(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    Forward(SO_FIELD_DECLARE_2, u1, u2, [&](RoutineHandler &h) { h.FieldDeclare2(a, b, c); });
}
void OnFieldContent(uint32_t u1, uint32_t u2) {
    Forward(SO_FIELD_CONTENT, u1, u2, [&](RoutineHandler &h) { h.FieldContent(); });
}

// The extraction's progress callback: its one word is the handle.
uint32_t OnCopyProgress(uint32_t handle, uint32_t percent) {
    Slot *slot = SlotAt(handle);
    RoutineHandler *h =
        slot != nullptr ? slot->handler.load(std::memory_order_relaxed) : nullptr;
    if (h == nullptr) return 0;
    char what[256];
    try {
        return h->CopyProgress(percent);
    } catch (const std::exception &e) {
        std::snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
        std::snprintf(what, sizeof what, "an unknown exception");
    }
    HandlerThrew(what);
    return 1;
}

template <typename Fn>
SoRoutine Generic(Fn fn) {
    return reinterpret_cast<SoRoutine>(fn);
}

SoRoutine RoutineFor(int16_t id) {
    switch (id) {
    case SO_CHARACTER: return Generic(&OnCharacter);
    case SO_CONTROL: return Generic(&OnControl);
    case SO_BREAK: return Generic(&OnBreak);
    case SO_MESSAGE_REFERENCE: return Generic(&OnMessageReference);
    case SO_SECTION_FIELDS_BEGIN: return Generic(&OnSectionFieldsBegin);
    case SO_SECTION_FIELDS_END: return Generic(&OnSectionFieldsEnd);
    case SO_SECTION_BEGIN: return Generic(&OnSectionBegin);
    case SO_SECTION_NAME: return Generic(&OnSectionName);
    case SO_FATAL_ERROR: return Generic(&OnFatalError);
    case SO_FIELD_BEGIN: return Generic(&OnFieldBegin);
    case SO_FIELD_END: return Generic(&OnFieldEnd);
    case SO_CHARSET: return Generic(&OnCharset);
    case SO_FIELD_DECLARE_3: return Generic(&OnFieldDeclare3);
    case SO_FIELD_DECLARE_1: return Generic(&OnFieldDeclare1);
    case SO_FIELD_DECLARE_2: return Generic(&OnFieldDeclare2);
    case SO_FIELD_CONTENT: return Generic(&OnFieldContent);
    default: return nullptr;
    }
}

// Option 112 is one process-wide setting that VwLocalUp reads: setting it
// and creating the context happen under one lock, so that each instance
// gets the size its reader asked for.
std::mutex &OptionLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// -------------------------------------------------------------- session

Session::Session(const Module &module, InputView &input, RoutineHandler &handler,
                 uint32_t bufferKib)
    : module_(module), input_(input), handler_(handler) {
    instance_ = module_.allocProc();
    if (instance_ == nullptr) {
        throw Failure(XMBOX_MODULE_FAULT, input_.name(),
                      "the module cannot create its instance (out of memory)");
    }
    {
        std::lock_guard<std::mutex> guard(OptionLock());
        if (bufferKib != 0) {
            UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, &bufferKib, sizeof bufferKib);
        } else {
            UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, nullptr, 0);
        }
        module_.localUp(input_.io(), &context_, instance_);
    }
    if (context_ == nullptr) {
        module_.freeProc(instance_);
        throw Failure(XMBOX_MODULE_FAULT, input_.name(),
                      "the module cannot create its input context (out of memory)");
    }
    try {
        handle_ = Register(&handler_, &check_);
    } catch (...) {
        HostIO *io = nullptr;
        module_.localDown(context_, &io);
        module_.freeProc(instance_);
        throw;
    }
}

Session::~Session() {
    // After a fault too: the instance is thrown away whole.
    if (open_) module_.streamClose(context_, instance_);
    HostIO *io = nullptr;
    module_.localDown(context_, &io);
    module_.freeProc(instance_);
    Unregister(handle_);
}

void Session::RecordFault(int status, std::string message) {
    if (faultStatus_ != 0) return;
    faultStatus_ = status;
    faultMessage_ = std::move(message);
}

void Session::RecordFatal(uint32_t code) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "the module gave up reading (fatal error %u, out of memory)", code);
    RecordFault(XMBOX_MODULE_FAULT, input_.name() + ": " + text);
}

template <typename Call>
void Session::Guarded(Call &&call) {
    if (dead_) throw Failure(faultStatus_, "", faultMessage_);
    CallFrame frame;
    frame.outer = t_frame;
    frame.session = this;
    t_frame = &frame;
    if (setjmp(frame.jump) == 0) {
        call();
        t_frame = frame.outer;
        return;
    }
    t_frame = frame.outer;
    dead_ = true;
    throw Failure(faultStatus_, "", faultMessage_);
}

void Session::Open(std::initializer_list<int16_t> routines) {
    for (int16_t id : routines) module_.setSoRtn(id, RoutineFor(id), instance_);
    module_.setSoRtn(SO_FATAL_ERROR, RoutineFor(SO_FATAL_ERROR), instance_);
    module_.setUser(handle_, check_, instance_);
    uint16_t status = 0;
    Guarded([&] {
        module_.streamOpen(context_, 0, 0, 0, instance_);
        open_ = true;
        status = module_.streamSection(context_, instance_);
    });
    if (status == STATUS_NO_MEMORY) {
        dead_ = true;
        RecordFault(XMBOX_MODULE_FAULT,
                    input_.name() + ": the module cannot obtain its buffers (out of memory)");
        throw Failure(faultStatus_, "", faultMessage_);
    }
}

void Session::Read() {
    Guarded([&] { module_.streamRead(context_, instance_); });
}

SaveData Session::Remember() {
    SaveData point{};
    Guarded([&] {
        module_.streamTell(context_, instance_);
        module_.getData(&point, instance_);
    });
    return point;
}

void Session::Return(const SaveData &point) {
    Guarded([&] {
        module_.setData(&point, instance_);
        module_.streamSeek(context_, instance_);
    });
}

uint16_t Session::Extract(const ExtractRequest &request, bool withProgress,
                          uint16_t *errorDetail) {
    uint16_t status = 0;
    Guarded([&] {
        status = module_.doSpecial(context_, &request, withProgress ? &OnCopyProgress : nullptr,
                                   handle_, errorDetail, 0, instance_);
    });
    return status;
}

}  // namespace xmbox::internal
