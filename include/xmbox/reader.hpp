// The xmbox reader library, C++ API: RAII and exceptions over the C API of
// xmbox/reader.h, in this header alone, so that no C++ type or exception
// crosses the library's boundary and every compiler can use it.
//
//     xmbox::Reader reader = xmbox::Reader::open("archive.mbox");
//     for (const xmbox::Message &m : reader)
//         std::cout << m.number << '\t' << m.subject << '\n';
//     xmbox::StringSink bytes;
//     reader.extract(3, bytes);
//
// Every failure throws xmbox::Error, whose kind() is one of the command's
// error kinds. One Reader belongs to one thread at a time. C++17 or later.
#ifndef XMBOX_READER_HPP
#define XMBOX_READER_HPP

#include "xmbox/reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace xmbox {

// The kinds of failure, as the xmbox command tells them apart.
enum class ErrorKind {
    usage = XMBOX_USAGE,               // a bad argument
    input = XMBOX_INPUT,               // the mailbox is missing, unreadable, fails a read
    module = XMBOX_MODULE,             // the module cannot be loaded
    output = XMBOX_OUTPUT,             // an output cannot be written or may not be replaced
    range = XMBOX_RANGE,               // a message number or range outside the mailbox
    moduleFault = XMBOX_MODULE_FAULT,  // the module gave up (out of memory)
    cancelled = XMBOX_CANCELLED,       // the progress callback asked to stop
    internal = XMBOX_INTERNAL,         // the library itself failed
    unsupported = XMBOX_UNSUPPORTED,   // this build lacks what was asked for (header fields,
                                       // patterns)
};

class Error : public std::runtime_error {
  public:
    Error(ErrorKind kind, const std::string &message)
        : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const { return kind_; }
    // The xmbox command's exit code for it.
    int exitCode() const { return xmbox_status_exit_code(static_cast<int>(kind_)); }

  private:
    ErrorKind kind_;
};

// Where the reading stands; the callback answers whether to go on.
struct Progress {
    bool copying = false;     // a message is being copied out (else: read)
    uint64_t bytesRead = 0;   // of the mailbox; spooling, the bytes held so far
    uint64_t bytesTotal = 0;  // the mailbox's size; spooling, 0
    uint64_t messages = 0;    // found so far
    uint32_t percent = 0;     // of the message being copied; spooling, of the input taken
    bool spooling = false;    // an open is filling its temporary file (not copying)
};

struct ReaderOptions {
    std::string modulePath;    // empty: as module_path NULL (XMBOX_MODULE, beside, installed)
    uint32_t bufferKib = 0;    // the module's input buffer (option 112); 0: 1024
    uint64_t windowBytes = 0;  // testing aid: the most read as one input; 0: 4294967295
    uint32_t jobs = 0;         // module instances reading at once; 0: one a core; 1: in order
    uint64_t chunkBytes = 0;   // testing aid: the step of the cuts between them; 0: a few MiB
    bool rawRuns = false;      // keep each field's runs as the module sent them
    bool anyInput = false;     // hand the module any input as it is (no first-line check)
    // Header fields to read of each message (Message::headers), any header
    // name, and "date-utc" for the date as a time (Message::dateUtc); as
    // xmbox_reader_options.fields. Throws Error (usage) for a name that is
    // no header name, (unsupported) where the build reads none.
    std::vector<std::string> fields;
    std::function<bool(const Progress &)> progress;  // false stops the operation
    // The most bytes a temporary file of the open may take; 0: the
    // folder's free space less a margin; UINT64_MAX: no limit.
    uint64_t maxSpool = 0;
};

// Codes the module sent under one character-set id.
struct Run {
    uint32_t charset = 0;
    std::vector<uint16_t> codes;
};

// A mailbox of an address field.
struct Address {
    std::string name;  // decoded; empty when none is given
    std::string address;
    bool operator==(const Address &other) const {
        return name == other.name && address == other.address;
    }
};

// How a field is read (xmbox_header.kind).
enum class HeaderKind {
    text = XMBOX_FIELD_TEXT,             // unstructured: text
    addresses = XMBOX_FIELD_ADDRESSES,   // an address list: addresses, and text
    messageId = XMBOX_FIELD_MESSAGE_ID,  // one message-id: text
    idList = XMBOX_FIELD_ID_LIST,        // message-ids: items, and text
};

