/*
 * xmbox.h - the whole host-facing surface of the xmbox mailbox reader.
 *
 * xmbox is a stream filter: a module that a host engine loads into its own
 * process to read Unix mailboxes. The host hands it an input object over the
 * mailbox bytes and a table of output routines; the module summarises the
 * mailbox message by message and copies single messages out on request.
 * It owns no files, threads or global state.
 *
 * Every word of the interfaces below is 32 bits wide on every build; only
 * addresses take the platform's pointer size. Statuses are 16-bit, 0 meaning
 * success. Calling convention: the platform's default C convention (cdecl on
 * Win32). docs/hosting.md walks through a complete host.
 *
 * On Win32, include this header in translation units that do not include
 * <windows.h>: winnt.h defines STATUS_NO_MEMORY with another meaning.
 */
#ifndef XMBOX_H
#define XMBOX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define XMBOX_API
#else
#define XMBOX_API __attribute__((visibility("default")))
#endif

/* The layouts below are the module's ABI; a compiler that lays a record out
 * otherwise stops here rather than at the first call. */
#if defined(__cplusplus)
#define XMBOX_LAYOUT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define XMBOX_LAYOUT(condition, text) _Static_assert(condition, text)
#else
#define XMBOX_LAYOUT(condition, text) struct xmbox_layout_unchecked
#endif

/* ------------------------------------------------------------------------
 * Opaque records the module creates for the host.
 * ---------------------------------------------------------------------- */

/* One filtering job: stream state, routine table, user words. */
typedef struct FilterInstance FilterInstance;
/* The buffered reader over one host input object. */
typedef struct InputContext InputContext;

/* ------------------------------------------------------------------------
 * Statuses and constants.
 * ---------------------------------------------------------------------- */

#define STATUS_OK 0
/* VwStreamSection could not obtain its blocks; VwDoSpecial could not grow
 * its line buffer for a long line, and the copy is cut short there. */
#define STATUS_NO_MEMORY 13
#define STATUS_BAD_MESSAGE 15 /* VwDoSpecial: message number not indexed */
#define EXTRACT_DETAIL_BAD_NUMBER 2 /* errorDetail with STATUS_BAD_MESSAGE */

/* The code the module passes to routine 20 when it cannot go on. */
#define MBOX_FATAL_ERROR 461

/* The host's global option that gives the input buffer size in KiB. */
#define OPTION_INPUT_BUFFER_KB 112
/* getInfo code: answer 0 when seek64/tell64 may be used. */
#define HOSTIO_INFO_64BIT 24

/* Character-set ids of the host's numbering that the module itself uses. */
#define CHARSET_DEFAULT 0x14B00000u
#define CHARSET_UTF8 0x000B000Bu
#define CHARSET_SINGLE_BYTE 0x00000100u /* bit set in every single-byte id */

/* Field ids of the three summary fields (routine 49). */
#define FIELD_SUBJECT 0x1366Du
#define FIELD_FROM 0x1367Cu
#define FIELD_DATE 0x13683u
/* First argument of every field begin and field end call. */
#define FIELD_ITEM_TAG 0x290004u
/* First word of the message reference record (routine 9). */
#define MESSAGE_REFERENCE_TAG 16u

/* Break kinds (first argument of routine 5). */
#define BREAK_END_OF_INPUT 2u
#define BREAK_AFTER_MESSAGE 5u

/* VwGetRtns table versions that add words; the current one is 30. */
#define ENTRY_TABLE_VERSION 30
#define ENTRY_TABLE_WORDS 36

/* ------------------------------------------------------------------------
 * SO routines: the host's output routines, installed by id.
 *
 * The module calls a routine with its own arguments, then user1 and user2.
 * Every number argument is uint32_t (a 16-bit character code zero-extended),
 * every address a pointer; routine 5 returns uint16_t, every other routine
 * returns nothing. A slot the host leaves as the empty routine is not called.
 * ---------------------------------------------------------------------- */

typedef void (*SoRoutine)(void);

