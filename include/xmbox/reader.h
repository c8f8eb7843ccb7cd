/* The xmbox reader library, C API: the messages of a Unix mailbox, read by
 * the xmbox module, which the library loads at run time and hosts.
 *
 *     xmbox_reader *r;
 *     if (xmbox_reader_open_path("archive.mbox", NULL, &r) != XMBOX_OK) {
 *         fprintf(stderr, "%s\n", xmbox_reader_errmsg(NULL));
 *         return 1;
 *     }
 *     xmbox_message m;
 *     int status;
 *     while ((status = xmbox_reader_next(r, &m)) == XMBOX_OK)
 *         printf("%llu %s\n", (unsigned long long)m.number, m.subject.text);
 *     if (status != XMBOX_DONE) fprintf(stderr, "%s\n", xmbox_reader_errmsg(r));
 *     xmbox_reader_close(r);
 *
 * Every function answers a status (below), never throws and never ends the
 * process. After a failure xmbox_reader_errmsg(reader) holds one line naming
 * the thing and the reason. One reader belongs to one thread at a time;
 * readers in different threads are independent, each on its own mailbox.
 * Text is UTF-8. Message numbers count from 1; offsets are the mailbox's
 * bytes, 64 bits wide on every build: of the decompressed bytes when the
 * mailbox is compressed (xmbox_reader_compression).
 *
 * What every open takes in: a UTF-8 byte order mark and empty lines
 * before the first line are passed over (offsets stay the file's), and the
 * first line must then begin with "From " (any letter case); anything else
 * is refused with XMBOX_INPUT and a message quoting what it begins with.
 * A mailbox compressed with gzip, xz, zstd or bzip2 (told by its magic
 * bytes) is decompressed into a temporary file first. Temporary files (for
 * these, and for inputs that cannot seek) go to $TMPDIR when it is set,
 * else the system's temporary folder, and vanish when the reader is
 * closed. Such a spool takes at most max_spool_bytes (the options), and
 * the progress callback is told as it fills and may stop it. */
#ifndef XMBOX_READER_H
#define XMBOX_READER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(XMBOX_READER_BUILD)
#define XMBOX_READER_API __declspec(dllexport)
#elif defined(XMBOX_READER_STATIC)
#define XMBOX_READER_API
#else
#define XMBOX_READER_API __declspec(dllimport)
#endif
#else
#define XMBOX_READER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Statuses. 2 to 7 are the exit codes of the xmbox command for the same
 * failure; xmbox_status_exit_code maps every status to one.
 * ---------------------------------------------------------------------- */
enum {
    XMBOX_OK = 0,           /* done */
    XMBOX_DONE = 1,         /* xmbox_reader_next: no message is left */
    XMBOX_USAGE = 2,        /* a bad argument: a null pointer, a bad flag */
    XMBOX_INPUT = 3,        /* the mailbox is missing, unreadable, a directory, fails a read,
                               or holds a message larger than the module reads as one input */
    XMBOX_MODULE = 4,       /* the module cannot be loaded or lacks an entry point */
    XMBOX_OUTPUT = 5,       /* an output cannot be written, or exists and may not be replaced */
    XMBOX_RANGE = 6,        /* a message number or byte range outside the mailbox */
    XMBOX_MODULE_FAULT = 7, /* out of memory, the module's or the library's own; or the
                               module misbehaved. After the module's fault the reader
                               answers this status to every later call, except after a
                               copy that ran out of memory for one long line */
    XMBOX_CANCELLED = 8,    /* the progress callback asked to stop */
    XMBOX_INTERNAL = 9,     /* the library itself failed (a fault of its own) */
    XMBOX_UNSUPPORTED = 10  /* this build lacks what was asked for: header fields, and filters
                               on dates and fields, where it was built without GMime
                               (xmbox_reader_has_headers); patterns where it was built
                               without PCRE2 (xmbox_reader_has_patterns) */
};

/* The command's exit code for a status: 0, 2 to 7 as they are, 130 for
 * XMBOX_CANCELLED (an interrupt), 2 for XMBOX_UNSUPPORTED (an argument
 * this build cannot take), 1 for the rest. */
XMBOX_READER_API int xmbox_status_exit_code(int status);

/* ------------------------------------------------------------------------
 * Callbacks.
 * ---------------------------------------------------------------------- */

/* Takes size bytes of output. Answers 0, or non-zero to fail the operation:
 * an errno value, when there is one, names the reason in the message
 * (ECANCELED fails it as XMBOX_CANCELLED). */
typedef int (*xmbox_write_fn)(void *user, const void *data, size_t size);

/* Fills up to size bytes of a stream. Answers the count (0 at the end), or
 * a negative errno value for a failed read. */
typedef long long (*xmbox_read_fn)(void *user, void *buffer, size_t size);

enum {
    XMBOX_PROGRESS_READING = 0, /* the mailbox is being read: a message was found */
    XMBOX_PROGRESS_COPYING = 1, /* a message is being copied out: percent is its share done */
    XMBOX_PROGRESS_SPOOLING = 2 /* an open is copying (and decompressing) the input into a
                                   temporary file: bytes_read is what it holds so far */
};

