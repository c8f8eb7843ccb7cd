// The host's input and output objects: HostIO records over stdio streams
// that remember their own failures.
//
// The module cannot tell a failing read from the end of the input, nor
// does an extraction report a short write: these objects record the first
// failure, and the command fails on it after the module has returned.
#ifndef XMBOX_CLI_HOST_IO_H
#define XMBOX_CLI_HOST_IO_H

#include "xmbox.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace xmbox_cli {

// The record the module is given: the nine slots first, so that the
// HostIO pointer the module passes back is this record's address.
struct HostIOObject {
    HostIO io;
    void *owner;
};

// The mailbox as the module's input object. A window of the file (base,
// limit) is presented as an input of its own, starting at offset 0; the
// whole file is the window [0, size).
class InputFile {
  public:
    // Takes ownership of stream, a seekable binary stream of size bytes.
    // name is the mailbox as the user named it, for messages.
    InputFile(std::FILE *stream, uint64_t size, std::string name);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    HostIO *io() { return &object_.io; }
    const std::string &name() const { return name_; }
    uint64_t size() const { return size_; }
    // The host's position within the window, for progress.
    uint64_t position() const { return position_ - base_; }

    // Presents the bytes from file offset base up to limit as the input, at
    // its offset 0: the module reads them as a mailbox of their own.
    void SetWindow(uint64_t base, uint64_t limit);
    uint64_t base() const { return base_; }
    uint64_t limit() const { return limit_; }
    // Whether the module has asked for a byte at or past the window's
    // limit, short of the end of the file, since the window was set: what
    // it made of the bytes it was reading then may depend on where the
    // window ends rather than on the mailbox.
    bool reachedLimit() const { return reachedLimit_; }

    // The first failure of a read or seek, 0 if none, and what failed.
    int error() const { return error_; }
    const char *failedOperation() const { return failedOperation_; }
    // Throws CommandError (kExitInput) if a read or seek failed.
    void ThrowIfFailed() const;

  private:
    static InputFile *Self(HostIO *io);
    static int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count);
    static int32_t Seek(HostIO *io, uint32_t origin, uint32_t offset);
    static int32_t Tell(HostIO *io, uint32_t *position);
    static int32_t GetInfo(HostIO *io, uint32_t code, void *data);
    static int32_t Seek64(HostIO *io, uint32_t origin, uint64_t offset);
    static int32_t Tell64(HostIO *io, uint64_t *position);
    int32_t SeekTo(uint64_t offset);
    void Fail(const char *operation, int error);

    HostIOObject object_{};
    std::FILE *stream_;
    uint64_t size_;
    std::string name_;
    uint64_t base_ = 0;      // file offset of the window's first byte
    uint64_t limit_;         // file offset the window ends at
    uint64_t position_ = 0;  // the stream's file offset, as last set
    bool reachedLimit_ = false;
    int error_ = 0;
    const char *failedOperation_ = "";
};

// Opens a mailbox by name: "-" spools standard input into a temporary
// file (the module seeks). Throws CommandError (kExitInput) for a missing
// or unreadable file or a directory.
InputFile *OpenMailbox(const std::string &name);
// How the user's name of a mailbox reads in messages.
std::string DisplayName(const std::string &name);

// An extraction's output object over a stdio stream. The module writes a
// line at a time; the lines gather in a buffer of the object's own and go
// to the stream in large pieces. A failure shows in the write that meets
// it, or in Finish.
class OutputFile {
  public:
    // name is how messages name the output ("standard output", a path).
    OutputFile(std::FILE *stream, std::string name);
    HostIO *io() { return &object_.io; }
    const std::string &name() const { return name_; }
    uint64_t written() const { return written_; }
    int error() const { return error_; }
    std::FILE *stream() const { return stream_; }
    // Writes out what is buffered and flushes the stream, recording a
    // failure; with close, closes it.
    void Finish(bool close);
    // Throws CommandError (kExitOutput) if a write, flush or close failed.
    void ThrowIfFailed() const;
    void Fail(int error);

  private:
    static int32_t Write(HostIO *io, const void *data, uint32_t length, uint32_t *written);
    // Hands bytes to the stream; false (the failure recorded) if it takes
    // fewer.
    bool Put(const void *data, size_t length);
    void Drain();

    static constexpr size_t kBufferBytes = 64 * 1024;

    HostIOObject object_{};
    std::FILE *stream_;
    std::string name_;
    std::unique_ptr<char[]> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
    int error_ = 0;
};

// A file that carries its final name only once it is complete: written
// unnamed and linked to the name where the system allows (one directory
// entry, nothing to remove after an interrupt), else written under a
// temporary name beside the final one and renamed. Destroyed without
// Commit, it leaves nothing behind.
class PendingFile {
  public:
    // Throws CommandError (kExitOutput) when the final name exists and
    // replace is false, or when the temporary file cannot be created.
    // Without checkFirst an existing final name is refused only when the
    // complete file is given it, which refuses it all the same and leaves
    // nothing behind: one system call fewer for a command that writes
    // many files.
    PendingFile(const std::string &finalPath, bool replace, bool checkFirst = true);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    OutputFile &output() { return *output_; }
    const std::string &path() const { return finalPath_; }
    // Closes the file, checks every write, and renames it into place.
    void Commit();

  private:
    void Discard();
    void CommitUnnamed();

    std::string finalPath_;
    std::string tempPath_;  // empty while the file has no name
    bool replace_;
    OutputFile *output_ = nullptr;
    bool open_ = false;
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_HOST_IO_H
