// xmbox._xmbox: the reader library's C++ API for Python, thin. The GIL is
// released while the library reads and copies, and held only to make the
// Python objects; iteration reads a bounded batch of messages at a time,
// so that memory stays flat whatever the mailbox's size, makes the batch's
// records in one loop with the C API, and hands them over from a type of
// its own (Records) without a call through pybind11 per record; a table
// of columns is read into C++ buffers and made into numpy arrays a column
// at a time. Failures become the exceptions of xmbox._errors, chosen
// there by the failure's kind.
//
// Sound by construction: an xmbox::Reader belongs to one thread at a
// time, so each Reader object has a lock that every call on it takes,
// close included; each reading in order (an iteration, a table of
// columns) is a cursor of its own that says where it goes on from; and a
// mailbox in memory is a Py_buffer held for as long as the reader is
// open, so that its bytes cannot move or go away under it.
#include "xmbox/reader.hpp"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>
#include <datetime.h>
#include <structmember.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Messages read per release of the GIL: enough that the release costs
// nothing beside the reading, few enough that a batch holds little.
constexpr size_t kBatch = 128;

// ------------------------------------------------------------- errors

const char *KindName(xmbox::ErrorKind kind) {
    switch (kind) {
    case xmbox::ErrorKind::usage: return "usage";
    case xmbox::ErrorKind::input: return "input";
    case xmbox::ErrorKind::module: return "module";
    case xmbox::ErrorKind::output: return "output";
    case xmbox::ErrorKind::range: return "range";
    case xmbox::ErrorKind::moduleFault: return "module-fault";
    case xmbox::ErrorKind::cancelled: return "cancelled";
    case xmbox::ErrorKind::internal: return "internal";
    case xmbox::ErrorKind::unsupported: return "unsupported";
    }
    return "internal";
}

// Failures of the binding's own: a closed reader; a bad argument.
struct Closed {};
struct Usage {
    std::string message;
};

void RaiseKind(const char *kind, const std::string &message, int exitCode) {
    py::object factory = py::module_::import("xmbox._errors").attr("error_for");
    py::object error = factory(kind, py::str(message), exitCode);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
}

void TranslateErrors(std::exception_ptr thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const xmbox::Error &e) {
        RaiseKind(KindName(e.kind()), e.what(), e.exitCode());
    } catch (const Closed &) {
        RaiseKind("closed", "the mailbox is closed", 1);
    } catch (const Usage &e) {
        RaiseKind("usage", e.message, 2);
    }
}

// The Python error for the exception being handled, for calls that come
// from Python's C slots rather than through pybind11 (which translates
// its own). Call it in a catch block.
void SetPythonError() {
    try {
        try {
            throw;
        } catch (py::error_already_set &e) {
            e.restore();
        } catch (const py::stop_iteration &) {
            // the end of an iteration: no error set
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
        } catch (const xmbox::Error &) {
            TranslateErrors(std::current_exception());
        } catch (const Closed &) {
            TranslateErrors(std::current_exception());
        } catch (const Usage &) {
            TranslateErrors(std::current_exception());
        } catch (const std::exception &e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    } catch (py::error_already_set &e) {
        e.restore();  // the error class could not be made: that error
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "xmbox: an unknown failure");
    }
}

// ------------------------------------------------------------ Message

// The record iteration gives: a struct sequence (a named tuple made in
// C), the cheapest typed record Python has.
PyTypeObject *g_messageType = nullptr;

PyStructSequence_Field kMessageFields[] = {
    {"number", "the message's number, from 1"},
    {"start", "the offset of its first header, just past its separator line"},
    {"end", "the offset just past its last byte (the next separator line's)"},
    {"subject", "Subject, decoded and rendered to text; None when the message has no Subject"},
    {"sender", "From, or the separator line's sender when it has none; None when neither"},
    {"date", "Date, or the separator line's date when it has none"},
    {nullptr, nullptr},
};

PyStructSequence_Desc kMessageDesc = {
    "xmbox.Message",
    "One message's summary, as the module reads it: number, start, end, subject, sender, date.",
    kMessageFields,
    6,
};

PyObject *Text(const std::string &s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject *Check(PyObject *o) {
    if (o == nullptr) throw py::error_already_set();
    return o;
}

// A summary's text, or None for a field the message has no line for.
PyObject *TextOrNone(const std::string &s, bool missing) {
    if (missing) Py_RETURN_NONE;
    return Text(s);
}

// ------------------------------------------------------ header fields

// A mailbox of an address field: xmbox.Address(name, address).
PyTypeObject *g_addressType = nullptr;

PyStructSequence_Field kAddressFields[] = {
    {"name", "the display name, decoded; '' when none is given"},
    {"address", "the address"},
    {nullptr, nullptr},
};

PyStructSequence_Desc kAddressDesc = {
    "xmbox.Address", "A mailbox of an address field: name, address.", kAddressFields, 2};

// What a record holds beyond the summary, by the names the caller gave:
// the header fields (their attribute names: lowercase, "-" as "_"), and
// the date as a time.
struct FieldPlan {
    std::vector<std::string> asked;  // for the library, in order
    std::vector<std::string> attributes;
    // Per attribute: the index of the library's header value, or -1 for
    // date_utc, -2 for date_offset.
    std::vector<int> source;
};

// The attribute a field name gives, "" for one the record has already.
std::string AttributeOf(const std::string &name) {
    std::string a = name;
    for (char &c : a) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '-') c = '_';
    }
    static const char *const kOwn[] = {"n",       "number", "start",  "end",
                                       "subject", "from",   "sender", "date"};
    for (const char *own : kOwn) {
        if (a == own) return "";
    }
    return a;
}

