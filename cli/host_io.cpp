/*
 * Adapts stdio streams to the HostIO callbacks the module calls, so that failures in those
 * callbacks end up as CommandError. OpenMailbox yields an InputFile over a seekable stream,
 * copying whatever is no regular file into a temporary one first; the module then reads and seeks
 * inside the window last set. PendingFile owns an OutputFile, whose buffer gathers the module's
 * writes, and gives the result its final name only in Commit. Both stream objects keep the first
 * error they meet, and nothing is thrown from a callback: the caller has to call ThrowIfFailed, or
 * Commit, once the module has returned.
 */
#include "cli/host_io.h"

#include "cli/errors.h"
#include "cli/system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace xmbox_cli {

std::string ErrnoText(int error) { return std::strerror(error); }

namespace {

// Stdio calls may fail without setting errno. Callers zero it beforehand, so a stale value is not
// reported, and the fallback stands in when it is still 0.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

// ---------------------------------------------------------------- input

InputFile::InputFile(std::FILE *stream, uint64_t size, std::string name)
    : stream_(stream), size_(size), name_(std::move(name)), limit_(UINT64_MAX) {
    // The callbacks are static and get only the HostIO pointer, so owner leads them back to this
    // object. Copying is deleted, which keeps that pointer right.
    object_.owner = this;
    object_.io.read = &InputFile::Read;
    object_.io.seek = &InputFile::Seek;
    object_.io.tell = &InputFile::Tell;
    object_.io.getInfo = &InputFile::GetInfo;
    object_.io.seek64 = &InputFile::Seek64;
    object_.io.tell64 = &InputFile::Tell64;
    // Reads go straight to the file: the module buffers them itself.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
}

InputFile::~InputFile() { std::fclose(stream_); }

// With base 1000 and limit 5000, the module's offset 0 is file byte 1000 and its input ends after
// 4000 bytes. An error recorded earlier is kept: only reachedLimit_ and the position start afresh.
void InputFile::SetWindow(uint64_t base, uint64_t limit) {
    base_ = base;
    limit_ = limit;
    reachedLimit_ = false;
    // Reads are made at the host's own position: moving it is all a seek
    // takes.
    position_ = base_;
}

InputFile *InputFile::Self(HostIO *io) {
    return static_cast<InputFile *>(reinterpret_cast<HostIOObject *>(io)->owner);
}

// Later failures are often consequences of the first, so only the first is kept. The operation is
// stored as a bare pointer and must outlive the object, as the string literals passed here do.
void InputFile::Fail(const char *operation, int error) {
    if (error_ != 0) return;
    error_ = error;
    failedOperation_ = operation;
}

void InputFile::ThrowIfFailed() const {
    if (error_ != 0) {
        throw CommandError(kExitInput, DisplayName(name_),
                           std::string(failedOperation_) + " failed: " + ErrnoText(error_));
    }
}

// Reads at most up to the window's limit: at position 900 with limit 1000, a request for 4096
// bytes becomes one for 100. That clipped read does not set reachedLimit_; the next one, starting
// at 1000, does, provided the file goes on past the limit. It then returns success with a count of
// 0, which is how the module sees the end of input.
int32_t InputFile::Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    InputFile *self = Self(io);
    *count = 0;
    uint64_t want = size;
    if (self->position_ >= self->limit_) {
        if (self->limit_ < self->size_) self->reachedLimit_ = true;
        return 0;
    }
    if (want > self->limit_ - self->position_) want = self->limit_ - self->position_;
    // A read at the host's own position: a seek costs no system call, and
    // one read fills the module's whole buffer.
    size_t got = 0;
    int e =
        sys::ReadAt(self->stream_, self->position_, buffer, static_cast<size_t>(want), &got);
    if (e != 0) {
        self->Fail("read", e);
        // Nothing more is read until the module seeks back to where it
        // wants to be, as after a stream whose offset a failure lost.
        self->position_ = UINT64_MAX;
        return 1;
    }
    self->position_ += got;
    *count = static_cast<uint32_t>(got);
    return 0;
}

