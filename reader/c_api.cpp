// The C API over the reader: statuses and messages, no exception across.
#include "xmbox/reader.h"

#include "reader/errors.h"
#include "reader/module/module_info.h"
#include "reader/reader_core.h"
#include "reader/system/interrupt.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace xmbox::internal;

namespace {

// The C records of summaries, with the room their pointers point into.
// Made in whichever thread makes them, of summaries that stay put while
// the records are read.
struct Records {
    // Every pointer inside a message leads into the four vectors below or into the summaries
    // themselves, so the records hold only as long as both stay unchanged.
    std::vector<xmbox_message> messages;
    std::vector<xmbox_run> runs;
    std::vector<xmbox_header> headers;
    std::vector<const char *> items;
    std::vector<xmbox_address> addresses;
};

// The fields asked for, as the C records show them: the same for every
// message of a reader, shared with the threads that make batches.
struct FieldNames {
    std::vector<std::string> names;
    std::vector<FieldKind> kinds;
};

// Declared ahead of its definition because BatchWork, further up than the filling code, calls it
// too.
void MakeRecords(const Summary *summaries, size_t count, const FieldNames &fields,
                 Records *out);

}  // namespace

// The batch a callback writes to: the records, the bytes and the object
// it leaves.
struct xmbox_batch_out {
    // Copying is ruled out because the destructor releases the kept object, and two copies would
    // release it twice.
    xmbox_batch_out() = default;
    xmbox_batch_out(const xmbox_batch_out &) = delete;
    xmbox_batch_out &operator=(const xmbox_batch_out &) = delete;
    ~xmbox_batch_out() { Keep(nullptr, nullptr); }
    // Releases what was held before taking the new object, so a second call replaces the first. A
    // null r means the object is merely carried and nobody is called for it; with both null, as
    // from the destructor, the batch is left holding nothing.
    void Keep(void *o, void (*r)(void *)) {
        if (release != nullptr) release(object);
        object = o;
        release = r;
    }

    Records records;
    // What xmbox_batch_append gathers over the calls of one callback; it may hold null bytes, so
    // its size counts and not a terminator.
    std::string bytes;
    void *object = nullptr;
    void (*release)(void *) = nullptr;
};

// What a caller holds as one open mailbox. The core stands first so that it is destroyed last,
// after the batches and records below have gone.
struct xmbox_reader {
    std::unique_ptr<ReaderCore> core;
    // The message of the last call on this reader that went through Call: emptied on success,
    // replaced on failure.
    std::string error;
    // Owns the text that records points into, so it must not change between one xmbox_reader_next
    // and the following one.
    Summary summary;
    Records records;  // of summary
    // Shared rather than owned alone, so that a batch's work can hold the names in another thread
    // without touching the reader.
    std::shared_ptr<const FieldNames> fields;
    // The batches: the callback and its count, and the batch handed out
    // (or failed) last.
    xmbox_batch_fn batchFn = nullptr;
    void *batchContext = nullptr;
    size_t batchRows = 0;
    // Kept here so that the records and output handed to the caller stay alive until the next call
    // that lets go of them.
    std::shared_ptr<RowBatch> batch;
    // Set when a batch ends in XMBOX_OUTPUT, so that what its callback had written before failing
    // can still be read.
    std::shared_ptr<RowBatch> failedBatch;
};

namespace {

// What the work of the C API's batches made: the batch's records, its
// bytes and object (null before the work).
xmbox_batch_out *Made(const RowBatch &batch) {
    // The cast holds because BatchWork is what fills made, and it puts an xmbox_batch_out there.
    return static_cast<xmbox_batch_out *>(batch.made.get());
}

// A batch's work: its records, then the callback's, in the thread that
// does the work.
RowBatches::Work BatchWork(std::shared_ptr<const FieldNames> fields, xmbox_batch_fn fn,
                           void *context) {
    // Captures the shared names, the callback and its context by value and nothing of the reader.
    // Work already made therefore keeps the callback it was made with, even when the reader is
    // given another.
    return [fields = std::move(fields), fn, context](RowBatch &batch) {
        auto out = std::make_shared<xmbox_batch_out>();
        // Stored before anything that can fail after it, so a batch whose callback fails still
        // carries the bytes and object made so far.
        batch.made = out;
        // The records point into batch.summaries, so those must stay in place for as long as the
        // batch is handed out.
        MakeRecords(batch.summaries.data(), batch.summaries.size(), *fields, &out->records);
        const std::vector<xmbox_message> &m = out->records.messages;
        // Without a callback the batch is just its records. A nonzero answer fails the batch as
        // XMBOX_OUTPUT, the status by which xmbox_reader_next_batch knows to keep the failed
        // batch.
        if (fn != nullptr && fn(context, m.data(), m.size(), out.get()) != 0)
            throw Failure(XMBOX_OUTPUT, "", "the batch callback failed");
    };
}

}  // namespace