#define SO_ROUTINE_MIN_ID 1
#define SO_ROUTINE_MAX_ID 141
#define SO_ROUTINE_SLOTS 139 /* ids 1 to 141 except 119 and 120 */

/* The routines the module calls, with the arguments before the user words. */
#define SO_CHARACTER 1           /* (code): one character under the set in force */
#define SO_CONTROL 2             /* (13): end of a field line */
#define SO_BREAK 5               /* (kind, 0) -> uint16_t; 0 after kind 5: go on */
#define SO_MESSAGE_REFERENCE 9   /* (const uint32_t words[4]): 16, 0, start, end */
#define SO_SECTION_FIELDS_BEGIN 13 /* (): after the section name */
#define SO_SECTION_FIELDS_END 17 /* (): after the field declarations */
#define SO_SECTION_BEGIN 18      /* (10, 0, 0): first call of the declaration */
#define SO_SECTION_NAME 19       /* (const char *name): "MBOX Section" */
#define SO_FATAL_ERROR 20        /* (461): must not return to the module */
#define SO_FIELD_BEGIN 49        /* (0x290004, item, const uint32_t *fieldId) */
#define SO_FIELD_END 50          /* (0x290004, item) */
#define SO_CHARSET 90            /* (charsetId): codes that follow are in it */
#define SO_FIELD_DECLARE_3 99    /* (a, b, c, d): third call of a declaration */
#define SO_FIELD_DECLARE_1 100   /* (a, b, c): first call of a declaration */
#define SO_FIELD_DECLARE_2 101   /* (a, b, c): second call of a declaration */
#define SO_FIELD_CONTENT 103     /* (): the field's content starts */

typedef void (*SoCharacterRoutine)(uint32_t code, uint32_t user1, uint32_t user2);
typedef void (*SoControlRoutine)(uint32_t control, uint32_t user1, uint32_t user2);
typedef uint16_t (*SoBreakRoutine)(uint32_t kind, uint32_t zero, uint32_t user1,
                                   uint32_t user2);
typedef void (*SoMessageReferenceRoutine)(const uint32_t *words, uint32_t user1,
                                          uint32_t user2);
typedef void (*SoNoArgumentRoutine)(uint32_t user1, uint32_t user2);
typedef void (*SoThreeNumberRoutine)(uint32_t a, uint32_t b, uint32_t c, uint32_t user1,
                                     uint32_t user2);
typedef void (*SoFourNumberRoutine)(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                    uint32_t user1, uint32_t user2);
typedef void (*SoSectionNameRoutine)(const char *name, uint32_t user1, uint32_t user2);
typedef void (*SoFatalErrorRoutine)(uint32_t code, uint32_t user1, uint32_t user2);
typedef void (*SoFieldBeginRoutine)(uint32_t tag, uint32_t item, const uint32_t *fieldId,
                                    uint32_t user1, uint32_t user2);
typedef void (*SoFieldEndRoutine)(uint32_t tag, uint32_t item, uint32_t user1,
                                  uint32_t user2);
typedef void (*SoCharsetRoutine)(uint32_t charsetId, uint32_t user1, uint32_t user2);

/* ------------------------------------------------------------------------
 * HostIO: the host's input object, and an extraction's output object.
 *
 * A record whose leading nine words are function slots; a host may keep
 * its own fields after them. Every slot takes the object itself first and
 * answers 0 for success.
 * ---------------------------------------------------------------------- */

typedef struct HostIO HostIO;

/* Slot 2. Reads up to size bytes at the host's current position into
 * buffer and stores how many it read in *count; a count of 0 is the end of
 * input. A non-zero answer is a failure, which the module treats as the end
 * of input (whatever count was stored). */
typedef int32_t (*HostIORead)(HostIO *io, void *buffer, uint32_t size, uint32_t *count);
/* Slot 3, output objects only. Takes length bytes and stores how many it
 * took in *written; the answer is not examined, *written is. */
typedef int32_t (*HostIOWrite)(HostIO *io, const void *data, uint32_t length,
                               uint32_t *written);