typedef struct xmbox_progress {
    int phase;            /* XMBOX_PROGRESS_READING, _COPYING or _SPOOLING */
    uint64_t bytes_read;  /* of the mailbox, as far as the reading has come; spooling, the
                             bytes held so far */
    uint64_t bytes_total; /* the mailbox's size; spooling, 0 (not known until the end) */
    uint64_t messages;    /* found so far */
    uint32_t percent;     /* of the message being copied; spooling, of the input taken when
                             its size is known (a file, memory), else 0 */
} xmbox_progress;

/* Called after every message found, every line copied out and every piece
 * of a spool (at most 64 KiB, or 128 KiB of zstd output). Answers 0 to go
 * on; non-zero stops the operation cleanly, which then answers
 * XMBOX_CANCELLED (a file being written is not left behind; an open that
 * is stopped while it spools leaves no temporary file). */
typedef int (*xmbox_progress_fn)(void *user, const xmbox_progress *progress);

/* The process's interrupt, for a signal handler (it only sets a flag, and
 * is safe there): every call of every reader in progress stops cleanly at
 * its next step (a message found, a line copied, a piece of a spool), and
 * so does every wait on a pipe, FIFO, terminal or socket (opening a FIFO
 * that no one reads yet, reading standard input, writing into a full
 * pipe), within a twentieth of a second, or at once when the signal
 * reaches the waiting thread. Such calls answer XMBOX_CANCELLED, a file
 * being written is dropped (none is left under its final name), and so
 * does every later call and open until xmbox_interrupt_clear. The
 * reader's own threads keep SIGINT, SIGTERM, SIGHUP and SIGQUIT blocked, so
 * that these reach the caller's threads. On Windows the flag is looked at
 * at each step and between writes; the system's own waits are not ended. */
XMBOX_READER_API void xmbox_interrupt(void);
XMBOX_READER_API void xmbox_interrupt_clear(void);

/* ------------------------------------------------------------------------
 * Options.
 * ---------------------------------------------------------------------- */

typedef struct xmbox_reader_options {
    /* The module to load; NULL: the one the environment variable
     * XMBOX_MODULE names when it is set, else the first there of: beside
     * this library (or the program it is linked into), the library folder
     * beside a program's bin/, and the place it was installed to (the
     * prefix of `cmake --install`). Found nowhere, the open fails with
     * XMBOX_MODULE and every place looked in, in order. */
    const char *module_path;
    /* The module's input buffer in KiB (host option 112); 0: 1024 KiB
     * (and the module's own default for xmbox_reader_trace). */
    uint32_t buffer_kib;
    /* A testing aid: the most bytes of the mailbox presented to the module
     * as one input; 0: all it can reach (4294967295). Every result is the
     * same whatever the size. */
    uint64_t window_bytes;
    /* Module instances reading one mailbox at once, each in a thread of
     * the reader's own: 0, one a core; 1, one instance reading in order.
     * Every result is the same whatever the count; a mailbox smaller than
     * two chunks is read by one instance. Callbacks still run only in the
     * thread that made the call. */
    uint32_t jobs;
    /* A testing aid of the parallel reading: about how many bytes apart
     * the mailbox is cut for the instances; 0: the reader's choice (1 to
     * 4 MiB). Every result is the same whatever the size. */
    uint64_t chunk_bytes;
    /* Non-zero: keep each field's runs as the module sent them
     * (xmbox_field.runs); zero leaves them empty, and the reading faster. */
    int raw_runs;
    /* Non-zero: hand the module the input as it is, from its first byte,
     * whatever it begins with (no first-line check, nothing passed over),
     * as a trace of the module wants it; compressed input is still
     * decompressed. */
    int any_input;
    /* Header fields to read of each message besides the summary
     * (xmbox_message.headers): field_count names at fields, each a header
     * name in any letter case ("Message-ID", "References", "To",
     * "List-Id", any other), or "date-utc" for the message's date as a
     * time (xmbox_message.date_utc). The library copies them at the open.
     * NULL and 0: none, and the reading costs what it did. The open
     * answers XMBOX_USAGE for a name that is no header name, and
     * XMBOX_UNSUPPORTED where the build reads no header fields
     * (xmbox_reader_has_headers). */
    const char *const *fields;
    size_t field_count;
    xmbox_progress_fn progress; /* NULL: none */
    void *progress_user;
    /* The most bytes a temporary file of an open may take (a pipe, a
     * stream, a decompressed mailbox); an input that needs more is refused
     * with XMBOX_INPUT, naming the folder and the limit. 0: the free space
     * of the temporary folder when the spool begins, less a tenth of it
     * (at most 1 GiB kept free); UINT64_MAX: no limit but the disk's. */
    uint64_t max_spool_bytes;
} xmbox_reader_options;