FieldPlan PlanFields(const std::vector<std::string> &names) {
    FieldPlan plan;
    int headers = 0;
    bool date = false;
    auto has = [&](const std::string &a) {
        return std::find(plan.attributes.begin(), plan.attributes.end(), a) !=
               plan.attributes.end();
    };
    for (const std::string &name : names) {
        std::string a = AttributeOf(name);
        if (a.empty() || has(a)) continue;
        if (a == "date_utc" || a == "date_offset") {
            // The time comes with its offset, as in the command's JSON.
            for (const char *d : {"date_utc", "date_offset"}) {
                if (has(d)) continue;
                plan.attributes.push_back(d);
                plan.source.push_back(d == std::string("date_utc") ? -1 : -2);
            }
            date = true;
            continue;
        }
        plan.asked.push_back(name);
        plan.attributes.push_back(a);
        plan.source.push_back(headers++);
    }
    if (date) plan.asked.push_back("date-utc");
    return plan;
}

// The record types, one for each list of attributes, made once (with the
// GIL held) and kept for the process.
PyTypeObject *MessageTypeFor(const std::vector<std::string> &attributes) {
    if (attributes.empty()) return g_messageType;
    static std::map<std::vector<std::string>, PyTypeObject *> types;
    auto it = types.find(attributes);
    if (it != types.end()) return it->second;
    auto *names = new std::vector<std::string>(attributes);
    auto *fields = new std::vector<PyStructSequence_Field>(kMessageFields, kMessageFields + 6);
    for (const std::string &a : *names)
        fields->push_back({a.c_str(), "a header field asked for"});
    fields->push_back({nullptr, nullptr});
    auto *desc = new PyStructSequence_Desc{
        "xmbox.Message", "One message's summary and the header fields asked for.",
        fields->data(), static_cast<int>(fields->size() - 1)};
    PyTypeObject *type = PyStructSequence_NewType(desc);
    if (type == nullptr) throw py::error_already_set();
    types[attributes] = type;
    return type;
}

PyObject *AddressObject(const xmbox::Address &a) {
    PyObject *record = Check(PyStructSequence_New(g_addressType));
    py::object owned = py::reinterpret_steal<py::object>(record);
    PyStructSequence_SetItem(record, 0, Check(Text(a.name)));
    PyStructSequence_SetItem(record, 1, Check(Text(a.address)));
    return owned.release().ptr();
}

// A field's value: None when absent; a str; a list of ids; a list of
// xmbox.Address.
PyObject *HeaderObject(const xmbox::Header &h) {
    if (!h.present) Py_RETURN_NONE;
    switch (h.kind) {
    case xmbox::HeaderKind::text:
    case xmbox::HeaderKind::messageId: return Text(h.text);
    case xmbox::HeaderKind::idList: {
        py::list items;
        for (const std::string &id : h.items)
            items.append(py::reinterpret_steal<py::object>(Check(Text(id))));
        return items.release().ptr();
    }
    case xmbox::HeaderKind::addresses: {
        py::list items;
        for (const xmbox::Address &a : h.addresses)
            items.append(py::reinterpret_steal<py::object>(AddressObject(a)));
        return items.release().ptr();
    }
    }
    Py_RETURN_NONE;
}

// Seconds since 1970 as an aware datetime in UTC.
PyObject *UtcDateTime(int64_t utc) {
    int64_t days = utc / 86400, secs = utc % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999) Py_RETURN_NONE;
    return PyDateTimeAPI->DateTime_FromDateAndTime(
        static_cast<int>(year), month, day, static_cast<int>(secs / 3600),
        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60), 0,
        PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
}

PyObject *OffsetObject(const std::optional<int32_t> &offset) {
    if (!offset) Py_RETURN_NONE;
    int32_t m = *offset < 0 ? -*offset : *offset;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d%02d", *offset < 0 ? '-' : '+',
                  static_cast<int>(m / 60 % 100), static_cast<int>(m % 60));
    return PyUnicode_FromString(text);
}

// The value of extra attribute i of a plan for message m.
PyObject *FieldObject(const FieldPlan &plan, size_t i, const xmbox::Message &m) {
    int source = plan.source[i];
    if (source == -1) {
        if (!m.dateUtc) Py_RETURN_NONE;
        return UtcDateTime(*m.dateUtc);
    }
    if (source == -2) return OffsetObject(m.dateOffset);
    return HeaderObject(m.headers[static_cast<size_t>(source)]);
}