/* Slot 4. origin is always 0 (from the start); the host's position becomes
 * offset. */
typedef int32_t (*HostIOSeek)(HostIO *io, uint32_t origin, uint32_t offset);
/* Slot 5. Stores the host's current position; the answer is not examined.
 * The module sets *position to 0 beforehand. */
typedef int32_t (*HostIOTell)(HostIO *io, uint32_t *position);
/* Slot 6. Asked only with code 24 and a null data pointer: 0 means the
 * 64-bit pair (slots 8 and 9) may be used for this refill. */
typedef int32_t (*HostIOGetInfo)(HostIO *io, uint32_t code, void *data);
/* Slot 8, may be null. As seek, with a 64-bit offset. */
typedef int32_t (*HostIOSeek64)(HostIO *io, uint32_t origin, uint64_t offset);
/* Slot 9, may be null. As tell, with a 64-bit position. */
typedef int32_t (*HostIOTell64)(HostIO *io, uint64_t *position);

struct HostIO {
    void (*unused1)(void); /* slot 1: not used by the module */
    HostIORead read;       /* slot 2 */
    HostIOWrite write;     /* slot 3 */
    HostIOSeek seek;       /* slot 4 */
    HostIOTell tell;       /* slot 5 */
    HostIOGetInfo getInfo; /* slot 6 */
    void (*unused7)(void); /* slot 7: not used by the module */
    HostIOSeek64 seek64;   /* slot 8 */
    HostIOTell64 tell64;   /* slot 9 */
};

XMBOX_LAYOUT(sizeof(HostIO) == 9 * sizeof(void (*)(void)), "HostIO is nine slots");
XMBOX_LAYOUT(offsetof(HostIO, read) == 1 * sizeof(void (*)(void)) &&
                 offsetof(HostIO, getInfo) == 5 * sizeof(void (*)(void)) &&
                 offsetof(HostIO, tell64) == 8 * sizeof(void (*)(void)),
             "HostIO slots in order");

/* ------------------------------------------------------------------------
 * Records exchanged with the host.
 * ---------------------------------------------------------------------- */

/* The reading state a host may keep and hand back: 12 bytes on every
 * build. Taken between two VwStreamRead calls (after VwStreamTell), it is
 * a point to return to with VwSetData and VwStreamSeek. */
typedef struct SaveData {
    uint32_t savedPosition; /* input position from VwStreamTell */
    uint32_t messageCount;  /* messages recorded in the index */
    uint32_t itemCounter;   /* summary fields emitted so far */
} SaveData;

XMBOX_LAYOUT(sizeof(SaveData) == 12 && offsetof(SaveData, messageCount) == 4 &&
                 offsetof(SaveData, itemCounter) == 8,
             "SaveData is three 32-bit words");

/* A growable byte buffer resized to exact sizes by AllocateMBOXBuffer.
 * Four zeros are an empty buffer. length belongs to the buffer's user. */
typedef struct MBOXBuffer {
    uint8_t *base;     /* the heap block, or null */
    uint8_t *data;     /* where the content starts: base after allocation */
    uint32_t capacity; /* size of the block in bytes */
    uint32_t length;   /* bytes of content in use */
} MBOXBuffer;

#define EXTRACT_BY_RANGE 1u

/* VwDoSpecial's request. The module reads output, flags and either
 * messageNumber or rangeStart/rangeEnd, and never writes into it. On a
 * 32-bit build it is exactly 40 bytes. */
typedef struct ExtractRequest {
    HostIO *output;         /* word 0: only its write slot is called */
    uint32_t reserved1;     /* word 1: not read */
    uint32_t reserved2;     /* word 2: not read */
    uint32_t flags;         /* word 3: EXTRACT_BY_RANGE or 0 */
    uint32_t messageNumber; /* word 4: index entry, from 0 */
    uint32_t reserved5;     /* word 5: not read */
    uint32_t reserved6;     /* word 6: not read */
    uint32_t reserved7;     /* word 7: not read */
    uint32_t rangeStart;    /* word 8: first input offset to copy */
    uint32_t rangeEnd;      /* word 9: offset at which the copy ends */
} ExtractRequest;