namespace {

// A failed open leaves no reader to hold its message, so it is kept per thread.
// xmbox_reader_errmsg(NULL) must be called in the thread where the open failed.
thread_local std::string t_openError;

// Stores a failure's message; a message that cannot be stored is cut to
// one that needs no memory.
void Store(std::string *to, const char *message) {
    // Runs in the handlers of a noexcept function, where a second exception leaving here would end
    // the process. The assignment may need memory; clear does not.
    try {
        *to = message;
    } catch (...) {
        to->clear();
    }
}

// Runs body, answering its status and keeping the message of a failure.
template <typename Body>
int Call(std::string *error, Body &&body) noexcept {
    // The order of the handlers matters: bad_alloc is itself a std::exception, so it would be
    // answered as XMBOX_INTERNAL if the general handler stood before it.
    try {
        body();
        // Reached only when body did not throw, so an empty message goes with XMBOX_OK.
        error->clear();
        return XMBOX_OK;
    } catch (const Failure &f) {
        Store(error, f.what());
        return f.status();
    } catch (const std::bad_alloc &) {
        // The library's own out of memory is the module's kind: one kind,
        // and the command's exit code 7, for both.
        Store(error, "out of memory");
        return XMBOX_MODULE_FAULT;
    } catch (const std::exception &e) {
        Store(error, (std::string("internal error: ") + e.what()).c_str());
        return XMBOX_INTERNAL;
    } catch (...) {
        Store(error, "internal error");
        return XMBOX_INTERNAL;
    }
}

// Does not return. It must be called under Call, which turns the throw into XMBOX_USAGE and its
// message.
void Usage(const char *what) { throw Failure(XMBOX_USAGE, "", what); }

// Null options leave the defaults of ReaderSettings. Options that are given overwrite the numbers
// and switches even where they are 0, so the defaults do not come back for those fields.
ReaderSettings Settings(const xmbox_reader_options *options) {
    ReaderSettings s;
    if (options == nullptr) return s;
    if (options->module_path != nullptr) s.modulePath = options->module_path;
    s.bufferKib = options->buffer_kib;
    s.windowBytes = options->window_bytes;
    s.jobs = options->jobs;
    s.chunkBytes = options->chunk_bytes;
    s.keepRuns = options->raw_runs != 0;
    s.anyInput = options->any_input != 0;
    // A null list is accepted with a count of 0; with a count above 0 it is refused before the
    // loop reads it.
    if (options->field_count > 0 && options->fields == nullptr)
        throw Failure(XMBOX_USAGE, "", "xmbox_reader_options: fields is NULL");
    for (size_t i = 0; i < options->field_count; ++i) {
        if (options->fields[i] == nullptr)
            throw Failure(XMBOX_USAGE, "", "xmbox_reader_options: a field name is NULL");
        s.fields.emplace_back(options->fields[i]);
    }
    s.progress = options->progress;
    s.progressUser = options->progress_user;
    s.maxSpool = options->max_spool_bytes;
    return s;
}

// The shared course of the four opens. Each passes a make that checks its own arguments and builds
// the source from the Intake, so those checks run under Call as well.
template <typename MakeSource>
int Open(const xmbox_reader_options *options, xmbox_reader **out, MakeSource &&make) noexcept {
    // Cleared ahead of all checks, so a caller who ignores the status finds null after a failure
    // and not an old pointer.
    if (out != nullptr) *out = nullptr;
    return Call(&t_openError, [&] {
        if (out == nullptr) Usage("xmbox_reader_open: out is NULL");
        // An interrupt already raised stops the open before its options are read or its source is
        // made.
        if (sys::Interrupted()) throw Failure(XMBOX_CANCELLED, "", "cancelled");
        // Owned here until the very last step, so a failure anywhere in between frees the
        // half-made reader.
        auto reader = std::make_unique<xmbox_reader>();
        ReaderSettings settings = Settings(options);
        Intake intake;
        intake.checked = !settings.anyInput;
        intake.maxSpool = settings.maxSpool;
        intake.progress = settings.progress;
        intake.progressUser = settings.progressUser;
        // make runs only now, after Settings. With both a null path and a bad field list, the
        // message is therefore about the field list.
        reader->core = std::make_unique<ReaderCore>(make(intake), settings);
        auto fields = std::make_shared<FieldNames>();
        // The names are taken from the core, not from the options, and kinds is filled in step
        // with them: kinds[i] belongs to names[i].
        fields->names = reader->core->FieldNames();
        for (const std::string &name : fields->names)
            fields->kinds.push_back(KindOfField(name));
        reader->fields = std::move(fields);
        *out = reader.release();
    });
}

// Only null takes the fallback; an empty name is kept as the caller gave it.
std::string NameOr(const char *name, const std::string &fallback) {
    return name != nullptr ? std::string(name) : fallback;
}

void Fill(xmbox_field *field, const std::string &text, const std::vector<RawRun> &runs,
          std::vector<xmbox_run> *records) {
    // Where this field's runs will begin. With 2 runs from the subject already in and 3 for the
    // sender, the sender gets first 2 and a run_count of 3, and its pointer later becomes data() +
    // 2.
    size_t first = records->size();
    for (const RawRun &r : runs)
        records->push_back({r.charset, r.codes.data(), r.codes.size()});
    // Points into the summary's own string without a copy. The length goes beside it because the
    // text may contain null bytes.
    field->text = text.c_str();
    field->length = text.size();
    // Pointed at once every record is in (MakeRecords).
    field->runs = reinterpret_cast<const xmbox_run *>(first);
    field->run_count = runs.size();
    // A default for all three fields; FillHeaders sets it afterwards for the subject and the
    // sender, so it has to run after Fill.
    field->missing = 0;
}

// The header values of s into the records, their pointers as indexes into
// them until MakeRecords points them.
void FillHeaders(const Summary &s, const FieldNames &fields, xmbox_message *message,
                 Records *records) {
    const HeaderValues &h = s.headers;
    size_t n = fields.names.size();
    // Static because records keep its c_str() after this function returns; a local string would
    // leave them dangling.
    static const std::string kEmpty;
    message->headers = reinterpret_cast<const xmbox_header *>(records->headers.size());
    // Goes by the names asked for, not by the values found. Each message so gets the same number
    // of headers in the same order, and a value the summary lacks becomes an empty record with
    // present 0.
    for (size_t i = 0; i < n; ++i) {
        const FieldValue *f = i < h.fields.size() ? &h.fields[i] : nullptr;
        // Zeroed, so that item_count and address_count stay 0 when there is no value to take them
        // from.
        xmbox_header out{};
        out.name = fields.names[i].c_str();
        out.kind = static_cast<int>(fields.kinds[i]);
        out.present = f != nullptr && f->present ? 1 : 0;
        const std::string &text = f != nullptr ? f->text : kEmpty;
        out.text = text.c_str();
        out.length = text.size();
        // Both starting indexes are taken before this header's own items and addresses are added.
        // If 4 items are in already and this header has 2, it starts at 4 and the next header at
        // 6.
        out.items = reinterpret_cast<const char *const *>(records->items.size());
        out.addresses = reinterpret_cast<const xmbox_address *>(records->addresses.size());
        if (f != nullptr) {
            for (const std::string &item : f->items) records->items.push_back(item.c_str());
            for (const Address &a : f->addresses)
                records->addresses.push_back({a.name.c_str(), a.address.c_str()});
            out.item_count = f->items.size();
            out.address_count = f->addresses.size();
        }
        records->headers.push_back(out);
    }
    message->header_count = n;
    const ParsedDate &d = h.date;
    message->date_source = d.source == DateSource::kHeader      ? XMBOX_DATE_HEADER
                           : d.source == DateSource::kSeparator ? XMBOX_DATE_SEPARATOR
                                                                : XMBOX_DATE_NONE;
    // With no date this is 0, which is also a real moment, the start of 1970 in Unix time.
    // date_source is what tells the two apart.
    message->date_utc = d.source == DateSource::kNone ? 0 : d.utc;
    message->date_has_offset = d.source != DateSource::kNone && d.hasOffset ? 1 : 0;
    // An offset of 0 alone does not mean UTC was stated; date_has_offset must be looked at first.
    message->date_offset = message->date_has_offset ? d.offsetMinutes : 0;
    message->header_block_cut = h.blockCut ? 1 : 0;
    message->subject.missing = h.subjectMissing ? 1 : 0;
    message->from.missing = h.fromMissing ? 1 : 0;
}

// An index of a vector, kept in a pointer while the vector grows, as a
// pointer into it.
template <typename T>
const T *Pointed(const T *index, const std::vector<T> &into) {
    // The integer in the pointer counts elements, not bytes: index 2 gives data() + 2. For an
    // empty vector the result may be null or point at nothing, so readers must go by the count
    // beside it.
    return into.data() + reinterpret_cast<uintptr_t>(index);
}

// The records of count summaries, the room of the records before reused.
void MakeRecords(const Summary *summaries, size_t count, const FieldNames &fields,
                 Records *out) {
    // clear keeps the capacity, which spares allocations from message to message. Records handed
    // out from this Records before are void from here on.
    out->messages.clear();
    out->runs.clear();
    out->headers.clear();
    out->items.clear();
    out->addresses.clear();
    // Saves regrowth only; correctness does not rest on it, as the pointers are set after the last
    // record is in.
    out->messages.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        const Summary &s = summaries[k];
        xmbox_message m{};
        m.number = s.number;
        m.start = s.start;
        m.end = s.end;
        // The three calls append to the same runs vector, so each field's runs lie together and
        // follow those of the field before.
        Fill(&m.subject, s.subject, s.subjectRuns, &out->runs);
        Fill(&m.from, s.from, s.fromRuns, &out->runs);
        Fill(&m.date, s.date, s.dateRuns, &out->runs);
        m.charset = s.charset;
        FillHeaders(s, fields, &m, out);
        out->messages.push_back(m);
    }
    // Every record is in: the indexes become pointers.
    for (xmbox_message &m : out->messages) {
        // This step must happen exactly once for each record, since a second pass would take a
        // real pointer for an index.
        for (xmbox_field *f : {&m.subject, &m.from, &m.date})
            f->runs = Pointed(f->runs, out->runs);
        m.headers = Pointed(m.headers, out->headers);
    }
    // One pass covers the headers of all messages, because their indexes count from the start of
    // the shared vectors. With 3 fields asked for, the second message's headers are elements 3 to
    // 5.
    for (xmbox_header &h : out->headers) {
        h.items = Pointed(h.items, out->items);
        h.addresses = Pointed(h.addresses, out->addresses);
    }
}