// Shared by both seek callbacks; offset counts from the window's base. The first test rules out
// wraparound before the second adds the two, and the sum must also fit a signed 64-bit file
// offset. A refused seek leaves the position at UINT64_MAX, where Read delivers nothing and both
// tells fail until a seek succeeds.
int32_t InputFile::SeekTo(uint64_t offset) {
    if (offset > UINT64_MAX - base_ || base_ + offset > static_cast<uint64_t>(INT64_MAX)) {
        Fail("seek", EINVAL);
        position_ = UINT64_MAX;
        return 1;
    }
    position_ = base_ + offset;
    return 0;
}

int32_t InputFile::Seek(HostIO *io, uint32_t origin, uint32_t offset) {
    // Only offsets from the start are supported. Another origin is refused without recording an
    // error, so ThrowIfFailed does not turn it into a failed command.
    if (origin != 0) return 1;
    return Self(io)->SeekTo(offset);
}

int32_t InputFile::Seek64(HostIO *io, uint32_t origin, uint64_t offset) {
    if (origin != 0) return 1;
    return Self(io)->SeekTo(offset);
}

int32_t InputFile::Tell(HostIO *io, uint32_t *position) {
    InputFile *self = Self(io);
    if (self->position_ == UINT64_MAX) return 1;  // leaves the module's 0: it seeks
    *position = static_cast<uint32_t>(self->position_ - self->base_);
    return 0;
}

int32_t InputFile::Tell64(HostIO *io, uint64_t *position) {
    InputFile *self = Self(io);
    if (self->position_ == UINT64_MAX) return 1;
    *position = self->position_ - self->base_;
    return 0;
}

int32_t InputFile::GetInfo(HostIO *, uint32_t code, void *) {
    return code == HOSTIO_INFO_64BIT ? 0 : 1;
}

std::string DisplayName(const std::string &name) {
    return name == "-" ? "standard input" : name;
}

namespace {

// Copies a stream that cannot seek (standard input, a pipe) into an
// unnamed temporary file.
std::FILE *Spool(std::FILE *from, const std::string &name, uint64_t *size) {
    // The system removes a tmpfile when it is closed, so each error path below needs only fclose.
    std::FILE *spool = std::tmpfile();
    if (spool == nullptr) {
        throw CommandError(kExitInput, DisplayName(name),
                           "cannot create a temporary file to hold it: " + ErrnoText(errno));
    }
    std::vector<char> chunk(1 << 16);
    uint64_t total = 0;
    for (;;) {
        errno = 0;
        size_t n = std::fread(chunk.data(), 1, chunk.size(), from);
        if (n > 0 && std::fwrite(chunk.data(), 1, n, spool) != n) {
            int e = ErrnoOr(EIO);
            std::fclose(spool);
            throw CommandError(kExitInput, DisplayName(name),
                               "cannot hold it in a temporary file: " + ErrnoText(e));
        }
        total += n;
        // A short fread means end of input or an error, and ferror tells which. An input of
        // 150,000 bytes comes as 65,536, 65,536 and 18,928; one of exactly 65,536 takes a second
        // read that returns 0.
        if (n < chunk.size()) {
            if (std::ferror(from)) {
                int e = ErrnoOr(EIO);
                std::fclose(spool);
                throw CommandError(kExitInput, DisplayName(name),
                                   "read failed: " + ErrnoText(e));
            }
            break;
        }
    }
    // Bytes may still sit in stdio's buffer, so a full disk can show only here, while the error
    // can still be reported against this mailbox.
    if (std::fflush(spool) != 0) {
        int e = ErrnoOr(EIO);
        std::fclose(spool);
        throw CommandError(kExitInput, DisplayName(name),
                           "cannot hold it in a temporary file: " + ErrnoText(e));
    }
    *size = total;
    return spool;
}

}  // namespace

