/* A stand-in module that misbehaves on purpose, as XMBOX_TEST_MODULE_FAULT
 * says, so that the command's handling of a module's failures can be
 * seen:
 *   fatal        VwStreamSection calls routine 20 (fatal error 461)
 *   no-memory    VwStreamSection answers 13
 *   no-context   VwLocalUp gives no input context
 *   words        the first routine call carries user words the host never set
 *   copy-memory  the input holds one message, of bytes 0 to its end, and
 *                copying it out writes its first line and answers 13, as
 *                when the line buffer cannot grow for the next line
 * Everything else does nothing, and the reading ends at once. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xmbox/xmbox.h"

#define EXPORT __attribute__((visibility("default")))

static SoRoutine g_routines[SO_ROUTINE_MAX_ID + 1];
static uint32_t g_user1, g_user2;
static uint64_t g_instance[8], g_context[8];
static int g_reported;  /* copy-memory: the one message was reported */

static const char *Fault(void) {
    const char *f = getenv("XMBOX_TEST_MODULE_FAULT");
    return f != NULL ? f : "";
}

static FilterInstance *AllocProc(void) { return (FilterInstance *)g_instance; }
static void FreeProc(FilterInstance *instance) { (void)instance; }
static void LocalUp(HostIO *io, InputContext **context, FilterInstance *instance) {
    (void)io, (void)instance;
    memset(g_routines, 0, sizeof g_routines);
    *context = strcmp(Fault(), "no-context") == 0 ? NULL : (InputContext *)g_context;
}
static void LocalDown(InputContext *context, HostIO **io) {
    (void)context;
    *io = NULL;
}
static void SetSoRtn(int16_t id, SoRoutine routine, FilterInstance *instance) {
    (void)instance;
    if (id >= SO_ROUTINE_MIN_ID && id <= SO_ROUTINE_MAX_ID) g_routines[id] = routine;
}
static void SetUser(uint32_t user1, uint32_t user2, FilterInstance *instance) {
    (void)instance;
    g_user1 = user1;
    g_user2 = user2;
}
static uint16_t StreamOpen(InputContext *c, uint32_t a, uint32_t b, uint32_t d,
                           FilterInstance *i) {
    (void)c, (void)a, (void)b, (void)d, (void)i;
    return 0;
}
static uint16_t StreamSection(InputContext *context, FilterInstance *instance) {
    (void)context, (void)instance;
    g_reported = 0;
    if (strcmp(Fault(), "fatal") == 0 && g_routines[SO_FATAL_ERROR] != NULL) {
        ((SoFatalErrorRoutine)g_routines[SO_FATAL_ERROR])(MBOX_FATAL_ERROR, g_user1, g_user2);
    }
    if (strcmp(Fault(), "no-memory") == 0) return STATUS_NO_MEMORY;
    if (strcmp(Fault(), "words") == 0 && g_routines[SO_FATAL_ERROR] != NULL) {
        ((SoFatalErrorRoutine)g_routines[SO_FATAL_ERROR])(MBOX_FATAL_ERROR, g_user1 + 7,
                                                          g_user2);
    }
    return 0;
}
static uint16_t StreamRead(InputContext *context, FilterInstance *instance) {
    (void)context, (void)instance;
    if (strcmp(Fault(), "copy-memory") == 0 && !g_reported && g_routines[SO_BREAK] != NULL &&
        g_routines[SO_MESSAGE_REFERENCE] != NULL) {
        g_reported = 1;
        uint32_t words[4] = {16, 0, 0, 60};
        ((SoMessageReferenceRoutine)g_routines[SO_MESSAGE_REFERENCE])(words, g_user1, g_user2);
        if (((SoBreakRoutine)g_routines[SO_BREAK])(BREAK_AFTER_MESSAGE, 0, g_user1, g_user2))
            return 0;
    }
    if (g_routines[SO_BREAK] != NULL) {
        ((SoBreakRoutine)g_routines[SO_BREAK])(BREAK_END_OF_INPUT, 0, g_user1, g_user2);
    }
    return 0;
}
static uint16_t StreamNothing(InputContext *context, FilterInstance *instance) {
    (void)context, (void)instance;
    return 0;
}
static void StreamClose(InputContext *context, FilterInstance *instance) {
    (void)context, (void)instance;
}
static uint32_t GetInfo(void *answer, uint16_t type) {
    (void)answer, (void)type;
    return 0;
}
static void Data(void *data, FilterInstance *instance) { (void)data, (void)instance; }
static uint16_t DoSpecial(InputContext *c, const ExtractRequest *r, ExtractProgress p,
                          uint32_t pu, uint16_t *detail, uint32_t unused, FilterInstance *i) {
    (void)c, (void)p, (void)pu, (void)detail, (void)unused, (void)i;
    if (strcmp(Fault(), "copy-memory") == 0 && r != NULL && r->output != NULL) {
        static const char line[] = "Subject: the first line\n";
        uint32_t written = 0;
        r->output->write(r->output, line, sizeof line - 1, &written);
        return STATUS_NO_MEMORY;
    }
    return 0;
}
static void Nothing(void) {}

#define WORD(f) ((void *)(uintptr_t)(f))

EXPORT void VwGetRtns(void **table, uint16_t version) {
    table[34] = table[35] = NULL;
    if (version == 0) return;
    void *words[19] = {WORD(StreamOpen),
                       WORD(StreamSection),
                       WORD(StreamRead),
                       WORD(StreamNothing),
                       WORD(StreamNothing),
                       WORD(GetInfo),
                       WORD(Data),
                       WORD(Data),
                       WORD(LocalUp),
                       WORD(LocalDown),
                       WORD(AllocProc),
                       WORD(FreeProc),
                       WORD(SetUser),
                       WORD(SetSoRtn),
                       WORD(StreamClose),
                       NULL,
                       NULL,
                       WORD(Nothing),
                       WORD(DoSpecial)};
    for (int w = 0; w < 19; ++w) table[w] = words[w];
    for (int w = 19; w < 34; ++w) table[w] = NULL;
}