// Throws on a null callback, so it is called inside the body given to Call and before the core is
// asked to write.
WriteTarget Target(xmbox_write_fn write, void *user) {
    if (write == nullptr) Usage("the write callback is NULL");
    return {write, user};
}

// A filter of the C API as the library's own.
FilterTerms TermsOf(const xmbox_filter &f) {
    // A null string leaves its term at the default of FilterTerms, so a caller sets just the terms
    // that matter.
    FilterTerms terms;
    if (f.messages != nullptr) terms.messages = f.messages;
    if (f.since != nullptr) terms.since = f.since;
    if (f.until != nullptr) terms.until = f.until;
    terms.undated = f.undated != 0;
    if (f.match_count > 0 && f.matches == nullptr) Usage("xmbox_filter: matches is NULL");
    for (size_t i = 0; i < f.match_count; ++i) {
        // A pair with one half null is refused as a whole rather than skipped, since dropping it
        // would silently change which messages are selected.
        if (f.matches[i].field == nullptr || f.matches[i].pattern == nullptr)
            Usage("xmbox_filter: a match's field or pattern is NULL");
        terms.matches.emplace_back(f.matches[i].field, f.matches[i].pattern);
    }
    // An empty body string is still assigned; only null leaves the term alone.
    if (f.body != nullptr) terms.body = std::string(f.body);
    terms.ignoreCase = f.ignore_case != 0;
    terms.invert = f.invert != 0;
    return terms;
}