/* Fills *options with the defaults (all zero, no callback). */
XMBOX_READER_API void xmbox_reader_options_init(xmbox_reader_options *options);

/* ------------------------------------------------------------------------
 * Opening. Every open loads the module (XMBOX_MODULE when it cannot) and
 * answers the reader in *out, or NULL in *out and the failure's message in
 * xmbox_reader_errmsg(NULL), for the calling thread. options may be NULL.
 * ---------------------------------------------------------------------- */

typedef struct xmbox_reader xmbox_reader;

/* A mailbox by path. A path that is no regular file (a pipe, a device) is
 * copied into a temporary file first, as the module seeks.
 * XMBOX_OK, XMBOX_USAGE (null path or out), XMBOX_INPUT (missing,
 * unreadable, a directory, no mailbox, compressed data that is corrupt or
 * of a format this build lacks, a spool that cannot be made or passes
 * max_spool_bytes), XMBOX_MODULE, XMBOX_MODULE_FAULT (out of memory),
 * XMBOX_CANCELLED (the progress callback stopped the spool). */
XMBOX_READER_API int xmbox_reader_open_path(const char *path,
                                            const xmbox_reader_options *options,
                                            xmbox_reader **out);

/* A mailbox already open as a file descriptor (on Windows, a C runtime
 * descriptor), which stays the caller's. A regular file is the bytes from
 * the descriptor's position to its end, as `cat` would read them (so
 * `(head -c N; prog) < file` reads the rest), and offsets count from that
 * position; the reader reads its own duplicate at explicit offsets and
 * does not move the position (on Windows, where a duplicate shares it, it
 * may). A descriptor that cannot seek (a pipe, a terminal) is read to its
 * end into a temporary file first. name is how messages name the mailbox
 * (NULL: "descriptor N"). Statuses as xmbox_reader_open_path. */
XMBOX_READER_API int xmbox_reader_open_fd(int fd, const char *name,
                                          const xmbox_reader_options *options,
                                          xmbox_reader **out);

/* A mailbox held in memory, which is not copied (unless compressed): the
 * caller keeps the size bytes at data unchanged until xmbox_reader_close.
 * name as above (NULL: "memory"). Statuses as xmbox_reader_open_path. */
XMBOX_READER_API int xmbox_reader_open_memory(const void *data, size_t size, const char *name,
                                              const xmbox_reader_options *options,
                                              xmbox_reader **out);

/* A stream that cannot seek, read through read to its end into a temporary
 * file before the open returns (the progress callback is told as it
 * fills). name as above (NULL: "stream"). Statuses as
 * xmbox_reader_open_path; XMBOX_INPUT when read fails. */
XMBOX_READER_API int xmbox_reader_open_stream(xmbox_read_fn read, void *user, const char *name,
                                              const xmbox_reader_options *options,
                                              xmbox_reader **out);

/* Closes the reader and everything it holds; NULL is ignored. */
XMBOX_READER_API void xmbox_reader_close(xmbox_reader *reader);

/* The failure's message: of the reader's last call that failed, or for
 * NULL of the calling thread's last open that failed. Valid until the next
 * call on the reader (the next open in the thread). "" when none. */
XMBOX_READER_API const char *xmbox_reader_errmsg(const xmbox_reader *reader);

/* The mailbox's size in bytes (decompressed), and its name as messages
 * give it. */
XMBOX_READER_API uint64_t xmbox_reader_size(const xmbox_reader *reader);
XMBOX_READER_API const char *xmbox_reader_name(const xmbox_reader *reader);
/* "gzip", "xz", "zstd" or "bzip2" for a mailbox read decompressed, whose
 * offsets are then of the decompressed bytes; "" for one read as it is. */
XMBOX_READER_API const char *xmbox_reader_compression(const xmbox_reader *reader);

/* ------------------------------------------------------------------------
 * Messages in order.
 * ---------------------------------------------------------------------- */

/* Codes the module sent under one character-set id (routine 90 selects
 * one; a selection stays in force into later fields and messages). */
typedef struct xmbox_run {
    uint32_t charset;
    const uint16_t *codes;
    size_t length;
} xmbox_run;

/* A field's text as UTF-8, zero-terminated, without the spaces and tabs
 * at its start and end; and, with raw_runs, the runs it was rendered from.
 * The module shows a Subject or From it has no value for as "None"; the
 * library then looks at the message's header block: without such a header
 * line (for From, and without a sender on the separator line) missing is
 * non-zero, and text stays "None"; with an empty value text is "". A
 * header that reads "None" stays "None", missing zero. */
typedef struct xmbox_field {
    const char *text;
    size_t length;
    const xmbox_run *runs;
    size_t run_count;
    int missing;
} xmbox_field;

/* A mailbox of an address field: its display name decoded ("" when none
 * is given) and its address. */
typedef struct xmbox_address {
    const char *name;
    const char *address;
} xmbox_address;