py::object MakeMessage(const xmbox::Message &m, const FieldPlan &plan, PyTypeObject *type) {
    PyObject *record = PyStructSequence_New(type);
    if (record == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(record);
    PyObject *items[6] = {
        PyLong_FromUnsignedLongLong(m.number), PyLong_FromUnsignedLongLong(m.start),
        PyLong_FromUnsignedLongLong(m.end),    TextOrNone(m.subject, m.subjectMissing),
        TextOrNone(m.from, m.fromMissing),     Text(m.date)};
    for (int i = 0; i < 6; ++i) {
        if (items[i] == nullptr) {
            for (int j = i + 1; j < 6; ++j) Py_XDECREF(items[j]);
            throw py::error_already_set();
        }
        PyStructSequence_SetItem(record, i, items[i]);
    }
    for (size_t i = 0; i < plan.attributes.size(); ++i)
        PyStructSequence_SetItem(record, static_cast<Py_ssize_t>(6 + i),
                                 Check(FieldObject(plan, i, m)));
    return owned;
}

// ------------------------------------------------------ column tables

// A text column as the library renders it, for an object array: the
// rows' UTF-8 bytes end to end, where each ends, and those that have none
// (None).
struct TextColumn {
    std::string bytes;
    std::vector<size_t> ends;
    std::vector<uint8_t> none;

    void Add(const std::string &text, bool missing) {
        bytes.append(text);
        ends.push_back(bytes.size());
        none.push_back(missing ? 1 : 0);
    }
    PyObject *Row(size_t i) const {
        if (none[i]) Py_RETURN_NONE;
        size_t from = i == 0 ? 0 : ends[i - 1];
        return PyUnicode_DecodeUTF8(bytes.data() + from,
                                    static_cast<Py_ssize_t>(ends[i] - from), "replace");
    }
};

// datetime64[ns] holds about 292 years either side of 1970; NaT is the
// least int64.
constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
constexpr int64_t kNsSeconds = std::numeric_limits<int64_t>::max() / 1000000000;

int64_t Nanoseconds(const std::optional<int64_t> &utc) {
    if (!utc || *utc <= -kNsSeconds || *utc >= kNsSeconds) return kNaT;
    return *utc * 1000000000;
}

template <typename T>
py::array_t<T> NumberArray(const std::vector<T> &values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    if (!values.empty())
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    return out;
}

// An object array of n rows, row(i) giving each a new reference (null
// with a Python error on a failure).
template <typename Row>
py::array ObjectArray(size_t n, Row &&row) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    py::array out(py::dtype("O"), shape);
    auto **items = static_cast<PyObject **>(out.mutable_data());
    for (size_t i = 0; i < n; ++i) {
        PyObject *item = Check(row(i));
        PyObject *old = items[i];  // null, or None, as numpy made it
        items[i] = item;
        Py_XDECREF(old);
    }
    return out;
}

// The rows of a table, column by column, as a cursor reads them with the
// GIL released; made into numpy arrays with it held, a loop a column.
class ColumnTable {
  public:
    explicit ColumnTable(const FieldPlan &plan) : plan_(plan), dates_(false), offsets_(false) {
        size_t headers = 0;
        for (int source : plan.source) {
            dates_ = dates_ || source == -1;
            offsets_ = offsets_ || source == -2;
            if (source >= 0) ++headers;
        }
        headers_.resize(headers);
    }

    size_t rows() const { return number_.size(); }

    // Takes m's header values (m is the reading's to fill again).
    void Add(xmbox::Message &m) {
        number_.push_back(static_cast<int64_t>(m.number));
        start_.push_back(static_cast<int64_t>(m.start));
        end_.push_back(static_cast<int64_t>(m.end));
        charset_.push_back(m.charset);
        subject_.Add(m.subject, m.subjectMissing);
        sender_.Add(m.from, m.fromMissing);
        date_.Add(m.date, false);
        if (dates_) dateNs_.push_back(Nanoseconds(m.dateUtc));
        if (offsets_) dateOffset_.push_back(m.dateOffset);
        for (size_t f = 0; f < headers_.size(); ++f) {
            if (f < m.headers.size()) {
                headers_[f].push_back(std::move(m.headers[f]));
            } else {
                headers_[f].emplace_back();  // none: None
            }
        }
    }

    py::tuple Arrays() const {
        size_t n = rows();
        py::list fields;
        for (int source : plan_.source) {
            if (source == -1) {
                fields.append(NumberArray(dateNs_));
            } else if (source == -2) {
                fields.append(
                    ObjectArray(n, [&](size_t i) { return OffsetObject(dateOffset_[i]); }));
            } else {
                const std::vector<xmbox::Header> &column =
                    headers_[static_cast<size_t>(source)];
                fields.append(
                    ObjectArray(n, [&](size_t i) { return HeaderObject(column[i]); }));
            }
        }
        auto text = [n](const TextColumn &c) {
            return ObjectArray(n, [&](size_t i) { return c.Row(i); });
        };
        return py::make_tuple(NumberArray(number_), NumberArray(start_), NumberArray(end_),
                              text(subject_), text(sender_), text(date_), NumberArray(charset_),
                              fields);
    }

  private:
    const FieldPlan &plan_;
    std::vector<int64_t> number_, start_, end_;
    std::vector<uint32_t> charset_;
    TextColumn subject_, sender_, date_;
    std::vector<std::vector<xmbox::Header>> headers_;  // by the library's index
    bool dates_, offsets_;
    std::vector<int64_t> dateNs_;
    std::vector<std::optional<int32_t>> dateOffset_;
};

// ---------------------------------------------------------- the lock

// One lock per reader, held through every call on it. It is never waited
// for with the GIL held: the thread that has it may be waiting for the GIL
// to make its Python objects. A call tries it and, when another thread has
// it, waits with the GIL released. A call from inside a call on the same
// reader in the same thread (a signal handler run while Ctrl-C is watched,
// a finaliser) would wait for itself: it is refused instead.
class ReaderLock {
  public:
    class Held {
      public:
        // With the GIL, which it holds again when it returns.
        explicit Held(ReaderLock &lock) : lock_(lock) {
            if (!lock.mutex_.try_lock()) {
                if (lock.holder_.load() == std::this_thread::get_id()) {
                    throw Usage{
                        "the mailbox is already in a call of this thread (a signal "
                        "handler or a finaliser called it)"};
                }
                py::gil_scoped_release release;
                lock.mutex_.lock();
            }
            lock.holder_.store(std::this_thread::get_id());
        }
        ~Held() {
            lock_.holder_.store(std::thread::id());
            lock_.mutex_.unlock();
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

      private:
        ReaderLock &lock_;
    };