FilterTerms TermsOr(const xmbox_filter *f) {
    return f != nullptr ? TermsOf(*f) : FilterTerms{};
}

}  // namespace

extern "C" {

// The listed failures serve as their own exit codes. Anything not listed, XMBOX_INTERNAL and
// XMBOX_DONE among them, comes out as 1.
int xmbox_status_exit_code(int status) {
    switch (status) {
    case XMBOX_OK: return 0;
    case XMBOX_USAGE:
    case XMBOX_INPUT:
    case XMBOX_MODULE:
    case XMBOX_OUTPUT:
    case XMBOX_RANGE:
    case XMBOX_MODULE_FAULT: return status;
    // The shell's convention for a command ended by an interrupt: 128 plus signal number 2.
    case XMBOX_CANCELLED: return 130;
    case XMBOX_UNSUPPORTED: return XMBOX_USAGE;
    default: return 1;
    }
}

void xmbox_reader_options_init(xmbox_reader_options *options) {
    if (options != nullptr) *options = xmbox_reader_options{};
}

int xmbox_reader_open_path(const char *path, const xmbox_reader_options *options,
                           xmbox_reader **out) {
    return Open(options, out, [&](const Intake &intake) {
        if (path == nullptr) Usage("xmbox_reader_open_path: path is NULL");
        return OpenPath(path, intake);
    });
}

int xmbox_reader_open_fd(int fd, const char *name, const xmbox_reader_options *options,
                         xmbox_reader **out) {
    return Open(options, out, [&](const Intake &intake) {
        return OpenDescriptor(fd, NameOr(name, "descriptor " + std::to_string(fd)), intake);
    });
}

int xmbox_reader_open_memory(const void *data, size_t size, const char *name,
                             const xmbox_reader_options *options, xmbox_reader **out) {
    return Open(options, out, [&](const Intake &intake) {
        // Null data is accepted with size 0, which opens an empty input.
        if (data == nullptr && size > 0) Usage("xmbox_reader_open_memory: data is NULL");
        return OpenMemory(data, size, NameOr(name, "memory"), intake);
    });
}

int xmbox_reader_open_stream(xmbox_read_fn read, void *user, const char *name,
                             const xmbox_reader_options *options, xmbox_reader **out) {
    return Open(options, out, [&](const Intake &intake) {
        if (read == nullptr) Usage("xmbox_reader_open_stream: read is NULL");
        return OpenStream(read, user, NameOr(name, "stream"), intake);
    });
}

// Ends every pointer handed out from this reader, batches included. Null does nothing.
void xmbox_reader_close(xmbox_reader *reader) { delete reader; }

const char *xmbox_reader_errmsg(const xmbox_reader *reader) {
    // The text belongs to the reader or the thread and changes with the next call that reports
    // there, so a caller who needs it longer copies it.
    return reader != nullptr ? reader->error.c_str() : t_openError.c_str();
}

uint64_t xmbox_reader_size(const xmbox_reader *reader) {
    return reader != nullptr ? reader->core->source().size() : 0;
}

const char *xmbox_reader_name(const xmbox_reader *reader) {
    return reader != nullptr ? reader->core->source().name().c_str() : "";
}

const char *xmbox_reader_compression(const xmbox_reader *reader) {
    return reader != nullptr ? reader->core->source().compression() : "";
}

// A null reader answers XMBOX_USAGE with no message, having no place to store one; the other calls
// on a reader do likewise.
int xmbox_reader_next(xmbox_reader *reader, xmbox_message *message) {
    if (reader == nullptr) return XMBOX_USAGE;
    bool found = false;
    int status = Call(&reader->error, [&] {
        if (message == nullptr) Usage("xmbox_reader_next: message is NULL");
        // Reading singly gives up the batch held last, so its records and output must not be used
        // after this.
        reader->batch.reset();
        reader->failedBatch.reset();
        found = reader->core->Next(&reader->summary);
        if (!found) return;
        MakeRecords(&reader->summary, 1, *reader->fields, &reader->records);
        *message = reader->records.messages[0];
    });
    // The end of the messages is no failure: the error is empty, *message is left untouched, and
    // only here does XMBOX_OK become XMBOX_DONE.
    return status == XMBOX_OK && !found ? XMBOX_DONE : status;
}

// Reports by status alone, because it is called from a batch callback that may run outside the
// reader's thread and has no reader to leave a message on.
int xmbox_batch_append(xmbox_batch_out *out, const void *bytes, size_t size) {
    if (out == nullptr || (bytes == nullptr && size > 0)) return XMBOX_USAGE;
    try {
        out->bytes.append(static_cast<const char *>(bytes), size);
        return XMBOX_OK;
    } catch (...) {
        // An exception must not pass through the caller's C callback. Running out of memory gets
        // the same status as in Call.
        return XMBOX_MODULE_FAULT;
    }
}

void xmbox_batch_keep(xmbox_batch_out *out, void *object, void (*release)(void *object)) {
    if (out != nullptr) out->Keep(object, release);
}

int xmbox_reader_batch_callback(xmbox_reader *reader, xmbox_batch_fn fn, void *context,
                                size_t most_messages) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        reader->batch.reset();
        reader->failedBatch.reset();
        // Batches already begun carry the old callback and context in their work, so they are
        // taken back before the new ones are set.
        reader->core->TakeBackBatches();
        reader->batchFn = fn;
        reader->batchContext = context;
        reader->batchRows = most_messages;
    });
}