/* One header field asked for (xmbox_reader_options.fields) of one
 * message: the last such header line of its header block (from its
 * first header to the first empty line, at most 1 MiB), unfolded, decoded
 * by its kind with GMime's decoders:
 *   address fields (From, Sender, Reply-To, To, Cc, Bcc, their Resent-
 *     forms, Mail-Followup-To, Mail-Reply-To, Disposition-Notification-To):
 *     addresses, groups' members in the group's place; text "Name
 *     <address>" items, the name quoted where needed, joined by ", ";
 *   Message-ID, Resent-Message-ID, Content-ID: text the id without its
 *     angle brackets;
 *   In-Reply-To, References: items the ids in order, without brackets;
 *     text joined by ", ";
 *   any other: text with RFC 2047 encoded words decoded.
 * All text is UTF-8 without the blanks at its ends; a byte that is no
 * UTF-8 shows as U+FFFD. */
enum {
    XMBOX_FIELD_TEXT = 0,       /* unstructured: text */
    XMBOX_FIELD_ADDRESSES = 1,  /* an address list: addresses, and text */
    XMBOX_FIELD_MESSAGE_ID = 2, /* one message-id: text */
    XMBOX_FIELD_ID_LIST = 3     /* message-ids: items, and text */
};
typedef struct xmbox_header {
    const char *name; /* as asked, in lowercase */
    int kind;         /* XMBOX_FIELD_..., by the name */
    int present;      /* non-zero when the message has such a header line */
    const char *text; /* "" when absent */
    size_t length;
    const char *const *items;
    size_t item_count;
    const xmbox_address *addresses;
    size_t address_count;
} xmbox_header;

/* Where xmbox_message.date_utc comes from. */
enum {
    XMBOX_DATE_NONE = 0,     /* neither date parses (or "date-utc" was not asked for) */
    XMBOX_DATE_HEADER = 1,   /* the Date header */
    XMBOX_DATE_SEPARATOR = 2 /* the separator line's date (asctime, with or without a zone) */
};

typedef struct xmbox_message {
    uint64_t number; /* from 1 */
    uint64_t start;  /* just past its separator line ("From ..."): its first header */
    uint64_t end;    /* the offset just past its last byte: the next separator line's */
    xmbox_field subject;
    xmbox_field from;
    xmbox_field date;
    /* The character-set id in force after the message, which a reading
     * that resumes at the next message starts with (xmbox_reader_start_at);
     * XMBOX_CHARSET_UNKNOWN while a reading started with it has selected
     * none. */
    uint32_t charset;
    /* The fields asked for, in the order of xmbox_reader_options.fields
     * (a name given twice once, "date-utc" left out). */
    const xmbox_header *headers;
    size_t header_count;
    /* With "date-utc" asked for: the message's date as a time, from its
     * Date header, else from its separator line; date_source says which,
     * XMBOX_DATE_NONE when neither parses (no time is made up). date_utc
     * is seconds since 1970-01-01 00:00:00 UTC; date_has_offset is
     * non-zero when a zone was written, date_offset its minutes east of
     * UTC. A date without a zone, with -0000 or with a zone name not
     * known is taken as UTC, without an offset. */
    int date_source;
    int64_t date_utc;
    int date_has_offset;
    int32_t date_offset;
    /* Non-zero when the header block is larger than 1 MiB: the fields are
     * of its lines up to there. */
    int header_block_cut;
} xmbox_message;

/* The set in force where a mailbox begins: the module's default. */
#define XMBOX_CHARSET_DEFAULT 0x14B00000u
/* For xmbox_reader_start_at: the set in force is not known. Text before
 * the reading's first selection is rendered under the default set, and
 * xmbox_message.charset (and a kept run's charset) is this value until
 * the module selects one: the caller learns which rows to render again
 * once it knows the set. */
#define XMBOX_CHARSET_UNKNOWN 0xFFFFFFFFu

/* The next message's summary into *message, whose pointers stay valid
 * until the next call on the reader. XMBOX_OK, XMBOX_DONE after the last,
 * XMBOX_USAGE, XMBOX_INPUT (a failed read; a message larger than one input
 * of the module), XMBOX_MODULE_FAULT, XMBOX_CANCELLED, XMBOX_INTERNAL. */
XMBOX_READER_API int xmbox_reader_next(xmbox_reader *reader, xmbox_message *message);

/* ------------------------------------------------------------------------
 * The iteration in batches: the same messages as xmbox_reader_next, in
 * order, many at a call. Where the reader reads with several threads
 * (xmbox_reader_options.jobs), the records of a batch are made, and the
 * batch callback run, in those threads while the caller takes the batches
 * before; the caller's thread only merges the reading and hands the
 * batches out in order.
 *
 *     const xmbox_message *batch;
 *     size_t count;
 *     while ((status = xmbox_reader_next_batch(r, &batch, &count)) == XMBOX_OK)
 *         for (size_t i = 0; i < count; ++i) use(&batch[i]);
 * ---------------------------------------------------------------------- */

/* What a batch callback appends its bytes to (the rows it formats), and
 * where it may leave an object of its own for the caller. */