  private:
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};

// ---------------------------------------------------------- Ctrl-C

// Lets Ctrl-C stop a long call made with the GIL released: while watched,
// the library's progress callback (after every message found and every
// line copied) takes the GIL now and then and runs Python's signal
// handlers; when one raises, the callback asks the library to stop, and
// the exception is raised again once the call is back. Used only under
// its reader's lock, by the thread that holds it.
struct Interrupt {
    bool watched = false;
    unsigned calls = 0;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;

    bool GoOn() {
        if (!watched || ++calls % 256 != 0) return true;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return true;
        PyErr_Fetch(&type, &value, &traceback);
        return false;
    }
    // With the GIL: raises what a handler raised, if any.
    void Reraise() {
        watched = false;
        if (type == nullptr) return;
        PyErr_Restore(std::exchange(type, nullptr), std::exchange(value, nullptr),
                      std::exchange(traceback, nullptr));
        throw py::error_already_set();
    }
};

// ------------------------------------------------------------- Reader

// Where a reading in order goes on from: what xmbox_reader_start_at takes
// to give the rows that would have come next.
struct Place {
    uint64_t offset = 0;  // the next message's separator line
    uint64_t before = 0;  // the messages ahead of it
    uint32_t charset = XMBOX_CHARSET_DEFAULT;
};

// A reader, its lock, and what it must keep alive: the buffer of a
// mailbox in memory.
class PyReader {
  public:
    PyReader(xmbox::Reader reader, std::shared_ptr<Interrupt> interrupt, FieldPlan plan,
             std::optional<py::buffer_info> held = std::nullopt)
        : held_(std::move(held)),
          interrupt_(std::move(interrupt)),
          plan_(std::move(plan)),
          type_(MessageTypeFor(plan_.attributes)),
          reader_(std::move(reader)) {}
    ~PyReader() {
        reader_.reset();  // before the bytes it reads
        held_.reset();
    }

    static xmbox::ReaderOptions Options(const std::string &modulePath, uint32_t bufferKib,
                                        uint64_t windowBytes, uint32_t jobs, uint64_t maxSpool,
                                        const std::shared_ptr<Interrupt> &interrupt,
                                        const FieldPlan &plan) {
        xmbox::ReaderOptions o;
        o.fields = plan.asked;
        o.modulePath = modulePath;
        o.bufferKib = bufferKib;
        o.windowBytes = windowBytes;
        o.jobs = jobs;  // 0: the library's, one a core
        o.maxSpool = maxSpool;
        o.progress = [interrupt](const xmbox::Progress &) { return interrupt->GoOn(); };
        return o;
    }

    // A new cursor's number: no cursor has it but the one that asks.
    uint64_t NewCursor() {
        ReaderLock::Held held(lock_);
        Live();
        return ++cursors_;
    }

    // The rest of the reader's calls, each under its lock.

    py::bytes MessageBytes(uint64_t number) {
        ReaderLock::Held held(lock_);
        Live();
        std::string bytes;
        {
            py::gil_scoped_release release;
            xmbox::StringSink sink(bytes);
            reader_->extract(number, sink);
        }
        return py::bytes(bytes);
    }

    py::bytes RangeBytes(uint64_t start, uint64_t end) {
        ReaderLock::Held held(lock_);
        Live();
        std::string bytes;
        {
            py::gil_scoped_release release;
            xmbox::StringSink sink(bytes);
            reader_->extractRange(start, end, sink);
        }
        return py::bytes(bytes);
    }

    void ExtractToFile(uint64_t number, const std::string &path, bool force) {
        ReaderLock::Held held(lock_);
        Live();
        Interruptible([&] { reader_->extractToFile(number, path, force); });
    }

    void Split(const std::string &directory, bool maildir, bool force, bool skipExisting) {
        ReaderLock::Held held(lock_);
        Live();
        Interruptible([&] {
            reader_->split(directory,
                           {.force = force, .maildir = maildir, .skipExisting = skipExisting});
        });
    }

    // The records of the messages the filter chooses, in order. The
    // library's reading is the selection's meanwhile, and every message's
    // again after, for the cursors to move back to their places.
    py::list Select(const xmbox::Filter &filter) {
        ReaderLock::Held held(lock_);
        Live();
        std::vector<xmbox::Message> rows;
        positioned_ = 0;
        Interruptible([&] {
            try {
                reader_->select(filter);
                xmbox::Message m;
                while (reader_->next(m)) rows.push_back(std::move(m));
            } catch (...) {
                reader_->selectAll();
                throw;
            }
            reader_->selectAll();
        });
        py::list records;
        for (const xmbox::Message &m : rows) records.append(MakeMessage(m, plan_, type_));
        return records;
    }

    uint64_t CountSelected(const xmbox::Filter &filter) {
        ReaderLock::Held held(lock_);
        Live();
        uint64_t n = 0;
        Interruptible([&] { n = reader_->count(filter); });
        return n;
    }

    uint64_t Count() {
        ReaderLock::Held held(lock_);
        Live();
        py::gil_scoped_release release;
        return reader_->count();
    }

    void Locate(uint64_t number) {
        ReaderLock::Held held(lock_);
        Live();
        py::gil_scoped_release release;
        reader_->locate(number);
    }