int xmbox_reader_next_batch(xmbox_reader *reader, const xmbox_message **messages,
                            size_t *count) {
    if (reader == nullptr) return XMBOX_USAGE;
    if (messages != nullptr) *messages = nullptr;
    if (count != nullptr) *count = 0;
    int status = Call(&reader->error, [&] {
        if (messages == nullptr || count == nullptr)
            Usage("xmbox_reader_next_batch: messages or count is NULL");
        // The previous batch is given up before the next is asked for, so the caller must be done
        // with its records, bytes and object by now.
        reader->core->LetGo(std::move(reader->batch));
        reader->failedBatch.reset();
        // The work is built afresh on each call from the callback now set. A null batch means
        // there are no more messages.
        reader->batch = reader->core->NextBatch(
            BatchWork(reader->fields, reader->batchFn, reader->batchContext),
            reader->batchRows);
        if (!reader->batch) return;
        // Made cannot be null here: the work sets it before doing anything else that could fail.
        const Records &r = Made(*reader->batch)->records;
        *messages = r.messages.data();
        *count = r.messages.size();
    });
    // Done after Call, since the throw has already left the body. Other failures keep no batch, as
    // they do not come from the callback.
    if (status == XMBOX_OUTPUT) reader->failedBatch = reader->core->FailedBatch();
    return status == XMBOX_OK && !reader->batch ? XMBOX_DONE : status;
}