typedef struct xmbox_batch_out xmbox_batch_out;

/* Run once for every batch, before the batch is handed out: in one of the
 * reading's threads, for different batches at once (it must be
 * thread-safe), or in the caller's thread when the reader reads in order.
 * batch and its pointers are valid during the call. A non-zero answer
 * fails the batch: xmbox_reader_next_batch answers XMBOX_OUTPUT for it. */
typedef int (*xmbox_batch_fn)(void *context, const xmbox_message *batch, size_t count,
                              xmbox_batch_out *out);

/* Appends size bytes to the batch's bytes. XMBOX_OK, XMBOX_USAGE (out or
 * bytes NULL), XMBOX_MODULE_FAULT (out of memory: the callback should
 * fail). */
XMBOX_READER_API int xmbox_batch_append(xmbox_batch_out *out, const void *bytes, size_t size);
/* Leaves an object with the batch (xmbox_reader_batch_output), released
 * with release (which may be NULL) once the batch is let go, in whichever
 * thread lets it go. A second call releases the first object. */
XMBOX_READER_API void xmbox_batch_keep(xmbox_batch_out *out, void *object,
                                       void (*release)(void *object));

/* The callback (NULL: none) and a batch's messages at most (0: the
 * library's choice, 512; a batch also closes once its messages take
 * about 64 KiB) for the batches handed out from
 * now on: those read ahead are taken back and made again. XMBOX_OK,
 * XMBOX_USAGE, or a status of the reading's. */
XMBOX_READER_API int xmbox_reader_batch_callback(xmbox_reader *reader, xmbox_batch_fn fn,
                                                 void *context, size_t most_messages);

/* The next batch: *messages points at *count records (at least one),
 * valid, with every pointer in them, until the next call on the reader
 * other than xmbox_reader_batch_output. XMBOX_DONE after the last batch
 * (*count 0), or the statuses of xmbox_reader_next, and XMBOX_OUTPUT for a
 * batch whose callback failed. A selection (xmbox_reader_select) and
 * xmbox_reader_start_at hold as for xmbox_reader_next. When the reading
 * fails at a message, the messages before it are handed out first, in
 * the last batch, and the failure comes at the next call; a failed
 * callback's batch and none after it are handed out. A failure stays,
 * answered by every later call, until xmbox_reader_start_at or
 * xmbox_reader_select begin the iteration again. The two ways mix:
 * xmbox_reader_next after a batch gives the message after the batch's
 * last, and a batch after xmbox_reader_next begins at the message after
 * the one it gave. */
XMBOX_READER_API int xmbox_reader_next_batch(xmbox_reader *reader,
                                             const xmbox_message **messages, size_t *count);

/* What the callback made of the batch last handed out: its bytes (size 0
 * when none) and its object (NULL when none); after a batch whose
 * callback failed, that batch's, so that the caller may learn why. */
XMBOX_READER_API int xmbox_reader_batch_output(const xmbox_reader *reader, const char **bytes,
                                               size_t *size, void **object);

/* Moves the iteration to a reading that starts at offset, which the
 * module reads as a separator line (a message's, when offset is the end
 * of one that a reading gave, or 0), with `before` messages counted ahead
 * of it and charset in force (XMBOX_CHARSET_DEFAULT at offset 0, else the
 * charset of the message that ends there, or XMBOX_CHARSET_UNKNOWN). The
 * next xmbox_reader_next gives the message that starts there, numbered
 * before + 1. Where offset is a message's separator line and charset the
 * one in force there, the rows are exactly those of a reading from the
 * start. This is how a mailbox is read in pieces side by side: each
 * piece's reading ends once it has passed a message that the next
 * piece's reading also found. Numbers of extract and locate stay the
 * mailbox's own. An offset before the mailbox's first line (0, where a
 * byte order mark or empty lines come first) reads from that line; offset
 * 0 with no messages ahead and XMBOX_CHARSET_DEFAULT is the reading from
 * the start, in parallel as the first one. XMBOX_OK, XMBOX_USAGE,
 * XMBOX_RANGE (offset past the mailbox's end, or `before` so large that
 * the numbers of the messages after offset could pass UINT64_MAX),
 * XMBOX_MODULE_FAULT. */
XMBOX_READER_API int xmbox_reader_start_at(xmbox_reader *reader, uint64_t offset,
                                           uint64_t before, uint32_t charset);

/* The number of messages, reading as far as needed (the iteration does not
 * move). Statuses as xmbox_reader_next, without XMBOX_DONE. */
XMBOX_READER_API int xmbox_reader_count(xmbox_reader *reader, uint64_t *count);

/* XMBOX_OK when the mailbox has message number, reading as far as needed;
 * XMBOX_RANGE (its message tells how many there are), or as above. */
XMBOX_READER_API int xmbox_reader_locate(xmbox_reader *reader, uint64_t number);