// One header field asked for, of one message (xmbox_header).
struct Header {
    std::string name;  // as asked, lowercase
    HeaderKind kind = HeaderKind::text;
    bool present = false;
    std::string text;                // decoded, as one text
    std::vector<std::string> items;  // In-Reply-To, References: the ids
    std::vector<Address> addresses;  // address fields: the mailboxes
};

enum class DateSource {
    none = XMBOX_DATE_NONE,
    header = XMBOX_DATE_HEADER,
    separator = XMBOX_DATE_SEPARATOR
};

struct Message {
    uint64_t number = 0;  // from 1
    uint64_t start = 0;   // file offsets: just past its separator line, and past its end
    uint64_t end = 0;
    std::string subject;  // UTF-8, without the spaces and tabs at either end
    std::string from;
    std::string date;
    std::vector<Run> subjectRuns, fromRuns, dateRuns;  // with rawRuns only
    uint32_t charset = XMBOX_CHARSET_DEFAULT;          // in force after the message
    // The message has no Subject (From) header line: the text reads
    // "None", as the module shows it (xmbox_field.missing).
    bool subjectMissing = false, fromMissing = false;
    // The fields asked for, in the order of ReaderOptions::fields.
    std::vector<Header> headers;
    // With "date-utc": the date as seconds since 1970 UTC, and the offset
    // written with it in minutes east of UTC; empty when none parses (or
    // none was written).
    DateSource dateSource = DateSource::none;
    std::optional<int64_t> dateUtc;
    std::optional<int32_t> dateOffset;
    bool headerBlockCut = false;  // the header block is larger than 1 MiB

    // The field asked for by this name (any letter case); null when it
    // was not asked for.
    const Header *header(std::string_view name) const {
        for (const Header &h : headers) {
            if (h.name.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i) {
                char c = name[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                same = h.name[i] == c;
            }
            if (same) return &h;
        }
        return nullptr;
    }
};

// Where copied messages go. write throws to fail the copy; the exception
// reaches the caller of the copy as it was thrown.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(std::string_view bytes) = 0;
};

class CallbackSink : public Sink {
  public:
    explicit CallbackSink(std::function<void(std::string_view)> call)
        : call_(std::move(call)) {}
    void write(std::string_view bytes) override { call_(bytes); }

  private:
    std::function<void(std::string_view)> call_;
};

// Appends to a string of its own, or one given.
class StringSink : public Sink {
  public:
    StringSink() : to_(&own_) {}
    explicit StringSink(std::string &to) : to_(&to) {}
    void write(std::string_view bytes) override { to_->append(bytes); }
    const std::string &str() const { return *to_; }

  private:
    std::string own_;
    std::string *to_;
};

class VectorSink : public Sink {
  public:
    explicit VectorSink(std::vector<char> &to) : to_(&to) {}
    void write(std::string_view bytes) override {
        to_->insert(to_->end(), bytes.begin(), bytes.end());
    }

  private:
    std::vector<char> *to_;
};