int xmbox_reader_batch_output(const xmbox_reader *reader, const char **bytes, size_t *size,
                              void **object) {
    if (reader == nullptr) return XMBOX_USAGE;
    // A failed batch goes before the one handed out. With neither, the answers are no bytes, size
    // 0 and a null object, still with XMBOX_OK.
    const RowBatch *batch =
        reader->failedBatch ? reader->failedBatch.get() : reader->batch.get();
    const xmbox_batch_out *out = batch != nullptr ? Made(*batch) : nullptr;
    if (bytes != nullptr) *bytes = out != nullptr ? out->bytes.data() : "";
    if (size != nullptr) *size = out != nullptr ? out->bytes.size() : 0;
    // The object stays owned by the batch, which releases it when it goes; the caller only borrows
    // it.
    if (object != nullptr) *object = out != nullptr ? out->object : nullptr;
    return XMBOX_OK;
}

int xmbox_reader_start_at(xmbox_reader *reader, uint64_t offset, uint64_t before,
                          uint32_t charset) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] { reader->core->StartAt(offset, before, charset); });
}

int xmbox_reader_count(xmbox_reader *reader, uint64_t *count) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        // Checked first so that a bad call does not start the count. *count is written only once
        // Count has returned.
        if (count == nullptr) Usage("xmbox_reader_count: count is NULL");
        *count = reader->core->Count();
    });
}