/* ------------------------------------------------------------------------
 * Copying messages out, with the module's unquoting (one '>' taken off
 * lines of '>'s followed by "From "). None of these moves the iteration.
 * A message just given by xmbox_reader_next is copied without reading the
 * mailbox again; any other is found by reading as far as needed.
 * ---------------------------------------------------------------------- */

/* Message number through write. XMBOX_OK, XMBOX_USAGE, XMBOX_RANGE (no
 * such message), XMBOX_OUTPUT (write answered non-zero), XMBOX_INPUT,
 * XMBOX_MODULE_FAULT, XMBOX_CANCELLED, XMBOX_INTERNAL. */
XMBOX_READER_API int xmbox_reader_extract(xmbox_reader *reader, uint64_t number,
                                          xmbox_write_fn write, void *user);

/* The lines from offset start up to end (a last line is copied whole).
 * XMBOX_RANGE when start > end or start is past the mailbox's end, or the
 * range is larger than one input of the module; otherwise as above. */
XMBOX_READER_API int xmbox_reader_extract_range(xmbox_reader *reader, uint64_t start,
                                                uint64_t end, xmbox_write_fn write, void *user);

/* Flags. */
#define XMBOX_FORCE 1u         /* replace files that exist */
#define XMBOX_MAILDIR 2u       /* xmbox_reader_split: deliver into a Maildir */
#define XMBOX_SKIP_EXISTING 4u /* xmbox_reader_split: keep the files that exist */
#define XMBOX_NO_SYNC 8u       /* xmbox_reader_split: name files without waiting for the disk */
#define XMBOX_FROM_LINE 16u    /* xmbox_reader_extract_with: the separator line first */
#define XMBOX_MBOXRD 32u       /* xmbox_reader_extract_with: re-quoted as mboxrd */

/* The same into a file that carries its name only once it is complete and
 * its data is on disk (written unnamed, or under a temporary name
 * ".xmbox-part.H.R.NAME" beside it, then named), so that no part of a
 * message ever has the final name, even after a crash. The path, which is
 * the caller's (its links are followed):
 *   "-"                 standard output;
 *   a missing file      created (its permissions as the umask says);
 *   a regular file      refused (XMBOX_OUTPUT) unless flags holds
 *                       XMBOX_FORCE; then replaced at once when the new
 *                       one is on disk, the new file taking over its
 *                       permission bits (and, run as root, its owner and
 *                       group);
 *   a directory         refused (XMBOX_OUTPUT), whatever the flags;
 *   a device, a FIFO,   opened and written in place, never replaced or
 *   a socket            removed (a socket is connected to; a FIFO that no
 *                       one reads yet is waited for, until an interrupt);
 *   a symbolic link     followed: the file it names is the output, by the
 *                       rules above (one that leads nowhere is refused
 *                       without XMBOX_FORCE, and its file created with it);
 *   ""                  XMBOX_USAGE.
 * Written in place, a copy that fails has written what it wrote. */
XMBOX_READER_API int xmbox_reader_extract_file(xmbox_reader *reader, uint64_t number,
                                               const char *path, unsigned flags);
XMBOX_READER_API int xmbox_reader_extract_range_file(xmbox_reader *reader, uint64_t start,
                                                     uint64_t end, const char *path,
                                                     unsigned flags);

/* Message number into directory (created if missing; its own links are
 * followed) as NNNNNN.eml, six digits at least: a name the library makes,
 * which is never followed. Where it exists, without XMBOX_FORCE it is
 * refused (XMBOX_OUTPUT) before anything is read; with it a regular file
 * is replaced (keeping its permission bits, as above) and a symbolic link
 * itself gives way to the new file (what it names is left alone); a
 * directory, device, FIFO or socket of that name is refused whatever the
 * flags. Otherwise as xmbox_reader_extract_file. */
XMBOX_READER_API int xmbox_reader_extract_to_directory(xmbox_reader *reader, uint64_t number,
                                                       const char *directory, unsigned flags);

/* How a split writes. */
typedef struct xmbox_split_options {
    /* XMBOX_FORCE: replace files that exist, and symbolic links of a
     * file's name (the link itself: what it names is never written); a
     * directory, device, FIFO or socket of a file's name is refused.
     * XMBOX_SKIP_EXISTING: keep the files that exist with the size of
     * their message, and write the others (with names given only to
     * complete files, this resumes a split that was stopped, or ended by a
     * crash: a file cut short is written again); a link of a file's name
     * is refused. Neither: stop at the first that exists. XMBOX_MAILDIR:
     * deliver into a Maildir, which takes no digits nor start: each
     * message under a name of its own, the same on every split of the same
     * mailbox ("X<mark>.N<NNNNNN>.<host>", the mark made of the mailbox's
     * size and bytes), in new/, or in cur/ with ":2,FLAGS" where its
     * Status: and X-Status: fields give flags (Status R: S; X-Status A:
     * R, F: F, D: T; Status O alone: cur/ with none). There a message
     * delivered before is known by that name, whatever its flags:
     * XMBOX_SKIP_EXISTING keeps it where it has its message's size (else
     * delivers it again in its place), XMBOX_FORCE delivers it anew and
     * removes the copies before, neither stops at it. XMBOX_NO_SYNC:
     * name each file without waiting for its data to reach the disk,
     * which is faster, but after a crash of the system a file may be
     * empty or short under its name (XMBOX_SKIP_EXISTING then writes it
     * again). */
    unsigned flags;
    /* Digits of the file names, 1 to 20; 0: 6. A number that needs more
     * digits gets them. */
    uint32_t digits;
    /* The file number of the first message; 0: 1. */
    uint64_t start;
    /* The messages to write, each under its own number (a Maildir: each
     * delivered); NULL: all. As xmbox_reader_select takes it. */
    const struct xmbox_filter *filter;
} xmbox_split_options;

