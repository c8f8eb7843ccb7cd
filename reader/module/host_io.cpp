/*
 * Serves the module's reads from a mailbox source and gathers its writes for a target, through
 * static callbacks that find their C++ object again by the owner pointer. SetWindow and seeks only
 * place a position; Read fetches there and advances it. Each side keeps its first failure while
 * the callbacks answer non-zero, and ThrowIfFailed turns it into a Failure when the caller asks.
 * Output waits in a buffer, so the caller must Flush before that check covers the last bytes.
 */
#include "reader/module/host_io.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace xmbox::internal {

// ---------------------------------------------------------------- input

InputView::InputView(Source &source) : source_(source) {
    // The record holds this view's address: a copied view would hand the module's calls to the
    // original, hence the deleted copies.
    object_.owner = this;
    object_.io.read = &InputView::Read;
    object_.io.seek = &InputView::Seek;
    object_.io.tell = &InputView::Tell;
    object_.io.getInfo = &InputView::GetInfo;
    object_.io.seek64 = &InputView::Seek64;
    object_.io.tell64 = &InputView::Tell64;
}

// A recorded failure and cutAt_ outlast the change of window, since both concern the source as a
// whole.
void InputView::SetWindow(uint64_t base, uint64_t limit) {
    base_ = base;
    limit_ = limit;
    reachedLimit_ = false;
    // Reads are made at the host's own position: moving it is all a seek
    // takes.
    position_ = base_;
}

InputView *InputView::Self(HostIO *io) {
    return static_cast<InputView *>(reinterpret_cast<HostIOObject *>(io)->owner);
}

// Keeps the pointer, not the text, so operation must be a string that outlives the view.
void InputView::Fail(const char *operation, int error) {
    if (error_ != 0) return;
    error_ = error;
    failedOperation_ = operation;
}

void InputView::ThrowIfCut(uint64_t through) const {
    // The first test is needed because through defaults to UINT64_MAX, which would match the
    // "none" value of cutAt_.
    if (cutAt_ != UINT64_MAX && cutAt_ <= through)
        throw Failure(XMBOX_INPUT, name(), "the mailbox changed while it was being read");
}

void InputView::ThrowIfFailed() const {
    if (error_ == ECANCELED) throw Failure(XMBOX_CANCELLED, name(), "cancelled");
    if (error_ != 0) {
        throw Failure(XMBOX_INPUT, name(),
                      std::string(failedOperation_) + " failed: " + ErrnoText(error_));
    }
}

int32_t InputView::Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    InputView *self = Self(io);
    *count = 0;
    uint64_t want = size;
    // A position lost to a failure (UINT64_MAX) ends here too, so later reads answer success with
    // no bytes.
    if (self->position_ >= self->limit_) {
        if (self->limit_ < self->source_.size()) self->reachedLimit_ = true;
        return 0;
    }
    // A read across the window's end is only shortened: with limit 5000 and position 4900, 4096
    // becomes 100. reachedLimit_ waits for a read that starts at the end.
    if (want > self->limit_ - self->position_) want = self->limit_ - self->position_;
    // A read at the host's own position: a seek costs no system call, and
    // one read fills the module's whole buffer.
    size_t got = 0;
    int e = self->source_.ReadAt(self->position_, buffer, static_cast<size_t>(want), &got);
    if (e != 0) {
        self->Fail("read", e);
        // Nothing more is read until the module seeks back to where it
        // wants to be, as after a stream whose offset a failure lost.
        self->position_ = UINT64_MAX;
        return 1;
    }
    // With size 10000, 1000 bytes got at 8000 set cutAt_ to 9000; 2000 bytes end at the recorded
    // size and are no cut. A source that claims size 0 never counts as cut.
    if (got < want && self->position_ + got < self->source_.size())
        self->cutAt_ = std::min(self->cutAt_, self->position_ + got);
    self->position_ += got;
    *count = static_cast<uint32_t>(got);
    return 0;
}