    uint64_t Size() {
        ReaderLock::Held held(lock_);
        Live();
        return reader_->size();
    }
    std::string Name() {
        ReaderLock::Held held(lock_);
        Live();
        return reader_->name();
    }
    bool Closed() {
        ReaderLock::Held held(lock_);
        return !reader_.has_value();
    }
    // Waits for a call of another thread to end; that thread's next call
    // raises ClosedError. The buffer is let go of once nothing reads it.
    void Close() {
        ReaderLock::Held held(lock_);
        open_.store(false, std::memory_order_release);
        if (reader_) {
            py::gil_scoped_release release;
            reader_.reset();
        }
        held_.reset();
    }

    // For cursors, under the lock (Held by the caller): up to `want`
    // messages of the reading at place, each read into `scratch` and
    // handed to take(scratch) (which must not touch Python), the GIL
    // released; place then says where the reading goes on from. The
    // library's reading is moved only when another cursor read last.
    template <typename Take>
    size_t ReadEach(uint64_t cursor, Place &place, size_t want, xmbox::Message &scratch,
                    Take &&take) {
        Live();
        size_t got = 0;
        py::gil_scoped_release release;
        try {
            if (positioned_ != cursor) {
                positioned_ = 0;
                reader_->startAt(place.offset, place.before, place.charset);
                positioned_ = cursor;
            }
            while (got < want && reader_->next(scratch)) {
                place = Place{scratch.end, scratch.number, scratch.charset};
                take(scratch);
                ++got;
            }
        } catch (...) {
            positioned_ = 0;  // where it stands is not known
            throw;
        }
        return got;
    }

    // Up to `want` messages into rows[0..), as ReadEach reads them.
    size_t Read(uint64_t cursor, Place &place, std::vector<xmbox::Message> &rows, size_t want) {
        size_t got = 0;
        xmbox::Message scratch;
        std::swap(scratch, rows[0]);  // its strings' room goes round
        return ReadEach(cursor, place, want, scratch,
                        [&](xmbox::Message &m) { std::swap(rows[got++], m); });
    }

    ReaderLock &lock() { return lock_; }
    // What records hold beyond the summary, and their type; fixed at the
    // open.
    const FieldPlan &plan() const { return plan_; }
    PyTypeObject *type() const { return type_; }
    py::list FieldNames() const {
        py::list names;
        for (const std::string &a : plan_.attributes) names.append(py::str(a));
        return names;
    }
    // Under the lock: ClosedError once closed.
    void Live() const {
        if (!reader_) throw ::Closed{};
    }
    // Without the lock: false once close() has begun. What a call with
    // the lock sees is Live's; this lets records already made go to no
    // one after a close, as the reading would not.
    bool Open() const { return open_.load(std::memory_order_acquire); }

  private:
    // A long operation that Ctrl-C stops: a watcher asks the library to
    // stop at its next message or line when Python has a signal pending,
    // and the KeyboardInterrupt is raised once the call is back.
    template <typename Op>
    void Interruptible(Op &&op) {
        interrupt_->watched = true;
        try {
            py::gil_scoped_release release;
            op();
        } catch (const xmbox::Error &e) {
            if (e.kind() == xmbox::ErrorKind::cancelled) interrupt_->Reraise();
            interrupt_->watched = false;
            throw;
        }
        interrupt_->Reraise();
    }

    ReaderLock lock_;
    std::optional<py::buffer_info> held_;  // a mailbox in memory's bytes
    std::shared_ptr<Interrupt> interrupt_;
    FieldPlan plan_;
    PyTypeObject *type_;
    std::optional<xmbox::Reader> reader_;
    uint64_t cursors_ = 0;
    uint64_t positioned_ = 0;  // the cursor whose reading the library's is
    std::atomic<bool> open_{true};
};

// ------------------------------------------------------------- Cursor

// One reading in order of a reader, from a place: an iteration, or the
// columns of a table. Cursors of one reader are independent: each gives
// the rows of its own reading whatever the others do in between (the
// library's reading is moved back to where it stands when another cursor
// read last). Every call runs under its reader's lock.
class PyCursor {
  public:
    PyCursor(py::object owner, PyReader &reader, Place place)
        : owner_(std::move(owner)),
          reader_(reader),
          id_(reader.NewCursor()),
          place_(place),
          rows_(kBatch) {}

    PyReader &reader() { return reader_; }

    // Under the lock: the records of the rest of the batch read (a batch
    // read first when none is left), new references, made in one loop;
    // none after the last. Made whole or not at all: a failure leaves the
    // rows for the next call.
    std::vector<PyObject *> NextRecords() {
        reader_.Live();
        std::vector<PyObject *> made;
        if (!Ready(kBatch)) return made;
        made.reserve(count_ - position_);
        try {
            for (size_t i = position_; i < count_; ++i)
                made.push_back(
                    MakeMessage(rows_[i], reader_.plan(), reader_.type()).release().ptr());
        } catch (...) {
            for (PyObject *o : made) Py_DECREF(o);
            throw;
        }
        position_ = count_;
        return made;
    }

