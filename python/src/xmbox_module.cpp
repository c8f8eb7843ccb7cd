// xmbox._xmbox: the reader library's C++ API for Python, thin. The GIL is
// released while the library reads and copies, and held only to make the
// Python objects; iteration reads a bounded batch of messages at a time,
// so that memory stays flat whatever the mailbox's size. Failures become
// the exceptions of xmbox._errors, chosen there by the failure's kind.
#include "xmbox/reader.hpp"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>
#include <structmember.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    }
    return "internal";
}

// A failure of the reader's own: a closed reader.
struct Closed {};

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
    {"subject", "Subject, decoded and rendered to text"},
    {"sender", "From, or the separator line's sender when it has none"},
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

py::object MakeMessage(const xmbox::Message &m) {
    PyObject *record = PyStructSequence_New(g_messageType);
    if (record == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(record);
    PyObject *items[6] = {PyLong_FromUnsignedLongLong(m.number),
                          PyLong_FromUnsignedLongLong(m.start),
                          PyLong_FromUnsignedLongLong(m.end),
                          Text(m.subject),
                          Text(m.from),
                          Text(m.date)};
    for (int i = 0; i < 6; ++i) {
        if (items[i] == nullptr) {
            for (int j = i + 1; j < 6; ++j) Py_XDECREF(items[j]);
            throw py::error_already_set();
        }
        PyStructSequence_SetItem(record, i, items[i]);
    }
    return owned;
}

// ---------------------------------------------------------- Ctrl-C

// Lets Ctrl-C stop a long call made with the GIL released: while watched,
// the library's progress callback (after every message found and every
// line copied) takes the GIL now and then and runs Python's signal
// handlers; when one raises, the callback asks the library to stop, and
// the exception is raised again once the call is back.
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

// A reader and what it must keep alive: the bytes of a memory mailbox.
class PyReader {
  public:
    PyReader(xmbox::Reader reader, py::object keep)
        : reader_(std::move(reader)), keep_(std::move(keep)) {}

    static xmbox::ReaderOptions Options(const std::string &modulePath, uint32_t bufferKib,
                                        uint64_t windowBytes, uint32_t jobs,
                                        std::shared_ptr<Interrupt> interrupt) {
        xmbox::ReaderOptions o;
        o.modulePath = modulePath;
        o.bufferKib = bufferKib;
        o.windowBytes = windowBytes;
        // Passed through as it is: the library decides how many instances
        // read at once (for now, one).
        o.jobs = jobs;
        o.progress = [interrupt](const xmbox::Progress &) { return interrupt->GoOn(); };
        return o;
    }

    // The next message, or None after the last.
    py::object Next() {
        if (position_ == batch_.size()) Fill();
        if (position_ == batch_.size()) return py::none();
        return batch_[position_++];
    }

    // Up to `limit` rows as columns (lists), for data frames: number,
    // start, end, subject, sender, date, charset.
    py::tuple Columns(size_t limit) {
        std::vector<xmbox::Message> rows(std::min(limit, kBatch));
        py::list number, start, end, subject, sender, date, charset;
        size_t taken = 0;
        while (taken < limit && !ended_) {
            size_t got = ReadBatch(rows, std::min(limit - taken, rows.size()));
            for (size_t i = 0; i < got; ++i) {
                const xmbox::Message &m = rows[i];
                number.append(py::int_(m.number));
                start.append(py::int_(m.start));
                end.append(py::int_(m.end));
                subject.append(py::reinterpret_steal<py::object>(Check(Text(m.subject))));
                sender.append(py::reinterpret_steal<py::object>(Check(Text(m.from))));
                date.append(py::reinterpret_steal<py::object>(Check(Text(m.date))));
                charset.append(py::int_(m.charset));
            }
            taken += got;
        }
        return py::make_tuple(number, start, end, subject, sender, date, charset);
    }

    // Up to `limit` messages' (start, end) offsets, nothing else made.
    py::tuple Boundaries(size_t limit) {
        std::vector<xmbox::Message> rows(std::min(limit, kBatch));
        py::list start, end;
        size_t taken = 0;
        while (taken < limit && !ended_) {
            size_t got = ReadBatch(rows, std::min(limit - taken, rows.size()));
            for (size_t i = 0; i < got; ++i) {
                start.append(py::int_(rows[i].start));
                end.append(py::int_(rows[i].end));
            }
            taken += got;
        }
        return py::make_tuple(start, end);
    }

    void StartAt(uint64_t offset, uint64_t before, uint32_t charset) {
        Live();
        batch_.clear();
        position_ = 0;
        ended_ = false;
        py::gil_scoped_release release;
        reader_->startAt(offset, before, charset);
    }

    py::bytes MessageBytes(uint64_t number) {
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
        Live();
        Interruptible([&] { reader_->extractToFile(number, path, force); });
    }

    void Split(const std::string &directory, bool maildir, bool force) {
        Live();
        Interruptible([&] { reader_->split(directory, {.force = force, .maildir = maildir}); });
    }

    uint64_t Count() {
        Live();
        py::gil_scoped_release release;
        return reader_->count();
    }

    void Locate(uint64_t number) {
        Live();
        py::gil_scoped_release release;
        reader_->locate(number);
    }

    uint64_t Size() {
        Live();
        return reader_->size();
    }
    std::string Name() {
        Live();
        return reader_->name();
    }
    bool closed() const { return !reader_.has_value(); }
    void Close() {
        batch_.clear();
        reader_.reset();
        keep_ = py::none();
    }

    std::shared_ptr<Interrupt> interrupt;

  private:
    void Live() const {
        if (!reader_) throw Closed{};
    }

    static PyObject *Check(PyObject *o) {
        if (o == nullptr) throw py::error_already_set();
        return o;
    }

    // Up to `want` messages into rows, the GIL released: the count read.
    size_t ReadBatch(std::vector<xmbox::Message> &rows, size_t want) {
        Live();
        size_t got = 0;
        {
            py::gil_scoped_release release;
            while (got < want && reader_->next(rows[got])) ++got;
        }
        if (got < want) ended_ = true;
        return got;
    }

    void Fill() {
        batch_.clear();
        position_ = 0;
        if (ended_) return;
        if (rows_.size() < kBatch) rows_.resize(kBatch);
        size_t got = ReadBatch(rows_, kBatch);
        batch_.reserve(got);
        for (size_t i = 0; i < got; ++i) batch_.push_back(MakeMessage(rows_[i]));
    }

    // A long operation that Ctrl-C stops: a watcher asks the library to
    // stop at its next message or line when Python has a signal pending,
    // and the KeyboardInterrupt is raised once the call is back.
    template <typename Op>
    void Interruptible(Op &&op) {
        interrupt->watched = true;
        try {
            py::gil_scoped_release release;
            op();
        } catch (const xmbox::Error &e) {
            if (e.kind() == xmbox::ErrorKind::cancelled) interrupt->Reraise();
            interrupt->watched = false;
            throw;
        }
        interrupt->Reraise();
    }

    std::optional<xmbox::Reader> reader_;
    py::object keep_;
    std::vector<xmbox::Message> rows_;
    std::vector<py::object> batch_;
    size_t position_ = 0;
    bool ended_ = false;
};

std::unique_ptr<PyReader> OpenPath(const std::string &path, const std::string &modulePath,
                                   uint32_t bufferKib, uint64_t windowBytes, uint32_t jobs) {
    auto interrupt = std::make_shared<Interrupt>();
    xmbox::ReaderOptions o =
        PyReader::Options(modulePath, bufferKib, windowBytes, jobs, interrupt);
    std::optional<xmbox::Reader> reader;
    {
        py::gil_scoped_release release;
        reader.emplace(xmbox::Reader::open(path, o));
    }
    auto r = std::make_unique<PyReader>(std::move(*reader), py::none());
    r->interrupt = interrupt;
    return r;
}

std::unique_ptr<PyReader> OpenFd(int fd, const std::string &name, const std::string &modulePath,
                                 uint32_t bufferKib, uint64_t windowBytes, uint32_t jobs) {
    auto interrupt = std::make_shared<Interrupt>();
    xmbox::ReaderOptions o =
        PyReader::Options(modulePath, bufferKib, windowBytes, jobs, interrupt);
    std::optional<xmbox::Reader> reader;
    {
        py::gil_scoped_release release;
        reader.emplace(xmbox::Reader::openFd(fd, name, o));
    }
    auto r = std::make_unique<PyReader>(std::move(*reader), py::none());
    r->interrupt = interrupt;
    return r;
}

// The buffer is not copied: the reader keeps the object that holds it.
std::unique_ptr<PyReader> OpenMemory(py::buffer data, const std::string &name,
                                     const std::string &modulePath, uint32_t bufferKib,
                                     uint64_t windowBytes, uint32_t jobs) {
    auto interrupt = std::make_shared<Interrupt>();
    xmbox::ReaderOptions o =
        PyReader::Options(modulePath, bufferKib, windowBytes, jobs, interrupt);
    py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::value_error("a mailbox in memory must be contiguous bytes");
    xmbox::Reader reader =
        xmbox::Reader::openMemory(info.ptr, static_cast<size_t>(info.size), name, o);
    auto r = std::make_unique<PyReader>(std::move(reader), data);
    r->interrupt = interrupt;
    return r;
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

    m.attr("CHARSET_DEFAULT") = py::int_(XMBOX_CHARSET_DEFAULT);
    m.attr("CHARSET_UNKNOWN") = py::int_(XMBOX_CHARSET_UNKNOWN);

    py::class_<PyReader>(m, "Reader", "One open mailbox (see xmbox.open).")
        .def("next", &PyReader::Next, "The next message, or None after the last.")
        .def("columns", &PyReader::Columns, py::arg("limit"),
             "Up to limit rows as lists: number, start, end, subject, sender, date, charset.")
        .def("boundaries", &PyReader::Boundaries, py::arg("limit"),
             "Up to limit messages' start and end offsets, as two lists.")
        .def("start_at", &PyReader::StartAt, py::arg("offset"), py::arg("before"),
             py::arg("charset"),
             "Moves the iteration to a reading from offset, read as a separator line.")
        .def("message_bytes", &PyReader::MessageBytes, py::arg("number"))
        .def("range_bytes", &PyReader::RangeBytes, py::arg("start"), py::arg("end"))
        .def("extract_to_file", &PyReader::ExtractToFile, py::arg("number"), py::arg("path"),
             py::arg("force"))
        .def("split", &PyReader::Split, py::arg("directory"), py::arg("maildir"),
             py::arg("force"))
        .def("count", &PyReader::Count)
        .def("locate", &PyReader::Locate, py::arg("number"))
        .def_property_readonly("size", &PyReader::Size)
        .def_property_readonly("name", &PyReader::Name)
        .def_property_readonly("closed", &PyReader::closed)
        .def("close", &PyReader::Close);

    m.def("open_path", &OpenPath, py::arg("path"), py::arg("module_path") = "",
          py::arg("buffer_kib") = 0, py::arg("window_bytes") = 0, py::arg("jobs") = 1);
    m.def("open_fd", &OpenFd, py::arg("fd"), py::arg("name"), py::arg("module_path") = "",
          py::arg("buffer_kib") = 0, py::arg("window_bytes") = 0, py::arg("jobs") = 1);
    m.def("open_memory", &OpenMemory, py::arg("data"), py::arg("name"),
          py::arg("module_path") = "", py::arg("buffer_kib") = 0, py::arg("window_bytes") = 0,
          py::arg("jobs") = 1);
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