// Writes to a file descriptor, which stays the caller's. name is how a
// failure names it ("standard output").
class FdSink : public Sink {
  public:
    explicit FdSink(int fd, std::string name = "") : fd_(fd), name_(std::move(name)) {
        if (name_.empty()) name_ = "descriptor " + std::to_string(fd);
    }
    void write(std::string_view bytes) override {
        const char *p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
#if defined(_WIN32)
            unsigned piece = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
            int n = ::_write(fd_, p, piece);
#else
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
#endif
            if (n < 0) {
                throw Error(ErrorKind::output,
                            name_ + ": write failed: " + std::strerror(errno));
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
    std::string name_;
};

// Which messages: xmbox_filter, whose comments tell each criterion. They
// combine with AND; numbers stay the mailbox's.
struct Filter {
    std::string messages;  // a message set, "1-5,9,12-,$"; empty: every message
    std::string since;     // ISO 8601 ("2024-03", "2024-03-07T14:30+01:00"); empty: none
    std::string until;     // the same, up to the end of what it names
    bool undated = false;  // only messages whose date does not parse
    // Header field and pattern (PCRE2), each to match its field's text.
    std::vector<std::pair<std::string, std::string>> matches;
    std::optional<std::string> body;  // a pattern of the message's bytes as extracted
    bool ignoreCase = false;
    bool invert = false;  // the messages of the set that do not meet them all
};

struct SplitOptions {
    bool force = false;         // replace files that exist
    bool maildir = false;       // deliver into a Maildir (tmp/, new/, cur/)
    bool skipExisting = false;  // keep the files that exist, write the others
    uint32_t digits = 6;        // of the file names, at least
    uint64_t start = 1;         // the first message's file number
    bool sync = true;           // each file's data on disk before its name (XMBOX_NO_SYNC)
    std::optional<Filter> filter = std::nullopt;  // the messages to write; none: all
};

// How extract copies one message (xmbox_reader_extract_with).
struct ExtractOptions {
    bool fromLine = false;  // its separator line first, as it was read
    bool mboxrd = false;    // its bytes re-quoted as mboxrd
};

namespace detail {

// Carries a callback's exception over the C API: the callback answers a
// failure, and the exception is thrown again once the call has returned.
struct Carrier {
    std::exception_ptr thrown;
    void rethrow() {
        if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
    }
};

struct SinkCall : Carrier {
    Sink *sink;
    static int write(void *user, const void *data, size_t size) {
        auto *self = static_cast<SinkCall *>(user);
        try {
            self->sink->write(std::string_view(static_cast<const char *>(data), size));
            return 0;
        } catch (...) {
            self->thrown = std::current_exception();
            return -1;
        }
    }
};

struct StreamCall : Carrier {
    std::istream *stream;
    static long long read(void *user, void *buffer, size_t size) {
        auto *self = static_cast<StreamCall *>(user);
        try {
            self->stream->read(static_cast<char *>(buffer), static_cast<std::streamsize>(size));
            if (self->stream->bad()) return -EIO;
            return static_cast<long long>(self->stream->gcount());
        } catch (...) {
            self->thrown = std::current_exception();
            return -EIO;
        }
    }
};

inline long long readFile(void *user, void *buffer, size_t size) {
    auto *file = static_cast<std::FILE *>(user);
    errno = 0;
    size_t n = std::fread(buffer, 1, size, file);
    if (n == 0 && std::ferror(file)) return errno != 0 ? -errno : -EIO;
    return static_cast<long long>(n);
}

inline void headers(const xmbox_message &c, Message &m) {
    m.headers.resize(c.header_count);
    for (size_t i = 0; i < c.header_count; ++i) {
        const xmbox_header &h = c.headers[i];
        Header &out = m.headers[i];
        out.name = h.name;
        out.kind = static_cast<HeaderKind>(h.kind);
        out.present = h.present != 0;
        out.text.assign(h.text, h.length);
        out.items.assign(h.items, h.items + h.item_count);
        out.addresses.resize(h.address_count);
        for (size_t k = 0; k < h.address_count; ++k) {
            out.addresses[k].name = h.addresses[k].name;
            out.addresses[k].address = h.addresses[k].address;
        }
    }
    m.dateSource = static_cast<DateSource>(c.date_source);
    m.dateUtc.reset();
    m.dateOffset.reset();
    if (c.date_source != XMBOX_DATE_NONE) m.dateUtc = c.date_utc;
    if (c.date_has_offset != 0) m.dateOffset = c.date_offset;
    m.headerBlockCut = c.header_block_cut != 0;
    m.subjectMissing = c.subject.missing != 0;
    m.fromMissing = c.from.missing != 0;
}

// Takes one field of xmbox_reader_headers.
struct HeaderCall : Carrier {
    std::vector<std::pair<std::string, std::string>> *fields;
    static int take(void *user, const char *name, const char *value) {
        auto *self = static_cast<HeaderCall *>(user);
        try {
            self->fields->emplace_back(name, value);
            return 0;
        } catch (...) {
            self->thrown = std::current_exception();
            return -1;
        }
    }
};

// A Filter as the C API takes it, valid while this lives.
struct FilterCall {
    xmbox_filter filter;
    std::vector<xmbox_match> matches;
    explicit FilterCall(const Filter &f) {
        xmbox_filter_init(&filter);
        filter.messages = f.messages.empty() ? nullptr : f.messages.c_str();
        filter.since = f.since.empty() ? nullptr : f.since.c_str();
        filter.until = f.until.empty() ? nullptr : f.until.c_str();
        filter.undated = f.undated ? 1 : 0;
        for (const auto &[field, pattern] : f.matches)
            matches.push_back(xmbox_match{field.c_str(), pattern.c_str()});
        filter.matches = matches.data();
        filter.match_count = matches.size();
        filter.body = f.body ? f.body->c_str() : nullptr;
        filter.ignore_case = f.ignoreCase ? 1 : 0;
        filter.invert = f.invert ? 1 : 0;
    }
    FilterCall(const FilterCall &) = delete;
    FilterCall &operator=(const FilterCall &) = delete;
};

inline std::vector<Run> runs(const xmbox_field &field) {
    std::vector<Run> out;
    out.reserve(field.run_count);
    for (size_t i = 0; i < field.run_count; ++i) {
        const xmbox_run &r = field.runs[i];
        out.push_back(Run{r.charset, std::vector<uint16_t>(r.codes, r.codes + r.length)});
    }
    return out;
}

inline void message(const xmbox_message &c, Message &m) {
    m.number = c.number;
    m.start = c.start;
    m.end = c.end;
    m.subject.assign(c.subject.text, c.subject.length);
    m.from.assign(c.from.text, c.from.length);
    m.date.assign(c.date.text, c.date.length);
    m.subjectRuns = runs(c.subject);
    m.fromRuns = runs(c.from);
    m.dateRuns = runs(c.date);
    m.charset = c.charset;
    headers(c, m);
}

}  // namespace detail

// The message of a C record into m, whose room is reused.
inline void messageOfRecord(const xmbox_message &record, Message &m) {
    detail::message(record, m);
}

// A batch of messages (Reader::nextBatch), with the bytes the batch
// format made of them; its own, whatever the reader does next, but for
// its C records.
class Batch {
  public:
    // Empty under a format of the records (Reader::formatBatchRecords).
    std::vector<Message> &messages() { return messages_; }
    const std::vector<Message> &messages() const { return messages_; }
    // The C records of the batch (xmbox_reader_next_batch), valid until
    // the next call on the reader.
    const xmbox_message *records() const { return records_; }
    // What the format appended (Reader::formatBatches); empty without one.
    const std::string &bytes() const { return bytes_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    friend class Reader;
    std::vector<Message> messages_;
    std::string bytes_;
    const xmbox_message *records_ = nullptr;
    size_t count_ = 0;
};

// Formats a batch's messages, appending to out: in the reading's threads,
// for several batches at once, so it must be thread-safe. The messages are
// the batch's, handed out after it: the format may change them (move a
// text out). An exception fails the batch: nextBatch throws it.
using BatchFormat = std::function<void(std::vector<Message> &messages, std::string &out)>;
// The same of the batch's C records, valid during the call: a format that
// makes no xmbox::Message of each (messageOfRecord, a room of its own
// reused) costs the threads an allocation a batch rather than a message.
using RecordFormat =
    std::function<void(const xmbox_message *records, size_t count, std::string &out)>;

class Reader {
  public:
    static Reader open(const std::string &path, const ReaderOptions &options = {}) {
        return opened(options, [&](const xmbox_reader_options *o, xmbox_reader **r) {
            return xmbox_reader_open_path(path.c_str(), o, r);
        });
    }
    // The descriptor stays the caller's: a regular file is read from its
    // position on, one that cannot seek to its end first.
    static Reader openFd(int fd, const std::string &name, const ReaderOptions &options = {}) {
        return opened(options, [&](const xmbox_reader_options *o, xmbox_reader **r) {
            return xmbox_reader_open_fd(fd, name.c_str(), o, r);
        });
    }
    // The bytes are not copied: keep them unchanged while the reader lives.
    static Reader openMemory(const void *data, size_t size, const std::string &name,
                             const ReaderOptions &options = {}) {
        return opened(options, [&](const xmbox_reader_options *o, xmbox_reader **r) {
            return xmbox_reader_open_memory(data, size, name.c_str(), o, r);
        });
    }
    static Reader openMemory(std::string_view bytes, const std::string &name,
                             const ReaderOptions &options = {}) {
        return openMemory(bytes.data(), bytes.size(), name, options);
    }
    // Streams are read to their end into a temporary file first.
    static Reader openStream(std::istream &stream, const std::string &name,
                             const ReaderOptions &options = {}) {
        detail::StreamCall call;
        call.stream = &stream;
        Reader reader = opened(options, [&](const xmbox_reader_options *o, xmbox_reader **r) {
            int status =
                xmbox_reader_open_stream(&detail::StreamCall::read, &call, name.c_str(), o, r);
            call.rethrow();
            return status;
        });
        return reader;
    }
    static Reader openStream(std::FILE *file, const std::string &name,
                             const ReaderOptions &options = {}) {
        return opened(options, [&](const xmbox_reader_options *o, xmbox_reader **r) {
            return xmbox_reader_open_stream(&detail::readFile, file, name.c_str(), o, r);
        });
    }

    Reader(Reader &&other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          progress_(std::move(other.progress_)),
          batch_(std::move(other.batch_)) {}
    Reader &operator=(Reader &&other) noexcept {
        if (this != &other) {
            xmbox_reader_close(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
            progress_ = std::move(other.progress_);
            batch_ = std::move(other.batch_);
        }
        return *this;
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { xmbox_reader_close(handle_); }

    // The next message into m; false after the last.
    bool next(Message &m) {
        xmbox_message c{};
        int status = call([&] { return xmbox_reader_next(handle_, &c); }, true);
        if (status == XMBOX_DONE) return false;
        detail::message(c, m);
        return true;
    }

    // The next batch of messages into batch, made (and formatted, see
    // formatBatches) in the reading's threads; false after the last. The
    // same messages as next, in order, and the two mix: next after a batch
    // gives the message after its last (xmbox_reader_next_batch). When the
    // reading fails at a message, the batch of those before it comes
    // first and the failure is thrown at the next call; a format's
    // exception is thrown for its batch, none of which is handed out.
    bool nextBatch(Batch &batch) {
        if (!batch_) formatBatches(nullptr);
        const xmbox_message *m = nullptr;
        size_t n = 0;
        int status = xmbox_reader_next_batch(handle_, &m, &n);
        void *object = nullptr;
        xmbox_reader_batch_output(handle_, nullptr, nullptr, &object);
        auto *made = static_cast<BatchMade *>(object);
        if (status == XMBOX_OUTPUT && made != nullptr && made->thrown)
            std::rethrow_exception(made->thrown);
        batch.records_ = m;
        batch.count_ = n;
        if (status != XMBOX_OK || made == nullptr) {
            batch.messages_.clear();
            batch.bytes_.clear();
        }
        call([&] { return status; }, true);
        if (status == XMBOX_DONE || made == nullptr) return false;
        // Exchanged: the messages before go with the library's batch,
        // which frees them in the reading's threads.
        std::swap(batch.messages_, made->messages);
        std::swap(batch.bytes_, made->bytes);
        return true;
    }
    // The format of the batches from now on (null: none), and a batch's
    // messages at most (0: the library's choice).
    void formatBatches(BatchFormat format, size_t mostMessages = 0) {
        auto made = std::make_unique<BatchCall>();
        made->format = std::move(format);
        installBatchCall(std::move(made), mostMessages);
    }
    // A format of the records instead (RecordFormat): the batches then
    // hold no messages, only their records.
    void formatBatchRecords(RecordFormat format, size_t mostMessages = 0) {
        auto made = std::make_unique<BatchCall>();
        made->recordFormat = std::move(format);
        made->records = true;
        installBatchCall(std::move(made), mostMessages);
    }

  private:
    struct BatchCall;
    void installBatchCall(std::unique_ptr<BatchCall> made, size_t mostMessages) {
        call([&] {
            return xmbox_reader_batch_callback(handle_, &BatchCall::make, made.get(),
                                               mostMessages);
        });
        batch_ = std::move(made);
    }

  public:
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Message;
        using difference_type = std::ptrdiff_t;
        using pointer = const Message *;
        using reference = const Message &;
        iterator() = default;
        explicit iterator(Reader *reader) : reader_(reader) { ++*this; }
        reference operator*() const { return message_; }
        pointer operator->() const { return &message_; }
        iterator &operator++() {
            if (!reader_->next(message_)) reader_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(const iterator &other) const { return reader_ == other.reader_; }
        bool operator!=(const iterator &other) const { return reader_ != other.reader_; }

      private:
        Reader *reader_ = nullptr;
        Message message_;
    };
    // The messages from where the iteration stands.
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

    // Moves the iteration to a reading from offset (a separator line) with
    // `before` messages ahead and charset in force (xmbox_reader_start_at).
    void startAt(uint64_t offset, uint64_t before = 0,
                 uint32_t charset = XMBOX_CHARSET_UNKNOWN) {
        call([&] { return xmbox_reader_start_at(handle_, offset, before, charset); });
    }

    // The number of messages (the iteration does not move).
    uint64_t count() {
        uint64_t n = 0;
        call([&] { return xmbox_reader_count(handle_, &n); });
        return n;
    }
    // Throws Error (range) unless the mailbox has message number.
    void locate(uint64_t number) {
        call([&] { return xmbox_reader_locate(handle_, number); });
    }

    // Message number's bytes, unquoted, to sink; a range of lines likewise.
    void extract(uint64_t number, Sink &sink) {
        detail::SinkCall c;
        c.sink = &sink;
        call(
            [&] { return xmbox_reader_extract(handle_, number, &detail::SinkCall::write, &c); },
            false, &c);
    }
    std::string messageBytes(uint64_t number) {
        StringSink sink;
        extract(number, sink);
        return sink.str();
    }
    void extractRange(uint64_t start, uint64_t end, Sink &sink) {
        detail::SinkCall c;
        c.sink = &sink;
        call(
            [&] {
                return xmbox_reader_extract_range(handle_, start, end, &detail::SinkCall::write,
                                                  &c);
            },
            false, &c);
    }
    // Into a file named only once it is complete; an existing path is
    // refused unless force.
    void extractToFile(uint64_t number, const std::string &path, bool force = false) {
        call([&] {
            return xmbox_reader_extract_file(handle_, number, path.c_str(),
                                             force ? XMBOX_FORCE : 0u);
        });
    }
    // Into directory/NNNNNN.eml, a name that is never followed.
    void extractToDirectory(uint64_t number, const std::string &directory, bool force = false) {
        call([&] {
            return xmbox_reader_extract_to_directory(handle_, number, directory.c_str(),
                                                     force ? XMBOX_FORCE : 0u);
        });
    }
    void extractRangeToFile(uint64_t start, uint64_t end, const std::string &path,
                            bool force = false) {
        call([&] {
            return xmbox_reader_extract_range_file(handle_, start, end, path.c_str(),
                                                   force ? XMBOX_FORCE : 0u);
        });
    }
    // Every message into directory: NNNNNN.eml, or a Maildir.
    void split(const std::string &directory, const SplitOptions &options = {}) {
        xmbox_split_options o;
        xmbox_split_options_init(&o);
        o.flags = (options.force ? XMBOX_FORCE : 0u) | (options.maildir ? XMBOX_MAILDIR : 0u) |
                  (options.skipExisting ? XMBOX_SKIP_EXISTING : 0u) |
                  (options.sync ? 0u : XMBOX_NO_SYNC);
        o.digits = options.digits;
        o.start = options.start;
        std::optional<detail::FilterCall> filter;
        if (options.filter) {
            filter.emplace(*options.filter);
            o.filter = &filter->filter;
        }
        call([&] { return xmbox_reader_split_with(handle_, directory.c_str(), &o); });
    }

    // From now on the iteration gives the messages the filter chooses,
    // from the first (xmbox_reader_select); selectAll() every one again.
    void select(const Filter &filter) {
        detail::FilterCall f(filter);
        call([&] { return xmbox_reader_select(handle_, &f.filter); });
    }
    void selectAll() {
        call([&] { return xmbox_reader_select(handle_, nullptr); });
    }
    // The number of messages the filter chooses.
    uint64_t count(const Filter &filter) {
        detail::FilterCall f(filter);
        uint64_t n = 0;
        call([&] { return xmbox_reader_count_selected(handle_, &f.filter, &n); });
        return n;
    }
    // The messages the filter chooses as one mbox, to sink or into a file
    // named only once complete ("-": standard output).
    void writeMbox(const Filter &filter, Sink &sink) {
        detail::FilterCall f(filter);
        detail::SinkCall c;
        c.sink = &sink;
        call(
            [&] {
                return xmbox_reader_write_mbox(handle_, &f.filter, &detail::SinkCall::write,
                                               &c);
            },
            false, &c);
    }
    void writeMboxToFile(const Filter &filter, const std::string &path, bool force = false) {
        detail::FilterCall f(filter);
        call([&] {
            return xmbox_reader_write_mbox_file(handle_, &f.filter, path.c_str(),
                                                force ? XMBOX_FORCE : 0u);
        });
    }
    // Message number to sink, with its separator line or re-quoted.
    void extract(uint64_t number, Sink &sink, const ExtractOptions &options) {
        detail::SinkCall c;
        c.sink = &sink;
        unsigned flags =
            (options.fromLine ? XMBOX_FROM_LINE : 0u) | (options.mboxrd ? XMBOX_MBOXRD : 0u);
        call(
            [&] {
                return xmbox_reader_extract_with(handle_, number, flags,
                                                 &detail::SinkCall::write, &c);
            },
            false, &c);
    }
    // Every routine call of a reading from the start, a line each.
    void trace(Sink &sink) {
        detail::SinkCall c;
        c.sink = &sink;
        call([&] { return xmbox_reader_trace(handle_, &detail::SinkCall::write, &c); }, false,
             &c);
    }

    // Every header field of message number in order, name and value,
    // decoded for a person to read (xmbox_reader_headers).
    std::vector<std::pair<std::string, std::string>> headersOf(uint64_t number) {
        std::vector<std::pair<std::string, std::string>> fields;
        detail::HeaderCall c;
        c.fields = &fields;
        call(
            [&] {
                return xmbox_reader_headers(handle_, number, &detail::HeaderCall::take, &c);
            },
            false, &c);
        return fields;
    }
    // Whether this build reads header fields (xmbox_reader_has_headers).
    static bool hasHeaders() { return xmbox_reader_has_headers() != 0; }
    // Whether this build matches patterns (xmbox_reader_has_patterns).
    static bool hasPatterns() { return xmbox_reader_has_patterns() != 0; }

    uint64_t size() const { return xmbox_reader_size(handle_); }
    std::string name() const { return xmbox_reader_name(handle_); }
    // "gzip", "xz", "zstd", "bzip2" when read decompressed (offsets are then of the
    // decompressed bytes), else "".
    std::string compression() const { return xmbox_reader_compression(handle_); }
    xmbox_reader *handle() { return handle_; }

  private:
    // What a batch's callback made of it, in the reading's thread: the
    // messages, the format's bytes, or the exception that failed it.
    struct BatchMade {
        std::vector<Message> messages;
        std::string bytes;
        std::exception_ptr thrown;
        static void release(void *object) { delete static_cast<BatchMade *>(object); }
    };
    // The batch format, at an address that stays put while the Reader
    // moves (the library calls it until the reader is closed).
    struct BatchCall {
        BatchFormat format;
        RecordFormat recordFormat;
        bool records = false;  // recordFormat is the format
        static int make(void *context, const xmbox_message *batch, size_t count,
                        xmbox_batch_out *out) {
            auto *self = static_cast<BatchCall *>(context);
            BatchMade *made = new (std::nothrow) BatchMade;
            if (made == nullptr) return 1;
            xmbox_batch_keep(out, made, &BatchMade::release);
            try {
                if (self->records) {
                    if (self->recordFormat) self->recordFormat(batch, count, made->bytes);
                    return 0;
                }
                made->messages.resize(count);
                for (size_t i = 0; i < count; ++i) detail::message(batch[i], made->messages[i]);
                if (self->format) self->format(made->messages, made->bytes);
                return 0;
            } catch (...) {
                made->thrown = std::current_exception();
                return 1;
            }
        }
    };

    // The callback and its exception, at an address that stays put while
    // the Reader moves.
    struct ProgressCall : detail::Carrier {
        std::function<bool(const Progress &)> callback;
        static int report(void *user, const xmbox_progress *p) {
            auto *self = static_cast<ProgressCall *>(user);
            try {
                Progress progress{p->phase == XMBOX_PROGRESS_COPYING,
                                  p->bytes_read,
                                  p->bytes_total,
                                  p->messages,
                                  p->percent,
                                  p->phase == XMBOX_PROGRESS_SPOOLING};
                return self->callback(progress) ? 0 : 1;
            } catch (...) {
                self->thrown = std::current_exception();
                return 1;
            }
        }
    };

    Reader(xmbox_reader *handle, std::unique_ptr<ProgressCall> progress)
        : handle_(handle), progress_(std::move(progress)) {}

    template <typename OpenFn>
    static Reader opened(const ReaderOptions &options, OpenFn &&openFn) {
        xmbox_reader_options o;
        xmbox_reader_options_init(&o);
        o.module_path = options.modulePath.empty() ? nullptr : options.modulePath.c_str();
        o.buffer_kib = options.bufferKib;
        o.window_bytes = options.windowBytes;
        o.jobs = options.jobs;
        o.chunk_bytes = options.chunkBytes;
        o.raw_runs = options.rawRuns ? 1 : 0;
        o.any_input = options.anyInput ? 1 : 0;
        o.max_spool_bytes = options.maxSpool;
        std::vector<const char *> fields;
        for (const std::string &f : options.fields) fields.push_back(f.c_str());
        o.fields = fields.data();
        o.field_count = fields.size();
        std::unique_ptr<ProgressCall> progress;
        if (options.progress) {
            progress = std::make_unique<ProgressCall>();
            progress->callback = options.progress;
            o.progress = &ProgressCall::report;
            o.progress_user = progress.get();
        }
        xmbox_reader *handle = nullptr;
        int status = openFn(&o, &handle);
        if (status != XMBOX_OK) {
            throw Error(static_cast<ErrorKind>(status), xmbox_reader_errmsg(nullptr));
        }
        return Reader(handle, std::move(progress));
    }

    // Runs a C call and throws its failure: a callback's own exception
    // first, as it was thrown.
    template <typename CallFn>
    int call(CallFn &&fn, bool doneIsFine = false, detail::Carrier *sink = nullptr) {
        // The C API answers a null reader XMBOX_USAGE with no message of
        // its own.
        if (handle_ == nullptr) {
            throw Error(ErrorKind::usage,
                        "xmbox::Reader: this reader was moved from and holds no mailbox");
        }
        int status = fn();
        if (sink != nullptr) sink->rethrow();
        if (progress_) progress_->rethrow();
        if (status == XMBOX_OK || (doneIsFine && status == XMBOX_DONE)) return status;
        throw Error(static_cast<ErrorKind>(status), xmbox_reader_errmsg(handle_));
    }

    xmbox_reader *handle_;
    std::unique_ptr<ProgressCall> progress_;
    // Closed before it: the library calls it until then.
    std::unique_ptr<BatchCall> batch_;
};

// The module's information answers and entry table, as text lines.
// The process's interrupt (xmbox_interrupt): safe in a signal handler.
inline void interrupt() noexcept { xmbox_interrupt(); }
inline void clearInterrupt() noexcept { xmbox_interrupt_clear(); }

inline std::string describeModule(const std::string &modulePath = "") {
    StringSink sink;
    detail::SinkCall c;
    c.sink = &sink;
    int status = xmbox_describe_module(modulePath.empty() ? nullptr : modulePath.c_str(),
                                       &detail::SinkCall::write, &c);
    c.rethrow();
    if (status != XMBOX_OK)
        throw Error(static_cast<ErrorKind>(status), xmbox_reader_errmsg(nullptr));
    return sink.str();
}

}  // namespace xmbox

#endif  // XMBOX_READER_HPP
