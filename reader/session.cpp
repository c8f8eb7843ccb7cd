/*
 * Drives the reading module through its C entry points and turns the calls it makes back into
 * virtual calls on a RoutineHandler. Each Session puts its handler in g_handles and gives the
 * module the index and a check word; the trampolines get both words back, find the handler by them
 * and forward the call. Open comes before the reading calls, as it installs the routines and opens
 * the stream. Session reports its own failures by throwing CommandError, while a failure inside a
 * routine ends the program through AbortFromRoutine.
 */
#include "reader/session.h"

#include "cli/errors.h"
#include "reader/system.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace xmbox_cli {

// Each id here needs a case in RoutineFor, or Open would install a null routine for it. The array
// behind the list lives as long as this global.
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

void AbortFromRoutine(int code, const std::string &message) {
    // Comes first because std::exit does not unwind the stack: no destructor of a local object
    // will run to remove the file.
    sys::RemoveCleanupFile();
    // Output written so far goes out ahead of the message when both streams share a terminal or
    // log.
    std::fflush(stdout);
    std::fprintf(stderr, "xmbox: %s\n", message.c_str());
    std::exit(code);
}

void RoutineHandler::FatalError(uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "%u", code);
    AbortFromRoutine(
        kExitModuleFault,
        mailboxName + ": the module gave up reading (fatal error " + text + ", out of memory)");
}

// ------------------------------------------------------------- handles

namespace {

// Live sessions' handlers by handle; a freed handle's entry is null and
// is not reused, so stale words never reach a later session. A plain
// global rather than a function's static: it is read on every routine
// call, once a character.
std::vector<RoutineHandler *> g_handles;

// Out of line, so that the check before it stays a few instructions.
[[noreturn, gnu::noinline, gnu::cold]] void ForeignWords(int routine, uint32_t user1,
                                                         uint32_t user2) {
    // Room enough: the words print as at most 8 hex digits each, so the whole text stays near a
    // hundred characters.
    char text[160];
    std::snprintf(text, sizeof text,
                  "the module called routine %d with user words 0x%x 0x%x, which are not the "
                  "host's",
                  routine, user1, user2);
    AbortFromRoutine(kExitModuleFault, text);
}

}  // namespace

namespace {

// HandlerForWords, inlined into every routine.
inline RoutineHandler *Lookup(int routine, uint32_t user1, uint32_t user2) {
    // The index comes from the module, so it is checked before it is used.
    if (user1 < g_handles.size()) {
        RoutineHandler *h = g_handles[user1];
        // A null entry means a session already destroyed. The check word catches wrong words whose
        // first is in range: 0, 0 fails, since handle 0 goes with 0x786D6278, and handle 1 with
        // 0xE65A1BC1.
        if (h != nullptr && user2 == HandleCheckWord(user1)) return h;
    }
    ForeignWords(routine, user1, user2);
}

}  // namespace

RoutineHandler *HandlerForWords(int routine, uint32_t user1, uint32_t user2) {
    return Lookup(routine, user1, user2);
}

// ---------------------------------------------------------- trampolines

namespace {

// Each routine finds its handler by the user words and forwards the call.
// Nothing may unwind into the module: an exception here ends the program.
template <typename F>
auto Guard(int routine, uint32_t user1, uint32_t user2, F &&call) {
    // Bad words end the program inside Lookup, so h is not null below.
    RoutineHandler *h = Lookup(routine, user1, user2);
    try {
        // The return type follows the lambda's, void for most routines and uint16_t for OnBreak.
        // The catch branches need no value because AbortFromRoutine does not return.
        return call(*h);
    } catch (const std::exception &e) {
        AbortFromRoutine(kExitModuleFault, std::string("internal error: ") + e.what());
    } catch (...) {
        AbortFromRoutine(kExitModuleFault, "internal error");
    }
}

// The trampolines take the module's own arguments first and the two user words last. The words
// serve only to find the handler and are not passed on to it.
void OnCharacter(uint32_t code, uint32_t u1, uint32_t u2) {
    Guard(SO_CHARACTER, u1, u2, [&](RoutineHandler &h) { h.Character(code); });
}
void OnControl(uint32_t control, uint32_t u1, uint32_t u2) {
    Guard(SO_CONTROL, u1, u2, [&](RoutineHandler &h) { h.Control(control); });
}
uint16_t OnBreak(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
    return Guard(SO_BREAK, u1, u2, [&](RoutineHandler &h) { return h.Break(kind, zero); });
}
void OnMessageReference(const uint32_t *words, uint32_t u1, uint32_t u2) {
    Guard(SO_MESSAGE_REFERENCE, u1, u2, [&](RoutineHandler &h) { h.MessageReference(words); });
}
void OnSectionFieldsBegin(uint32_t u1, uint32_t u2) {
    Guard(SO_SECTION_FIELDS_BEGIN, u1, u2, [&](RoutineHandler &h) { h.SectionFieldsBegin(); });
}
void OnSectionFieldsEnd(uint32_t u1, uint32_t u2) {
    Guard(SO_SECTION_FIELDS_END, u1, u2, [&](RoutineHandler &h) { h.SectionFieldsEnd(); });
}
void OnSectionBegin(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    Guard(SO_SECTION_BEGIN, u1, u2, [&](RoutineHandler &h) { h.SectionBegin(a, b, c); });
}
void OnSectionName(const char *name, uint32_t u1, uint32_t u2) {
    Guard(SO_SECTION_NAME, u1, u2, [&](RoutineHandler &h) { h.SectionName(name); });
}
// Goes without Guard: FatalError is [[noreturn]], so there is no answer to hand back. An override
// has no catch around it and must end the program itself.
void OnFatalError(uint32_t code, uint32_t u1, uint32_t u2) {
    HandlerForWords(SO_FATAL_ERROR, u1, u2)->FatalError(code);
}
void OnFieldBegin(uint32_t tag, uint32_t item, const uint32_t *fieldId, uint32_t u1,
                  uint32_t u2) {
    Guard(SO_FIELD_BEGIN, u1, u2, [&](RoutineHandler &h) {
        // Handlers get the id by value and need no null test; 0 therefore also stands for a field
        // that came without an id.
        h.FieldBegin(tag, item, fieldId != nullptr ? *fieldId : 0);
    });
}
void OnFieldEnd(uint32_t tag, uint32_t item, uint32_t u1, uint32_t u2) {
    Guard(SO_FIELD_END, u1, u2, [&](RoutineHandler &h) { h.FieldEnd(tag, item); });
}
void OnCharset(uint32_t id, uint32_t u1, uint32_t u2) {
    Guard(SO_CHARSET, u1, u2, [&](RoutineHandler &h) { h.Charset(id); });
}
// The digit in the name is not a count of arguments: this one takes four words, FieldDeclare1 and
// FieldDeclare2 three.
void OnFieldDeclare3(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1, uint32_t u2) {
    Guard(SO_FIELD_DECLARE_3, u1, u2, [&](RoutineHandler &h) { h.FieldDeclare3(a, b, c, d); });
}
void OnFieldDeclare1(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    Guard(SO_FIELD_DECLARE_1, u1, u2, [&](RoutineHandler &h) { h.FieldDeclare1(a, b, c); });
}
void OnFieldDeclare2(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    Guard(SO_FIELD_DECLARE_2, u1, u2, [&](RoutineHandler &h) { h.FieldDeclare2(a, b, c); });
}
void OnFieldContent(uint32_t u1, uint32_t u2) {
    Guard(SO_FIELD_CONTENT, u1, u2, [&](RoutineHandler &h) { h.FieldContent(); });
}

// The cast drops the signature, so the compiler cannot check it. Each trampoline's parameters must
// match exactly what the module passes for that id, as a call through a mismatched type is
// undefined.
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

}  // namespace