    // Up to `limit` rows as columns of numpy arrays, read with the GIL
    // released into the table's buffers and made one column at a time:
    // number, start, end (int64), subject, sender, date (object: str, or
    // None where the message has no such line), charset (uint32), and a
    // list of the reader's field_names' columns, in which date_utc is
    // int64 nanoseconds since 1970 (NaT, the least int64, where none
    // parses or the time is past what datetime64[ns] holds) and the rest
    // objects as the records hold them.
    py::tuple Table(size_t limit) {
        ReaderLock::Held held(reader_.lock());
        reader_.Live();
        ColumnTable table(reader_.plan());
        // Rows an iteration of this cursor read and has not given yet.
        for (; position_ < count_ && table.rows() < limit; ++position_)
            table.Add(rows_[position_]);
        if (table.rows() < limit && position_ == count_ && !ended_) {
            size_t want = limit - table.rows();
            size_t got = reader_.ReadEach(id_, place_, want, rows_[0],
                                          [&](xmbox::Message &m) { table.Add(m); });
            if (got < want) ended_ = true;
            position_ = count_ = 0;
        }
        return table.Arrays();
    }

    // Up to `limit` rows as columns (lists), for data frames: number,
    // start, end, subject, sender, date, charset, and a list of the
    // reader's field_names' columns, in which date_utc is seconds since
    // 1970.
    py::tuple Columns(size_t limit) {
        ReaderLock::Held held(reader_.lock());
        reader_.Live();
        const FieldPlan &plan = reader_.plan();
        py::list number, start, end, subject, sender, date, charset;
        std::vector<py::list> extra(plan.attributes.size());
        for (size_t taken = 0; taken < limit && Ready(limit - taken); ++taken) {
            const xmbox::Message &m = rows_[position_++];
            number.append(py::int_(m.number));
            start.append(py::int_(m.start));
            end.append(py::int_(m.end));
            subject.append(py::reinterpret_steal<py::object>(
                Check(TextOrNone(m.subject, m.subjectMissing))));
            sender.append(
                py::reinterpret_steal<py::object>(Check(TextOrNone(m.from, m.fromMissing))));
            date.append(py::reinterpret_steal<py::object>(Check(Text(m.date))));
            charset.append(py::int_(m.charset));
            for (size_t f = 0; f < extra.size(); ++f) {
                if (plan.source[f] == -1) {
                    extra[f].append(m.dateUtc ? py::object(py::int_(*m.dateUtc))
                                              : py::object(py::none()));
                    continue;
                }
                extra[f].append(
                    py::reinterpret_steal<py::object>(Check(FieldObject(plan, f, m))));
            }
        }
        py::list fields;
        for (py::list &column : extra) fields.append(column);
        return py::make_tuple(number, start, end, subject, sender, date, charset, fields);
    }

    // Up to `limit` messages' (start, end) offsets, nothing else made.
    py::tuple Boundaries(size_t limit) {
        ReaderLock::Held held(reader_.lock());
        reader_.Live();
        py::list start, end;
        for (size_t taken = 0; taken < limit && Ready(limit - taken); ++taken) {
            const xmbox::Message &m = rows_[position_++];
            start.append(py::int_(m.start));
            end.append(py::int_(m.end));
        }
        return py::make_tuple(start, end);
    }

  private:
    // Whether a row waits at position_, reading up to `want` (at most a
    // batch) when none does. Under the lock.
    bool Ready(size_t want) {
        if (position_ < count_) return true;
        position_ = count_ = 0;
        if (ended_) return false;
        want = std::min(want, kBatch);
        count_ = reader_.Read(id_, place_, rows_, want);
        if (count_ < want) ended_ = true;
        return count_ > 0;
    }

    py::object owner_;  // the Reader object, kept alive
    PyReader &reader_;
    uint64_t id_;
    Place place_;
    bool ended_ = false;
    std::vector<xmbox::Message> rows_;  // read, and given from position_ to count_
    size_t position_ = 0, count_ = 0;
};

// ------------------------------------------------------------ Records

// The iteration's records: a batch of them made at a time (read with the
// GIL released, made in one loop), and handed over by the type's own
// tp_iternext, so that a record costs no call into the binding. What is
// made and not yet given goes to no one once the mailbox is closed: a
// next() after close() raises ClosedError, as it always has.
struct RecordsObject {
    PyObject_HEAD PyCursor *cursor;    // owned; null in one Python made itself
    std::vector<PyObject *> *records;  // owned references, given from `given` on
    size_t given;
};

PyTypeObject *g_recordsType = nullptr;

void RecordsDealloc(PyObject *self) {
    auto *r = reinterpret_cast<RecordsObject *>(self);
    PyTypeObject *type = Py_TYPE(self);
    if (r->records != nullptr) {
        for (size_t i = r->given; i < r->records->size(); ++i) Py_XDECREF((*r->records)[i]);
        delete r->records;
    }
    delete r->cursor;  // lets go of its Reader
    type->tp_free(self);
    Py_DECREF(type);
}

// Under the cursor's reader's lock: the next batch in, unless another
// thread's call put one there while this one waited for the lock.
void RefillRecords(RecordsObject *r) {
    ReaderLock::Held held(r->cursor->reader().lock());
    if (r->given < r->records->size()) return;
    std::vector<PyObject *> made = r->cursor->NextRecords();
    // Nothing of Python runs from here on: the batch is in at once.
    r->records->swap(made);
    r->given = 0;
}

PyObject *RecordsNext(PyObject *self) {
    auto *r = reinterpret_cast<RecordsObject *>(self);
    if (r->cursor == nullptr) {
        PyErr_SetString(PyExc_TypeError, "an iteration comes from iter(mailbox)");
        return nullptr;
    }
    try {
        if (!r->cursor->reader().Open()) throw Closed{};
        if (r->given == r->records->size()) RefillRecords(r);
        if (r->given == r->records->size()) return nullptr;  // StopIteration
        return std::exchange((*r->records)[r->given++], nullptr);
    } catch (...) {
        SetPythonError();
        return nullptr;
    }
}

PyType_Slot kRecordsSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(&RecordsDealloc)},
    {Py_tp_iter, reinterpret_cast<void *>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(&RecordsNext)},
    {Py_tp_doc, const_cast<char *>("An iteration of a Mailbox: its records in order.")},
    {0, nullptr},
};