int xmbox_reader_locate(xmbox_reader *reader, uint64_t number) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] { reader->core->Locate(number); });
}

int xmbox_reader_extract(xmbox_reader *reader, uint64_t number, xmbox_write_fn write,
                         void *user) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        OutputFile out(Target(write, user), "");
        reader->core->Extract(number, out);
    });
}

int xmbox_reader_extract_range(xmbox_reader *reader, uint64_t start, uint64_t end,
                               xmbox_write_fn write, void *user) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        OutputFile out(Target(write, user), "");
        reader->core->ExtractRange(start, end, out);
    });
}

int xmbox_reader_extract_file(xmbox_reader *reader, uint64_t number, const char *path,
                              unsigned flags) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (path == nullptr) Usage("xmbox_reader_extract_file: path is NULL");
        // Masking out the known flag leaves 0 for no flags or XMBOX_FORCE alone; a stray bit is
        // refused rather than ignored.
        if ((flags & ~XMBOX_FORCE) != 0) Usage("xmbox_reader_extract_file: bad flags");
        reader->core->ExtractFile(number, path, (flags & XMBOX_FORCE) != 0);
    });
}

int xmbox_reader_extract_to_directory(xmbox_reader *reader, uint64_t number,
                                      const char *directory, unsigned flags) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (directory == nullptr) Usage("xmbox_reader_extract_to_directory: directory is NULL");
        if ((flags & ~XMBOX_FORCE) != 0) Usage("xmbox_reader_extract_to_directory: bad flags");
        reader->core->ExtractToDirectory(number, directory, (flags & XMBOX_FORCE) != 0);
    });
}

int xmbox_reader_extract_range_file(xmbox_reader *reader, uint64_t start, uint64_t end,
                                    const char *path, unsigned flags) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (path == nullptr) Usage("xmbox_reader_extract_range_file: path is NULL");
        if ((flags & ~XMBOX_FORCE) != 0) Usage("xmbox_reader_extract_range_file: bad flags");
        reader->core->ExtractRangeFile(start, end, path, (flags & XMBOX_FORCE) != 0);
    });
}

void xmbox_split_options_init(xmbox_split_options *options) {
    if (options != nullptr) *options = xmbox_split_options{};
}

int xmbox_reader_split_with(xmbox_reader *reader, const char *directory,
                            const xmbox_split_options *options) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        // The message names xmbox_reader_split because that function comes through here as well.
        if (directory == nullptr) Usage("xmbox_reader_split: directory is NULL");
        xmbox_split_options o{};
        if (options != nullptr) o = *options;
        if ((o.flags & ~(XMBOX_FORCE | XMBOX_MAILDIR | XMBOX_SKIP_EXISTING | XMBOX_NO_SYNC)) !=
            0)
            Usage("xmbox_reader_split: bad flags");
        SplitSettings s;
        s.force = (o.flags & XMBOX_FORCE) != 0;
        s.maildir = (o.flags & XMBOX_MAILDIR) != 0;
        s.skipExisting = (o.flags & XMBOX_SKIP_EXISTING) != 0;
        // The one flag that turns something off: without XMBOX_NO_SYNC, sync is true.
        s.sync = (o.flags & XMBOX_NO_SYNC) == 0;
        // For digits and start, 0 means not given and keeps the default of SplitSettings, so
        // neither can be set to 0 from here.
        if (o.digits != 0) s.digits = o.digits;
        if (o.start != 0) s.start = o.start;
        if (o.filter != nullptr) s.filter = TermsOf(*o.filter);
        reader->core->Split(directory, s);
    });
}

int xmbox_reader_split(xmbox_reader *reader, const char *directory, unsigned flags) {
    // Made through the init function so that all but the flags are at their defaults, as the
    // struct has no values of its own when declared in this way.
    xmbox_split_options o;
    xmbox_split_options_init(&o);
    o.flags = flags;
    return xmbox_reader_split_with(reader, directory, &o);
}

int xmbox_reader_has_headers(void) { return HeaderFieldsBuilt() ? 1 : 0; }