// -------------------------------------------------------------- session

Session::Session(const Module &module, InputFile &input, RoutineHandler &handler)
    : module_(module), input_(input), handler_(handler) {
    // Set before anything can fail, so that the errors below and any later FatalError can name the
    // mailbox.
    handler_.mailboxName = DisplayName(input.name());
    instance_ = module_.allocProc();
    if (instance_ == nullptr) {
        throw CommandError(kExitModuleFault, handler_.mailboxName,
                           "the module cannot create its instance (out of memory)");
    }
    module_.localUp(input_.io(), &context_, instance_);
    if (context_ == nullptr) {
        // A constructor that throws gets no destructor call, so the instance is freed by hand
        // here.
        module_.freeProc(instance_);
        throw CommandError(kExitModuleFault, handler_.mailboxName,
                           "the module cannot create its input context (out of memory)");
    }
    // The handle is the index that push_back is about to fill: 0 for the first session, 1 for the
    // next. Registering last means a failed constructor leaves no entry. Only a pointer is stored,
    // so the handler must outlive the session.
    handle_ = static_cast<uint32_t>(g_handles.size());
    g_handles.push_back(&handler_);
}

// Undoes the setup in reverse. The table entry goes last, so a routine called while the module
// closes down still finds its handler.
Session::~Session() {
    if (open_) module_.streamClose(context_, instance_);
    // Receives the pointer localDown writes; it is dropped, as input_ only refers to the caller's
    // object.
    HostIO *io = nullptr;
    module_.localDown(context_, &io);
    module_.freeProc(instance_);
    // Nulled rather than erased: erasing would shift later entries and point their sessions'
    // handles at the wrong handlers.
    g_handles[handle_] = nullptr;
}

void Session::Open(std::initializer_list<int16_t> routines) {
    for (int16_t id : routines) module_.setSoRtn(id, RoutineFor(id), instance_);
    // Covers lists that leave this id out; for kAllRoutines, which has it, the same routine is
    // simply set again.
    module_.setSoRtn(SO_FATAL_ERROR, RoutineFor(SO_FATAL_ERROR), instance_);
    // Must precede streamOpen, so that a routine called from then on carries words Lookup accepts.
    module_.setUser(handle_, HandleCheckWord(handle_), instance_);
    module_.streamOpen(context_, 0, 0, 0, instance_);
    // Set before the section call, so that if the throw below happens the destructor still closes
    // the stream.
    open_ = true;
    if (module_.streamSection(context_, instance_) == STATUS_NO_MEMORY) {
        throw CommandError(kExitModuleFault, handler_.mailboxName,
                           "the module cannot obtain its buffers (out of memory)");
    }
}

// Gives nothing back: the caller learns of a pause or the end from what its handler recorded,
// chiefly in Break.
void Session::Read() { module_.streamRead(context_, instance_); }

SaveData Session::Remember() {
    SaveData point{};
    // The tell comes first, as getData copies out what it left in the instance.
    module_.streamTell(context_, instance_);
    module_.getData(&point, instance_);
    return point;
}

void Session::Return(const SaveData &point) {
    // Mirrors Remember: the saved data must be in the instance before streamSeek acts on it.
    module_.setData(&point, instance_);
    module_.streamSeek(context_, instance_);
}

// Hands the module's status back unchanged and does not throw on failure, so the caller has to
// examine the result.
uint16_t Session::Extract(const ExtractRequest &request, ExtractProgress progress,
                          uint32_t progressUser, uint16_t *errorDetail) {
    return module_.doSpecial(context_, &request, progress, progressUser, errorDetail, 0,
                             instance_);
}

}  // namespace xmbox_cli