/* Word n (n >= 1) of the request, for a pointer of either size. */
#define XMBOX_REQUEST_WORD(n) (sizeof(HostIO *) + 4 * ((n)-1))
XMBOX_LAYOUT(offsetof(ExtractRequest, flags) == XMBOX_REQUEST_WORD(3) &&
                 offsetof(ExtractRequest, messageNumber) == XMBOX_REQUEST_WORD(4) &&
                 offsetof(ExtractRequest, rangeStart) == XMBOX_REQUEST_WORD(8) &&
                 offsetof(ExtractRequest, rangeEnd) == XMBOX_REQUEST_WORD(9),
             "ExtractRequest words in order");
XMBOX_LAYOUT(sizeof(void *) != 4 || sizeof(ExtractRequest) == 40,
             "ExtractRequest is 40 bytes on a 32-bit build");
#undef XMBOX_REQUEST_WORD

/* Told the percentage copied after every line; non-zero stops the copy and
 * its low 16 bits become VwDoSpecial's status. */
typedef uint32_t (*ExtractProgress)(uint32_t progressUser, uint32_t percent);

/* ------------------------------------------------------------------------
 * Entry points, in the order a host calls them.
 * ---------------------------------------------------------------------- */

/* Fills the host's table of ENTRY_TABLE_WORDS pointer-sized words for a
 * table version: words 34 and 35 always become null; for a version above 0
 * words 0..14 take the entry points below in table order (VwStreamOpen,
 * VwStreamSection, VwStreamRead, VwStreamTell, VwStreamSeek, VwGetInfo,
 * VwGetData, VwSetData, VwLocalUp, VwLocalDown, VwAllocProc, VwFreeProc,
 * VwSetUser, VwSetSoRtn, VwStreamClose), 15 and 16 null, 17 SODummy; from
 * version 19 word 18 is VwDoSpecial, from 23 words 19..22 are null, from 30
 * words 23..33 are null. Words no rule sets keep the host's values. */
XMBOX_API void VwGetRtns(void **table, uint16_t version);

/* Answers information type 1..13 at the start of answer (at least 12
 * bytes) and returns 1; any other type writes nothing and returns 0.
 * Types 1 and 10: sizeof(SaveData) as 16 bits; 7: 0x0719; 8: build date
 * "Mmm dd yyyy" and a zero byte (12 bytes); 9: build time "hh:mm:ss" and a
 * zero byte (9 bytes); 12: 0x12345678 as 32 bits. */
XMBOX_API uint32_t VwGetInfo(void *answer, uint16_t type);

/* A new cleared instance, or null when memory runs out. Its routine slots
 * are null until VwLocalUp. */
XMBOX_API FilterInstance *VwAllocProc(void);
/* Frees the instance record alone: close the stream first. */
XMBOX_API void VwFreeProc(FilterInstance *instance);

/* Creates the input context over io (null in *contextOut when memory runs
 * out) and sets every routine slot to the empty routine, in either case.
 * The buffer size comes from option OPTION_INPUT_BUFFER_KB. */
XMBOX_API void VwLocalUp(HostIO *io, InputContext **contextOut, FilterInstance *instance);
/* Destroys the context and hands back the input object it was made over. */
XMBOX_API void VwLocalDown(InputContext *context, HostIO **ioOut);

/* Installs a routine under id 1..141 (not 119, 120); a null routine
 * installs the empty routine; other ids are ignored. */
XMBOX_API void VwSetSoRtn(int16_t id, SoRoutine routine, FilterInstance *instance);
/* The two words passed after every routine's own arguments. */
XMBOX_API void VwSetUser(uint32_t user1, uint32_t user2, FilterInstance *instance);

/* Clears the stream state, freeing any block an earlier stream still held
 * (declared and not closed, or extracted from after its close); always 0. */