PyType_Spec kRecordsSpec = {
    "xmbox._xmbox.Records",
    sizeof(RecordsObject),
    0,
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
#else
    Py_TPFLAGS_DEFAULT,
#endif
    kRecordsSlots,
};

// An iteration of the cursor's reading, which it owns from now on.
py::object MakeRecords(std::unique_ptr<PyCursor> cursor) {
    auto records = std::make_unique<std::vector<PyObject *>>();
    PyObject *self = g_recordsType->tp_alloc(g_recordsType, 0);
    if (self == nullptr) throw py::error_already_set();
    auto *r = reinterpret_cast<RecordsObject *>(self);
    r->cursor = cursor.release();
    r->records = records.release();
    r->given = 0;
    return py::reinterpret_steal<py::object>(self);
}

// ----------------------------------------------------------- opening

// An open with the GIL released, which Ctrl-C stops while it spools (a
// pipe, a compressed mailbox), as Interruptible does for a reader's calls.
template <typename Op>
xmbox::Reader OpenWatched(Interrupt &interrupt, Op &&op) {
    std::optional<xmbox::Reader> reader;
    interrupt.watched = true;
    try {
        py::gil_scoped_release release;
        reader.emplace(op());
    } catch (const xmbox::Error &e) {
        if (e.kind() == xmbox::ErrorKind::cancelled) interrupt.Reraise();
        interrupt.watched = false;
        throw;
    }
    interrupt.Reraise();
    return std::move(*reader);
}

std::unique_ptr<PyReader> OpenPath(const std::string &path, const std::string &modulePath,
                                   uint32_t bufferKib, uint64_t windowBytes, uint32_t jobs,
                                   uint64_t maxSpool, const std::vector<std::string> &fields) {
    auto interrupt = std::make_shared<Interrupt>();
    FieldPlan plan = PlanFields(fields);
    xmbox::ReaderOptions o =
        PyReader::Options(modulePath, bufferKib, windowBytes, jobs, maxSpool, interrupt, plan);
    xmbox::Reader reader =
        OpenWatched(*interrupt, [&] { return xmbox::Reader::open(path, o); });
    return std::make_unique<PyReader>(std::move(reader), interrupt, std::move(plan));
}

std::unique_ptr<PyReader> OpenFd(int fd, const std::string &name, const std::string &modulePath,
                                 uint32_t bufferKib, uint64_t windowBytes, uint32_t jobs,
                                 uint64_t maxSpool, const std::vector<std::string> &fields) {
    auto interrupt = std::make_shared<Interrupt>();
    FieldPlan plan = PlanFields(fields);
    xmbox::ReaderOptions o =
        PyReader::Options(modulePath, bufferKib, windowBytes, jobs, maxSpool, interrupt, plan);
    xmbox::Reader reader =
        OpenWatched(*interrupt, [&] { return xmbox::Reader::openFd(fd, name, o); });
    return std::make_unique<PyReader>(std::move(reader), interrupt, std::move(plan));
}

// The object's buffer, C-contiguous, as bytes: held (a bytearray then
// refuses to resize, a memoryview to be released, an mmap to close).
py::buffer_info HoldBuffer(const py::object &data) {
    auto *view = new Py_buffer();
    if (PyObject_GetBuffer(data.ptr(), view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        delete view;
        if (!PyErr_ExceptionMatches(PyExc_BufferError)) throw py::error_already_set();
        PyErr_Clear();
        throw Usage{"a mailbox in memory must be contiguous bytes"};
    }
    return py::buffer_info(view);  // releases the view when it goes
}

// The bytes are not copied: the reader holds their buffer until it closes.
std::unique_ptr<PyReader> OpenMemory(const py::object &data, const std::string &name,
                                     const std::string &modulePath, uint32_t bufferKib,
                                     uint64_t windowBytes, uint32_t jobs, uint64_t maxSpool,
                                     const std::vector<std::string> &fields) {
    auto interrupt = std::make_shared<Interrupt>();
    FieldPlan plan = PlanFields(fields);
    xmbox::ReaderOptions o =
        PyReader::Options(modulePath, bufferKib, windowBytes, jobs, maxSpool, interrupt, plan);
    py::buffer_info held = HoldBuffer(data);
    const void *bytes = held.view()->buf;
    size_t size = static_cast<size_t>(held.view()->len);
    xmbox::Reader reader = OpenWatched(
        *interrupt, [&] { return xmbox::Reader::openMemory(bytes, size, name, o); });
    return std::make_unique<PyReader>(std::move(reader), interrupt, std::move(plan),
                                      std::move(held));
}

std::unique_ptr<PyCursor> MakeCursor(py::object self, uint64_t offset, uint64_t before,
                                     uint32_t charset) {
    PyReader &reader = self.cast<PyReader &>();
    return std::make_unique<PyCursor>(std::move(self), reader, Place{offset, before, charset});
}

py::object Iterate(py::object self) {
    return MakeRecords(MakeCursor(std::move(self), 0, 0, XMBOX_CHARSET_DEFAULT));
}

}  // namespace

