/* minimal_host: the smallest complete host of the xmbox module.
 *
 *   minimal_host MODULE MAILBOX        one line per message: offsets, subject
 *   minimal_host MODULE MAILBOX N      message N (from 1) to standard output
 *
 * It loads the module at run time, takes the entry points from VwGetRtns,
 * and drives them in the module's calling order. Characters outside ASCII
 * are shown as '?': turning codes into text under each character set is
 * the host's business (docs/hosting.md). POSIX only (dlopen).
 *
 * Exit codes as the xmbox command's: 0, 1 a module that cannot be used,
 * 3 a mailbox that cannot be read, 5 an output that cannot be written. */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xmbox/xmbox.h"

/* The input object: the HostIO slots first, then the host's own fields. */
typedef struct {
    HostIO io;
    FILE *file;
    int error; /* the first failed read's errno: the module cannot tell it */
} FileInput;

static int32_t InRead(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    FileInput *in = (FileInput *)io;
    errno = 0;
    *count = (uint32_t)fread(buffer, 1, size, in->file);
    if (!ferror(in->file)) return 0;
    /* The module takes a failure for the end of input: remember it. */
    if (in->error == 0) in->error = errno != 0 ? errno : EIO;
    return 1;
}
static int32_t InSeek(HostIO *io, uint32_t origin, uint32_t offset) {
    (void)origin; /* always 0: from the start */
    return fseek(((FileInput *)io)->file, (long)offset, SEEK_SET) == 0 ? 0 : 1;
}
static int32_t InTell(HostIO *io, uint32_t *position) {
    *position = (uint32_t)ftell(((FileInput *)io)->file);
    return 0;
}
static int32_t InGetInfo(HostIO *io, uint32_t code, void *data) {
    (void)io, (void)code, (void)data;
    return 1; /* no 64-bit pair: seek and tell are used */
}

/* The output object of an extraction. */
typedef struct {
    HostIO io;
    FILE *file;
} FileOutput;

/* A short write ends the copy; the module does not report it, and the
 * stream's error flag tells it at the end. */
static int32_t OutWrite(HostIO *io, const void *data, uint32_t length, uint32_t *written) {
    *written = (uint32_t)fwrite(data, 1, length, ((FileOutput *)io)->file);
    return *written == length ? 0 : 1;
}

/* The host's state. The user words carry a handle into this table, not a
 * pointer: on a 64-bit host a pointer does not fit a 32-bit word. */
typedef struct {
    char subject[256];
    size_t length;
    uint32_t field;
    uint32_t messages;
    uint32_t wanted; /* pause after this many messages; 0: read all */
    int list;
} Host;

static Host *g_hosts[1];

static Host *HostOf(uint32_t user1, uint32_t user2) {
    if (user1 != 0 || user2 != 0x786D6278u || g_hosts[0] == NULL) {
        fprintf(stderr, "minimal_host: foreign user words\n");
        exit(3);
    }
    return g_hosts[0];
}