int32_t InputView::SeekTo(uint64_t offset) {
    // The first test keeps base_ + offset from wrapping before the second compares it. An offset
    // past limit_ is accepted, and the next read finds the end.
    if (offset > UINT64_MAX - base_ || base_ + offset > static_cast<uint64_t>(INT64_MAX)) {
        Fail("seek", EINVAL);
        position_ = UINT64_MAX;
        return 1;
    }
    position_ = base_ + offset;
    return 0;
}

int32_t InputView::Seek(HostIO *io, uint32_t origin, uint32_t offset) {
    // Only offsets from the window's start are served; another origin is refused with the position
    // kept and no failure recorded.
    if (origin != 0) return 1;
    return Self(io)->SeekTo(offset);
}

int32_t InputView::Seek64(HostIO *io, uint32_t origin, uint64_t offset) {
    if (origin != 0) return 1;
    return Self(io)->SeekTo(offset);
}

int32_t InputView::Tell(HostIO *io, uint32_t *position) {
    InputView *self = Self(io);
    if (self->position_ == UINT64_MAX) return 1;  // leaves the module's 0: it seeks
    *position = static_cast<uint32_t>(self->position_ - self->base_);
    return 0;
}

int32_t InputView::Tell64(HostIO *io, uint64_t *position) {
    InputView *self = Self(io);
    if (self->position_ == UINT64_MAX) return 1;
    *position = self->position_ - self->base_;
    return 0;
}

// Tell keeps the low 32 bits, so 4 GiB + 10 comes back as 10; Tell64 gives the whole offset.
int32_t InputView::GetInfo(HostIO *, uint32_t code, void *) {
    return code == HOSTIO_INFO_64BIT ? 0 : 1;
}

// --------------------------------------------------------------- output

namespace {

int WriteToStream(void *user, const void *data, size_t length) {
    auto *stream = static_cast<std::FILE *>(user);
    // Cleared so that an older error is not reported as the cause of a short write.
    errno = 0;
    if (std::fwrite(data, 1, length, stream) == length) return 0;
    return ErrnoOr(EIO);
}

}  // namespace

// The stream stays the caller's: nothing here flushes or closes it.
WriteTarget StreamTarget(std::FILE *stream) { return {&WriteToStream, stream}; }

OutputFile::OutputFile(WriteTarget target, std::string name)
    : target_(target), name_(std::move(name)), buffer_(new char[kBufferBytes]) {
    object_.owner = this;
    object_.io.write = &OutputFile::Write;
}

void OutputFile::Fail(int error) {
    // Zero becomes EIO because error_ itself marks that a failure happened.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool OutputFile::Put(const void *data, size_t length) {
    int e = target_.write(target_.user, data, length);
    if (e == 0) return true;
    Fail(e);
    return false;
}

void OutputFile::Flush() {
    if (buffered_ > 0 && error_ == 0) Put(buffer_.get(), buffered_);
    // Emptied even after a failure: those bytes are dropped, not tried again.
    buffered_ = 0;
}

int32_t OutputFile::Write(HostIO *io, const void *data, uint32_t length, uint32_t *written) {
    auto *self = static_cast<OutputFile *>(reinterpret_cast<HostIOObject *>(io)->owner);
    *written = 0;
    if (self->error_ != 0) return 1;
    // With 65000 bytes buffered, 536 are free: a 600-byte write flushes first, then is buffered.
    // One of 70000 goes straight to the target, after the flush so that order holds.
    if (length > kBufferBytes - self->buffered_) {
        self->Flush();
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
    // Counts bytes accepted, including those still in the buffer.
    self->written_ += length;
    return 0;
}

void OutputFile::ThrowIfFailed() const {
    if (error_ == 0) return;
    if (error_ == ECANCELED) throw Failure(XMBOX_CANCELLED, name_, "cancelled");
    // A negative answer or one past the errno values names no reason.
    std::string reason =
        error_ > 0 && error_ < 4096 ? ErrnoText(error_) : "the output refused it";
    throw Failure(XMBOX_OUTPUT, name_, "write failed: " + reason);
}

}  // namespace xmbox::internal