PYBIND11_MODULE(_xmbox, m) {
    m.doc() = "The xmbox reader library for Python (use the xmbox package, not this module).";
    py::register_exception_translator(&TranslateErrors);

    g_messageType = PyStructSequence_NewType(&kMessageDesc);
    if (g_messageType == nullptr) throw py::error_already_set();
    m.add_object("Message", py::reinterpret_steal<py::object>(
                                reinterpret_cast<PyObject *>(g_messageType)));
    Py_INCREF(g_messageType);  // kept for the module's life by the C side too

    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    g_addressType = PyStructSequence_NewType(&kAddressDesc);
    if (g_addressType == nullptr) throw py::error_already_set();
    m.add_object("Address", py::reinterpret_steal<py::object>(
                                reinterpret_cast<PyObject *>(g_addressType)));
    Py_INCREF(g_addressType);
    m.attr("HAVE_HEADERS") = py::bool_(xmbox::Reader::hasHeaders());

    m.attr("CHARSET_DEFAULT") = py::int_(XMBOX_CHARSET_DEFAULT);
    m.attr("CHARSET_UNKNOWN") = py::int_(XMBOX_CHARSET_UNKNOWN);

    g_recordsType = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&kRecordsSpec));
    if (g_recordsType == nullptr) throw py::error_already_set();
    m.add_object("Records", py::reinterpret_borrow<py::object>(
                                reinterpret_cast<PyObject *>(g_recordsType)));

    py::class_<PyCursor>(m, "Cursor", "One reading in order of a Reader, from a place.")
        .def("table", &PyCursor::Table, py::arg("limit"),
             "Up to limit rows as numpy arrays: number, start, end, subject, sender, date, "
             "charset, and a list of the reader's field_names' columns.")
        .def("columns", &PyCursor::Columns, py::arg("limit"),
             "Up to limit rows as lists: number, start, end, subject, sender, date, charset, "
             "and a list of the reader's field_names' columns.")
        .def("boundaries", &PyCursor::Boundaries, py::arg("limit"),
             "Up to limit messages' start and end offsets, as two lists.");

    py::class_<PyReader>(m, "Reader", "One open mailbox (see xmbox.open).")
        .def("cursor", &MakeCursor, py::arg("offset") = 0, py::arg("before") = 0,
             py::arg("charset") = XMBOX_CHARSET_DEFAULT,
             "A reading in order from offset, read as a separator line (0: from the first "
             "message), with `before` messages ahead and charset in force.")
        .def("records", &Iterate, "The records in order from the first message.")
        .def("field_names", &PyReader::FieldNames,
             "The attributes records have beyond the summary's six.")
        .def_property_readonly(
            "record_type",
            [](const PyReader &r) {
                return py::reinterpret_borrow<py::object>(
                    reinterpret_cast<PyObject *>(r.type()));
            },
            "The type of the records: Message, or one made for the fields asked for.")
        .def("message_bytes", &PyReader::MessageBytes, py::arg("number"))
        .def("range_bytes", &PyReader::RangeBytes, py::arg("start"), py::arg("end"))
        .def("extract_to_file", &PyReader::ExtractToFile, py::arg("number"), py::arg("path"),
             py::arg("force"))
        .def("split", &PyReader::Split, py::arg("directory"), py::arg("maildir"),
             py::arg("force"), py::arg("skip_existing") = false)
        .def(
            "select",
            [](PyReader &r, const std::string &messages, const std::string &since,
               const std::string &until, bool undated,
               const std::vector<std::pair<std::string, std::string>> &matches,
               std::optional<std::string> body, bool ignoreCase, bool invert, bool count) {
                xmbox::Filter f;
                f.messages = messages;
                f.since = since;
                f.until = until;
                f.undated = undated;
                f.matches = matches;
                f.body = std::move(body);
                f.ignoreCase = ignoreCase;
                f.invert = invert;
                return count ? py::object(py::int_(r.CountSelected(f)))
                             : py::object(r.Select(f));
            },
            py::arg("messages"), py::arg("since"), py::arg("until"), py::arg("undated"),
            py::arg("matches"), py::arg("body"), py::arg("ignore_case"), py::arg("invert"),
            py::arg("count"),
            "The records of the messages a filter chooses, or their number with count.")
        .def("count", &PyReader::Count)
        .def("locate", &PyReader::Locate, py::arg("number"))
        .def_property_readonly("size", &PyReader::Size)
        .def_property_readonly("name", &PyReader::Name)
        .def_property_readonly("closed", &PyReader::Closed)
        .def("close", &PyReader::Close);

    m.def("open_path", &OpenPath, py::arg("path"), py::arg("module_path") = "",
          py::arg("buffer_kib") = 0, py::arg("window_bytes") = 0, py::arg("jobs") = 0,
          py::arg("max_spool") = 0, py::arg("fields") = std::vector<std::string>{});
    m.def("open_fd", &OpenFd, py::arg("fd"), py::arg("name"), py::arg("module_path") = "",
          py::arg("buffer_kib") = 0, py::arg("window_bytes") = 0, py::arg("jobs") = 0,
          py::arg("max_spool") = 0, py::arg("fields") = std::vector<std::string>{});
    m.def("open_memory", &OpenMemory, py::arg("data"), py::arg("name"),
          py::arg("module_path") = "", py::arg("buffer_kib") = 0, py::arg("window_bytes") = 0,
          py::arg("jobs") = 0, py::arg("max_spool") = 0,
          py::arg("fields") = std::vector<std::string>{});
    m.def(
        "describe_module",
        [](const std::string &modulePath) {
            std::string text;
            {
                py::gil_scoped_release release;
                text = xmbox::describeModule(modulePath);
            }
            return text;
        },
        py::arg("module_path") = "");
}