/* Fills *options with the defaults (all zero). */
XMBOX_READER_API void xmbox_split_options_init(xmbox_split_options *options);

/* Every message into directory (created if missing; its own links are
 * followed), each as extract_file writes it: as NNNNNN.eml (digits and
 * start as the options say), or with XMBOX_MAILDIR into directory/tmp
 * under a unique name, then moved into directory/new (or cur) once its
 * data is on disk (tmp, new and cur created; a link as any of them is refused). The
 * names the split makes are never followed. Files are synced and named in
 * batches, so that waiting for the disk costs little. Streams: memory
 * stays flat whatever the mailbox's size. Interrupted (XMBOX_CANCELLED or
 * any failure), even killed, it leaves whole files only, and at most one
 * temporary file ".xmbox-part.H.R.NAME" for each thread that copies (none
 * where the system has unnamed files and nothing is replaced), which the
 * next split into the directory removes: a name of exactly that form (H
 * the mark of this host's name, R random), on no account another host's,
 * nor one that a running split holds open. options may be NULL (the
 * defaults). Statuses as xmbox_reader_extract_file; XMBOX_USAGE for
 * options that do not go together. */
XMBOX_READER_API int xmbox_reader_split_with(xmbox_reader *reader, const char *directory,
                                             const xmbox_split_options *options);
/* The same with the default digits and start, and flags. */
XMBOX_READER_API int xmbox_reader_split(xmbox_reader *reader, const char *directory,
                                        unsigned flags);

/* Non-zero when this build reads header fields (it has GMime); without
 * them an open that asks for fields answers XMBOX_UNSUPPORTED. */
XMBOX_READER_API int xmbox_reader_has_headers(void);

/* Takes one header field: its name as written and its value. */
typedef int (*xmbox_header_fn)(void *user, const char *name, const char *value);

/* Every header field of message number in order, through fn: unfolded and
 * decoded by its kind as one text (address fields as "Name <address>"
 * joined by ", ", message-ids in angle brackets); where the build has no
 * decoders (xmbox_reader_has_headers), only unfolded. fn answers 0, or
 * non-zero to fail the call with XMBOX_OUTPUT. Statuses as
 * xmbox_reader_extract. */
XMBOX_READER_API int xmbox_reader_headers(xmbox_reader *reader, uint64_t number,
                                          xmbox_header_fn fn, void *user);

/* ------------------------------------------------------------------------
 * Selecting messages. A filter chooses messages by number and by what
 * they hold; its criteria combine with AND, and numbers stay the
 * mailbox's. Every function here that takes one checks it whole first:
 * XMBOX_USAGE for what is no filter (its message names the part),
 * XMBOX_RANGE for a part of the set outside the mailbox (reading the
 * mailbox's index as far as it needs), XMBOX_UNSUPPORTED for a criterion
 * this build lacks: dates and header fields need GMime
 * (xmbox_reader_has_headers), patterns PCRE2 (xmbox_reader_has_patterns).
 * ---------------------------------------------------------------------- */

/* A header field's pattern. */
typedef struct xmbox_match {
    const char *field;   /* a header name, any letter case: "subject", "list-id", "to"... */
    const char *pattern; /* PCRE2, UTF-8; found anywhere in the field's text */
} xmbox_match;

typedef struct xmbox_filter {
    /* A message set: "3", "1-5", "12-" (12 to the last), "$" (the last),
     * and lists of these, "1-5,9,12-". Its messages come in the mailbox's
     * order, each once. A part outside the mailbox is XMBOX_RANGE, naming
     * it; an open end is never out of range, but its start must be a
     * message. NULL or "": every message. */
    const char *messages;
    /* The message's date (the Date header's, else the separator line's,
     * as date-utc of xmbox_reader_options.fields reads it) from since on
     * and up to the end of until: ISO 8601 dates and times taken at the
     * precision written, "2024", "2024-03", "2024-03-07",
     * "2024-03-07T14:30", "2024-03-07T14:30:15" (a space for the T too),
     * with "Z" or an offset ("+01:00", "+0100", "-05") after a time, UTC
     * without one. So until "2024-03" ends with March. A message whose
     * date does not parse meets no bound. NULL: no bound. */
    const char *since;
    const char *until;
    /* Non-zero: only the messages whose date does not parse (with neither
     * bound). */
    int undated;
    /* Each field's decoded text (as xmbox_header.text gives it) must
     * match its pattern; a message without the field does not. A field
     * may come twice, with two patterns. */
    const xmbox_match *matches;
    size_t match_count;
    /* The message's bytes as extracted must match: it reads every message
     * whole (in the parallel reading's threads). "^" and "$" match at
     * each line; bytes that are no UTF-8 match no character. NULL: none. */
    const char *body;
    /* Non-zero: the patterns ignore letter case (Unicode's). */
    int ignore_case;
    /* Non-zero: a message of the set is chosen when it does not meet
     * every criterion above. */
    int invert;
} xmbox_filter;