static void OnFieldBegin(uint32_t tag, uint32_t item, const uint32_t *fieldId, uint32_t u1,
                         uint32_t u2) {
    Host *h = HostOf(u1, u2);
    (void)tag, (void)item;
    h->field = *fieldId;
    if (h->field == FIELD_SUBJECT) h->length = 0;
}
static void OnCharacter(uint32_t code, uint32_t u1, uint32_t u2) {
    Host *h = HostOf(u1, u2);
    if (h->field == FIELD_SUBJECT && h->length + 1 < sizeof h->subject) {
        h->subject[h->length++] = code >= 0x20 && code < 0x7F ? (char)code : '?';
    }
}
static void OnReference(const uint32_t *words, uint32_t u1, uint32_t u2) {
    Host *h = HostOf(u1, u2);
    if (h->list) {
        h->subject[h->length < sizeof h->subject ? h->length : 0] = '\0';
        printf("%u\t%u\t%u\t%s\n", h->messages + 1, words[2], words[3], h->subject);
    }
}
static uint16_t OnBreak(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
    Host *h = HostOf(u1, u2);
    (void)zero;
    if (kind != BREAK_AFTER_MESSAGE) return 0; /* the end of input: not read */
    h->messages++;
    return h->wanted != 0 && h->messages >= h->wanted ? 1 : 0; /* 1: pause */
}
static void OnFatal(uint32_t code, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    fprintf(stderr, "minimal_host: the module gave up (%u)\n", code);
    exit(3); /* routine 20 must not return to the module */
}

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: minimal_host MODULE MAILBOX [N]\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "minimal_host: %s\n", dlerror());
        return 1;
    }
    void (*getRtns)(void **, uint16_t);
    *(void **)&getRtns = dlsym(library, "VwGetRtns");
    if (getRtns == NULL) return 1;
    void *t[ENTRY_TABLE_WORDS] = {0};
    getRtns(t, ENTRY_TABLE_VERSION);
    if (t[18] == NULL) return 1; /* every word this host calls must be there */

    uint16_t (*streamOpen)(InputContext *, uint32_t, uint32_t, uint32_t, FilterInstance *);
    uint16_t (*streamSection)(InputContext *, FilterInstance *);
    uint16_t (*streamRead)(InputContext *, FilterInstance *);
    void (*localUp)(HostIO *, InputContext **, FilterInstance *);
    void (*localDown)(InputContext *, HostIO **);
    FilterInstance *(*allocProc)(void);
    void (*freeProc)(FilterInstance *);
    void (*setUser)(uint32_t, uint32_t, FilterInstance *);
    void (*setSoRtn)(int16_t, SoRoutine, FilterInstance *);
    void (*streamClose)(InputContext *, FilterInstance *);
    uint16_t (*doSpecial)(InputContext *, const ExtractRequest *, ExtractProgress, uint32_t,
                          uint16_t *, uint32_t, FilterInstance *);
    *(void **)&streamOpen = t[0];
    *(void **)&streamSection = t[1];
    *(void **)&streamRead = t[2];
    *(void **)&localUp = t[8];
    *(void **)&localDown = t[9];
    *(void **)&allocProc = t[10];
    *(void **)&freeProc = t[11];
    *(void **)&setUser = t[12];
    *(void **)&setSoRtn = t[13];
    *(void **)&streamClose = t[14];
    *(void **)&doSpecial = t[18];

    FileInput input = {{0}, fopen(argv[2], "rb"), 0};
    if (input.file == NULL) {
        perror(argv[2]);
        return 1;
    }
    input.io.read = InRead;
    input.io.seek = InSeek;
    input.io.tell = InTell;
    input.io.getInfo = InGetInfo;

    Host host = {{0}, 0, 0, 0, argc == 4 ? (uint32_t)strtoul(argv[3], NULL, 10) : 0, argc == 3};
    g_hosts[0] = &host;

    /* The calling order: instance, input context, routines and user
     * words, stream, section, reading, extraction, and back down. */
    FilterInstance *instance = allocProc();
    InputContext *context = NULL;
    if (instance == NULL) return 1;
    localUp(&input.io, &context, instance);
    if (context == NULL) return 1;
    setSoRtn(SO_FIELD_BEGIN, (SoRoutine)OnFieldBegin, instance);
    setSoRtn(SO_CHARACTER, (SoRoutine)OnCharacter, instance);
    setSoRtn(SO_MESSAGE_REFERENCE, (SoRoutine)OnReference, instance);
    setSoRtn(SO_BREAK, (SoRoutine)OnBreak, instance);
    setSoRtn(SO_FATAL_ERROR, (SoRoutine)OnFatal, instance);
    setUser(0, 0x786D6278u, instance);
    streamOpen(context, 0, 0, 0, instance);
    int status = 0;
    if (streamSection(context, instance) != STATUS_OK) {
        status = 1;
    } else {
        streamRead(context, instance); /* to the end, or to the pause */
        if (host.wanted != 0) {
            FileOutput out = {{0}, stdout};
            out.io.write = OutWrite;
            ExtractRequest request = {0};
            request.output = &out.io;
            request.messageNumber = host.wanted - 1;
            uint16_t detail = 0;
            if (host.wanted > host.messages ||
                doSpecial(context, &request, NULL, 0, &detail, 0, instance) != STATUS_OK) {
                fprintf(stderr, "minimal_host: no message %u\n", host.wanted);
                status = 1;
            }
        }
    }
    if (status == 0 && input.error != 0) {
        fprintf(stderr, "minimal_host: %s: read failed: %s\n", argv[2], strerror(input.error));
        status = 3;
    }
    /* Every row and byte written, or the run failed. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "minimal_host: standard output: write failed: %s\n",
                strerror(errno != 0 ? errno : EIO));
        if (status == 0) status = 5;
    }
    HostIO *io = NULL;
    streamClose(context, instance);
    localDown(context, &io);
    freeProc(instance);
    fclose(input.file);
    dlclose(library);
    return status;
}