// The caller owns the returned object, and the stream closes with it.
InputFile *OpenMailbox(const std::string &name) {
    namespace fs = std::filesystem;
    std::FILE *stream = nullptr;
    uint64_t size = 0;
    if (name == "-") {
        sys::SetBinaryMode(stdin);
        stream = Spool(stdin, name, &size);
    } else {
        std::error_code ec;
        fs::file_status st = fs::status(name, ec);
        if (ec) throw CommandError(kExitInput, name, ErrnoText(ec.value()));
        if (fs::is_directory(st)) throw CommandError(kExitInput, name, "is a directory");
        errno = 0;
        std::FILE *file = std::fopen(name.c_str(), "rb");
        if (file == nullptr) throw CommandError(kExitInput, name, ErrnoText(ErrnoOr(EIO)));
        if (fs::is_regular_file(st)) {
            stream = file;
            size = fs::file_size(name, ec);
            if (ec) size = 0;
        } else {
            // A pipe or device: hold it where the module can seek.
            try {
                stream = Spool(file, name, &size);
            } catch (...) {
                // Spool closes only its own temporary file when it throws, so the source is closed
                // here.
                std::fclose(file);
                throw;
            }
            std::fclose(file);
        }
    }
    return new InputFile(stream, size, name);
}

// --------------------------------------------------------------- output

OutputFile::OutputFile(std::FILE *stream, std::string name)
    : stream_(stream), name_(std::move(name)), buffer_(new char[kBufferBytes]) {
    object_.owner = this;
    object_.io.write = &OutputFile::Write;
}

void OutputFile::Fail(int error) {
    if (error_ == 0) error_ = error;
}

bool OutputFile::Put(const void *data, size_t length) {
    errno = 0;
    if (std::fwrite(data, 1, length, stream_) == length) return true;
    Fail(ErrnoOr(EIO));
    return false;
}

// The buffer is emptied even when the write fails or an earlier error forbids it: the output is
// already lost, and error_ keeps the reason.
void OutputFile::Drain() {
    if (buffered_ > 0 && error_ == 0) Put(buffer_.get(), buffered_);
    buffered_ = 0;
}

// With 65,000 bytes buffered there is room for 536, so a write of 1,000 drains the buffer first
// and is then copied in. A piece of 65,536 bytes or more skips the buffer, but only after the
// drain, which keeps the bytes in order. written_ counts bytes accepted, some of which may not
// have reached the stream yet.
int32_t OutputFile::Write(HostIO *io, const void *data, uint32_t length, uint32_t *written) {
    auto *self = static_cast<OutputFile *>(reinterpret_cast<HostIOObject *>(io)->owner);
    *written = 0;
    if (self->error_ != 0) return 1;
    if (length > kBufferBytes - self->buffered_) {
        self->Drain();
        if (self->error_ != 0) return 1;
        if (length >= kBufferBytes) {
            if (!self->Put(data, length)) return 1;
            *written = length;
            self->written_ += length;
            return 0;
        }
    }
    std::memcpy(self->buffer_.get() + self->buffered_, data, length);
    self->buffered_ += length;
    *written = length;
    self->written_ += length;
    return 0;
}

// Once the stream is closed, further calls do nothing, so cleanup may call this again. Errors from
// the drain, flush and close all go through Fail, so the earliest wins.
void OutputFile::Finish(bool close) {
    if (stream_ == nullptr) return;
    Drain();
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) Fail(ErrnoOr(EIO));
    if (close) {
        errno = 0;
        if (std::fclose(stream_) != 0) Fail(ErrnoOr(EIO));
        stream_ = nullptr;
    }
}

void OutputFile::ThrowIfFailed() const {
    if (error_ != 0)
        throw CommandError(kExitOutput, name_, "write failed: " + ErrnoText(error_));
}

// ---------------------------------------------------------- pending file

