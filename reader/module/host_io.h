// The host's input and output objects: HostIO records over a mailbox's
// source and over outputs, that remember their own failures.
//
// The module cannot tell a failing read from the end of the input, nor
// does an extraction report a short write: these objects record the first
// failure, and the library fails on it after the module has returned.
#ifndef XMBOX_READER_MODULE_HOST_IO_H
#define XMBOX_READER_MODULE_HOST_IO_H

#include "reader/input/source.h"
#include "xmbox/xmbox.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace xmbox::internal {

// The record the module is given: the nine slots first, so that the
// HostIO pointer the module passes back is this record's address.
struct HostIOObject {
    HostIO io;
    void *owner;
};

// A window of the mailbox (file offsets base up to limit) as the module's
// input object, starting at its offset 0: the module reads it as a mailbox
// of its own. Each view has its own position, so that several views (of
// several module instances) read one source side by side.
class InputView {
  public:
    explicit InputView(Source &source);
    InputView(const InputView &) = delete;
    InputView &operator=(const InputView &) = delete;

    HostIO *io() { return &object_.io; }
    Source &source() { return source_; }
    // The mailbox as messages name it.
    const std::string &name() const { return source_.name(); }
    uint64_t size() const { return source_.size(); }
    // The host's position within the window, for progress.
    uint64_t position() const { return position_ == UINT64_MAX ? 0 : position_ - base_; }

    // Presents the bytes from file offset base up to limit (UINT64_MAX: as
    // far as the source goes) as the input.
    void SetWindow(uint64_t base, uint64_t limit);
    uint64_t base() const { return base_; }
    uint64_t limit() const { return limit_; }
    // Whether the module has asked for a byte at or past the window's end
    // short of the end of the file, since the window was set: what it read
    // after that may have been cut off at the window's end.
    bool reachedLimit() const { return reachedLimit_; }
    // Starts that question afresh: a reading that asks it message by
    // message (chunk_reader.h).
    void ClearReached() { reachedLimit_ = false; }

    // The file offset at which a read came back short of the size the
    // source had when opened (it shrank, or was cut, under the reader);
    // UINT64_MAX while none has. Whatever the module read from there on
    // is not the mailbox it indexed.
    uint64_t cutAt() const { return cutAt_; }

    // Throws Failure (XMBOX_INPUT, "the mailbox changed while it was being
    // read") when a read came back short at or before file offset through:
    // a message the module saw end there, or the end it reached, is not
    // the mailbox's.
    void ThrowIfCut(uint64_t through = UINT64_MAX) const;

    // The first failure of a read or seek, 0 if none, and what failed.
    int error() const { return error_; }
    // Throws Failure (XMBOX_INPUT) if a read or seek failed
    // (XMBOX_CANCELLED for a wait that an interrupt ended).
    void ThrowIfFailed() const;

  private:
    static InputView *Self(HostIO *io);
    static int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count);
    static int32_t Seek(HostIO *io, uint32_t origin, uint32_t offset);
    static int32_t Tell(HostIO *io, uint32_t *position);
    static int32_t GetInfo(HostIO *io, uint32_t code, void *data);
    static int32_t Seek64(HostIO *io, uint32_t origin, uint64_t offset);
    static int32_t Tell64(HostIO *io, uint64_t *position);
    int32_t SeekTo(uint64_t offset);
    void Fail(const char *operation, int error);

    HostIOObject object_{};
    Source &source_;
    uint64_t base_ = 0;            // file offset of the window's first byte
    uint64_t limit_ = UINT64_MAX;  // file offset the window ends at
    uint64_t position_ = 0;        // the file offset of the next read, as last set
    bool reachedLimit_ = false;
    uint64_t cutAt_ = UINT64_MAX;
    int error_ = 0;
    const char *failedOperation_ = "";
};

// Where an output's bytes go: a function that takes them all or answers
// non-zero (an errno value where there is one).
struct WriteTarget {
    xmbox_write_fn write;
    void *user;
};
// A target over a stdio stream.
WriteTarget StreamTarget(std::FILE *stream);

// An extraction's output object. The module writes a line at a time; the
// lines gather in a buffer of the object's own and go to the target in
// large pieces. A failure shows in the write that meets it, or in Finish.
class OutputFile {
  public:
    // name is how messages name the output ("standard output", a path);
    // empty for none.
    OutputFile(WriteTarget target, std::string name);
    HostIO *io() { return &object_.io; }
    const std::string &name() const { return name_; }
    uint64_t written() const { return written_; }
    int error() const { return error_; }
    // Hands what is buffered to the target, recording a failure.
    void Flush();
    // Throws Failure (XMBOX_OUTPUT) if a write failed (XMBOX_CANCELLED
    // for a wait that an interrupt ended: ECANCELED).
    void ThrowIfFailed() const;
    void Fail(int error);

  private:
    static int32_t Write(HostIO *io, const void *data, uint32_t length, uint32_t *written);
    // Hands bytes to the target; false (the failure recorded) if it fails.
    bool Put(const void *data, size_t length);

    static constexpr size_t kBufferBytes = 64 * 1024;

    HostIOObject object_{};
    WriteTarget target_;
    std::string name_;
    std::unique_ptr<char[]> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
    int error_ = 0;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_MODULE_HOST_IO_H