int xmbox_reader_headers(xmbox_reader *reader, uint64_t number, xmbox_header_fn fn,
                         void *user) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (fn == nullptr) Usage("xmbox_reader_headers: the callback is NULL");
        // All fields are gathered before the first callback, so a failure in ShowHeaders means the
        // callback was never called. The strings are lent for the call; a callback copies what it
        // wants to keep.
        for (const ShownField &f : reader->core->ShowHeaders(number)) {
            // A nonzero answer stops at once, and the fields after it are not delivered.
            if (fn(user, f.name.c_str(), f.value.c_str()) != 0)
                throw Failure(XMBOX_OUTPUT, "", "the header callback failed");
        }
    });
}

void xmbox_filter_init(xmbox_filter *filter) {
    if (filter != nullptr) *filter = xmbox_filter{};
}

int xmbox_reader_has_patterns(void) { return PatternsBuilt() ? 1 : 0; }

int xmbox_reader_select(xmbox_reader *reader, const xmbox_filter *filter) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (filter == nullptr) {
            // Null is passed on as null, not turned into empty terms as TermsOr does for counting
            // and writing.
            reader->core->Select(nullptr);
            return;
        }
        FilterTerms terms = TermsOf(*filter);
        // terms ends with this body, so the core may use the pointer only during the call.
        reader->core->Select(&terms);
    });
}

int xmbox_reader_count_selected(xmbox_reader *reader, const xmbox_filter *filter,
                                uint64_t *count) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (count == nullptr) Usage("xmbox_reader_count_selected: count is NULL");
        *count = reader->core->CountSelected(TermsOr(filter));
    });
}

int xmbox_reader_write_mbox(xmbox_reader *reader, const xmbox_filter *filter,
                            xmbox_write_fn write, void *user) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        // The target is made before the filter is read, so a null callback is reported ahead of a
        // bad filter.
        OutputFile out(Target(write, user), "");
        reader->core->WriteMbox(TermsOr(filter), out);
    });
}

int xmbox_reader_write_mbox_file(xmbox_reader *reader, const xmbox_filter *filter,
                                 const char *path, unsigned flags) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if (path == nullptr) Usage("xmbox_reader_write_mbox_file: path is NULL");
        if ((flags & ~XMBOX_FORCE) != 0) Usage("xmbox_reader_write_mbox_file: bad flags");
        // The filter is converted before WriteMboxFile is entered, so a bad one fails before the
        // core is asked for the file.
        reader->core->WriteMboxFile(TermsOr(filter), path, (flags & XMBOX_FORCE) != 0);
    });
}

int xmbox_reader_extract_with(xmbox_reader *reader, uint64_t number, unsigned flags,
                              xmbox_write_fn write, void *user) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] {
        if ((flags & ~(XMBOX_FROM_LINE | XMBOX_MBOXRD)) != 0)
            Usage("xmbox_reader_extract_with: bad flags");
        OutputFile out(Target(write, user), "");
        // Translates the public flags one by one into the core's own bits, so the two sets need
        // not share values.
        unsigned how = ((flags & XMBOX_FROM_LINE) != 0 ? kWithSeparator : 0u) |
                       ((flags & XMBOX_MBOXRD) != 0 ? kMboxQuoted : 0u);
        reader->core->ExtractWith(number, how, out);
    });
}

int xmbox_reader_trace(xmbox_reader *reader, xmbox_write_fn write, void *user) {
    if (reader == nullptr) return XMBOX_USAGE;
    return Call(&reader->error, [&] { reader->core->Trace(Target(write, user)); });
}

void xmbox_interrupt(void) { sys::Interrupt(); }

// While an interrupt stands, new opens answer XMBOX_CANCELLED, so it has to be cleared before
// going on.
void xmbox_interrupt_clear(void) { sys::ClearInterrupt(); }

// Works without a reader, so its message goes where a failed open's does and replaces it;
// xmbox_reader_errmsg(NULL) in the same thread reads it.
int xmbox_describe_module(const char *module_path, xmbox_write_fn write, void *user) {
    return Call(&t_openError, [&] {
        DescribeModule(module_path != nullptr ? module_path : "", Target(write, user));
    });
}

}  // extern "C"