namespace {

// The directory a file of that path is in, to be opened: what lies before
// the last separator ("." for none).
std::string DirectoryOf(const std::string &path) {
#ifdef _WIN32
    size_t at = path.find_last_of("/\\");
#else
    size_t at = path.rfind('/');
#endif
    // "out.mbox" gives ".", "/out.mbox" gives "/", and "mail/out.mbox" gives "mail".
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

}  // namespace

PendingFile::PendingFile(const std::string &finalPath, bool replace, bool checkFirst)
    : finalPath_(finalPath), replace_(replace) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as an existing name.
    // This is an early refusal only; Commit meets the question again when it gives the file its
    // name.
    if (!replace && checkFirst && fs::exists(fs::symlink_status(finalPath, ec))) {
        throw CommandError(kExitOutput, finalPath, "already exists (--force replaces it)");
    }
    std::FILE *stream = nullptr;
    // Replacing a file takes a rename, which an unnamed file cannot do.
    if (!replace) stream = sys::CreateUnnamed(DirectoryOf(finalPath));
    // tempPath_ stays empty on this path, which is how Commit and Discard recognise an unnamed
    // file. A null stream falls through to the named scheme below.
    if (stream != nullptr) {
        open_ = true;
        // The output object buffers; unbuffered, stdio need not ask the
        // file system for a size either.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        output_ = new OutputFile(stream, finalPath);
        return;
    }
    fs::path p(finalPath);
    fs::path dir = p.parent_path();
    std::string stem = p.filename().string();
    // For "out.mbox" the names tried are ".out.mbox.part", ".out.mbox.part1" and so on up to
    // ".part100". Only EEXIST moves on to the next; another error ends the attempt at once.
    // Staying in the final name's directory keeps the later rename within one directory.
    for (int attempt = 0; stream == nullptr; ++attempt) {
        std::string name = "." + stem + ".part" + (attempt > 0 ? std::to_string(attempt) : "");
        tempPath_ = (dir / name).string();
        errno = 0;
        stream = sys::CreateExclusive(tempPath_);
        if (stream == nullptr && (errno != EEXIST || attempt >= 100)) {
            int e = ErrnoOr(EIO);
            throw CommandError(kExitOutput, finalPath, "cannot be written: " + ErrnoText(e));
        }
    }
    sys::SetInterruptCleanup(tempPath_);
    open_ = true;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    output_ = new OutputFile(stream, finalPath);
}

PendingFile::~PendingFile() {
    Discard();
    delete output_;
}

// Does nothing once open_ is false, so the destructor is harmless after Commit. The stream is
// closed before the temporary name is removed; an unnamed file needs no removal.
void PendingFile::Discard() {
    if (!open_) return;
    output_->Finish(true);
    if (!tempPath_.empty()) {
        std::remove(tempPath_.c_str());
        sys::SetInterruptCleanup("");
    }
    open_ = false;
}

void PendingFile::CommitUnnamed() {
    // Every byte is in the file before it has a name.
    output_->Finish(false);
    if (output_->error() != 0) {
        Discard();
        output_->ThrowIfFailed();
    }
    // The link is made from the open stream, so the close has to come after it. An existing final
    // name shows up here as EEXIST.
    int e = sys::LinkUnnamed(output_->stream(), finalPath_);
    output_->Finish(true);
    open_ = false;
    if (e == EEXIST) {
        throw CommandError(kExitOutput, finalPath_, "already exists (--force replaces it)");
    }
    if (e != 0)
        throw CommandError(kExitOutput, finalPath_, "cannot be written: " + ErrnoText(e));
    if (output_->error() != 0) {
        // A close that failed after all: the name goes again.
        std::remove(finalPath_.c_str());
        output_->ThrowIfFailed();
    }
}

void PendingFile::Commit() {
    if (tempPath_.empty()) {
        CommitUnnamed();
        return;
    }
    // Closing before the rename lets a late write error surface while the final name is still
    // untouched.
    output_->Finish(true);
    if (output_->error() != 0) {
        Discard();
        output_->ThrowIfFailed();
    }
    int e = sys::RenameFile(tempPath_, finalPath_, replace_);
    if (e != 0) {
        std::remove(tempPath_.c_str());
        sys::SetInterruptCleanup("");
        open_ = false;
        if (e == EEXIST) {
            throw CommandError(kExitOutput, finalPath_, "already exists (--force replaces it)");
        }
        throw CommandError(kExitOutput, finalPath_, "cannot be written: " + ErrnoText(e));
    }
    sys::SetInterruptCleanup("");
    open_ = false;
}

}  // namespace xmbox_cli