/* Fills *filter with the defaults (all zero: every message). */
XMBOX_READER_API void xmbox_filter_init(xmbox_filter *filter);

/* Non-zero when this build matches patterns (it has PCRE2). */
XMBOX_READER_API int xmbox_reader_has_patterns(void);

/* Every pattern match runs under a limit of this many steps (PCRE2's
 * match limit), and of its memory: a pattern that backtracks without end
 * on some message (nested repeats such as "(a+)+$") fails the call at
 * that message with XMBOX_USAGE and a message naming the pattern and the
 * message, instead of running on. */
#define XMBOX_MATCH_STEP_LIMIT 10000000u

/* From the next xmbox_reader_next on, the iteration gives only the
 * messages the filter chooses, reading again from the first (and
 * xmbox_reader_start_at moves it as before); NULL gives every message
 * again. Statuses as above, XMBOX_OK; a pattern past its limits fails
 * xmbox_reader_next there. */
XMBOX_READER_API int xmbox_reader_select(xmbox_reader *reader, const xmbox_filter *filter);

/* The number of messages the filter chooses (NULL: all), reading the
 * mailbox's index (and what the filter reads) to its end, in parallel
 * where the reader reads so; the iteration does not move. */
XMBOX_READER_API int xmbox_reader_count_selected(xmbox_reader *reader,
                                                 const xmbox_filter *filter, uint64_t *count);

/* The messages the filter chooses (NULL: all), in order, as one mbox
 * through write: each message's separator line as it was read, its bytes
 * re-quoted as mboxrd (every line of '>'s followed by "From ", none
 * included, gains one '>': what the extraction took off, given back), and
 * an empty line between two messages where the first lacks one. Reading
 * the output gives the same messages and, extracted, the same bytes (but
 * for an empty line added). Statuses as xmbox_reader_extract. */
XMBOX_READER_API int xmbox_reader_write_mbox(xmbox_reader *reader, const xmbox_filter *filter,
                                             xmbox_write_fn write, void *user);
/* The same into path as xmbox_reader_extract_file writes ("-": standard
 * output; a file named only once complete); flags XMBOX_FORCE. */
XMBOX_READER_API int xmbox_reader_write_mbox_file(xmbox_reader *reader,
                                                  const xmbox_filter *filter, const char *path,
                                                  unsigned flags);

/* Message number through write as xmbox_reader_extract copies it, and as
 * flags say: XMBOX_FROM_LINE, its separator line first, as it was read;
 * XMBOX_MBOXRD, its bytes re-quoted as xmbox_reader_write_mbox writes
 * them (both: the message as one mbox of it). Statuses as
 * xmbox_reader_extract; XMBOX_USAGE for other flags. */
XMBOX_READER_API int xmbox_reader_extract_with(xmbox_reader *reader, uint64_t number,
                                               unsigned flags, xmbox_write_fn write,
                                               void *user);

/* ------------------------------------------------------------------------
 * Diagnostics.
 * ---------------------------------------------------------------------- */

/* Every routine call the module makes while reading the mailbox from the
 * start on a new instance, one line each, through write: the routine id,
 * then its arguments in lowercase hexadecimal, addresses replaced by what
 * they point to. The buffer is the module's default unless buffer_kib was
 * given. XMBOX_INPUT for a mailbox larger than one input of the module;
 * otherwise as xmbox_reader_next. A fatal error's line is written before
 * XMBOX_MODULE_FAULT is answered. */
XMBOX_READER_API int xmbox_reader_trace(xmbox_reader *reader, xmbox_write_fn write, void *user);

/* The module's information answers and its entry table as VwGetRtns fills
 * it, and last a line naming the compressed formats this library reads
 * (offsets of such a mailbox count its decompressed bytes), as text lines
 * through write; module_path NULL as in the options.
 * The message of a failure is xmbox_reader_errmsg(NULL)'s. XMBOX_OK,
 * XMBOX_MODULE, XMBOX_OUTPUT, XMBOX_INTERNAL. */
XMBOX_READER_API int xmbox_describe_module(const char *module_path, xmbox_write_fn write,
                                           void *user);

#ifdef __cplusplus
}
#endif

#endif /* XMBOX_READER_H */