XMBOX_API uint16_t VwStreamOpen(InputContext *context, uint32_t a, uint32_t b, uint32_t c,
                                FilterInstance *instance);
/* Declares "MBOX Section" through routines 18, 19, 13, 100/101/99 (four
 * fields), 17 and 90, then obtains the stream's buffers and index. 0, or
 * STATUS_NO_MEMORY, after which the host reads nothing and closes. */
XMBOX_API uint16_t VwStreamSection(InputContext *context, FilterInstance *instance);
/* Summarises messages until routine 5 answers non-zero after one, or the
 * input ends (routine 5 with kind 2). Always 0. */
XMBOX_API uint16_t VwStreamRead(InputContext *context, FilterInstance *instance);
/* savedPosition = the input position. Always 0. */
XMBOX_API uint16_t VwStreamTell(InputContext *context, FilterInstance *instance);
/* Moves the input to savedPosition. Always 0. */
XMBOX_API uint16_t VwStreamSeek(InputContext *context, FilterInstance *instance);
/* Frees the stream's buffers and index; SaveData words are kept. */
XMBOX_API void VwStreamClose(InputContext *context, FilterInstance *instance);

/* Copies one message (by number, or a byte range) to request->output,
 * removing one '>' from lines that begin with '>'s and exactly "From "
 * (capital F: ">from" stays as it is). Statuses:
 *   0                   the copy ended: the whole range was written, or
 *                       the output took fewer bytes than a line held
 *                       (record write failures in the output object);
 *   STATUS_NO_MEMORY    the line buffer could not grow for a long line
 *                       (the heap refused it, or a line of 4 GiB): the
 *                       lines before it were written, the rest were not,
 *                       and the message is incomplete;
 *   STATUS_BAD_MESSAGE  a number not indexed; *errorDetail = 2 (when the
 *                       pointer is not null), nothing read or written;
 *   other               the low 16 bits of progress's non-zero answer.
 * A null request calls routine 20. */
XMBOX_API uint16_t VwDoSpecial(InputContext *context, const ExtractRequest *request,
                               ExtractProgress progress, uint32_t progressUser,
                               uint16_t *errorDetail, uint32_t unused,
                               FilterInstance *instance);

/* Copy SaveData out of, and into, the instance; taken as it comes. */
XMBOX_API void VwGetData(void *saveData, FilterInstance *instance);
XMBOX_API void VwSetData(const void *saveData, FilterInstance *instance);

/* Allocates (base null) or reallocates buffer to exactly byteCount bytes:
 * 1 on success; 0 on failure with the record unchanged. */
XMBOX_API uint32_t AllocateMBOXBuffer(MBOXBuffer *buffer, uint32_t byteCount,
                                      FilterInstance *instance);
/* Frees the block, if any, and zeroes the record. */
XMBOX_API void FreeMBOXBuffer(MBOXBuffer *buffer);

/* The empty routine, one function under four names: reads no argument and
 * returns at once. */
XMBOX_API void SODummy(void);
XMBOX_API void VwStreamReadRecord(void);
XMBOX_API void VwGetSectionDataFunc(void);
XMBOX_API void VwSetSectionDataFunc(void);

/* ------------------------------------------------------------------------
 * The host utility library (a separate library; the module imports the
 * first two, hosts call the third to set options).
 * ---------------------------------------------------------------------- */

/* Copies option id's value into value (at most *size bytes) and stores its
 * size in *size: 0 when the option is set, non-zero when it is not. */
XMBOX_API int32_t UTGetGlobalOption(uint32_t id, void *value, uint32_t *size);
/* Non-zero when byte begins a double-byte character in charsetId. */
XMBOX_API int32_t UTIsLeadByte(uint32_t charsetId, uint32_t byte);
/* Sets option id to size bytes at value; a null value removes the option.
 * 0 on success. */
XMBOX_API int32_t UTSetGlobalOption(uint32_t id, const void *value, uint32_t size);

#undef XMBOX_LAYOUT

#ifdef __cplusplus
}
#endif

#endif /* XMBOX_H */
