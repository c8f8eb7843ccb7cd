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
    int error_ = 0;
    const char *failedOperation_ = "";
};

// Opens a mailbox by name: "-" spools standard input into a temporary
// file (the module seeks). Throws CommandError (kExitInput) for a missing
// or unreadable file or a directory.
InputFile *OpenMailbox(const std::string &name);
// How the user's name of a mailbox reads in messages.
std::string DisplayName(const std::string &name);

// An extraction's output object over a stdio stream.
class OutputFile {
  public:
    // name is how messages name the output ("standard output", a path).
    OutputFile(std::FILE *stream, std::string name);
    HostIO *io() { return &object_.io; }
    const std::string &name() const { return name_; }
    uint64_t written() const { return written_; }
    int error() const { return error_; }
    // Flushes the stream, recording a failure; with close, closes it.
    void Finish(bool close);
    // Throws CommandError (kExitOutput) if a write, flush or close failed.
    void ThrowIfFailed() const;
    void Fail(int error);

  private:
    static int32_t Write(HostIO *io, const void *data, uint32_t length, uint32_t *written);

    HostIOObject object_{};
    std::FILE *stream_;
    std::string name_;
    uint64_t written_ = 0;
    int error_ = 0;
};

// A file written under a temporary name beside its final one and renamed
// when complete, so that no half-written file ever carries the final
// name. Destroyed without Commit, it removes the temporary file.
class PendingFile {
  public:
    // Throws CommandError (kExitOutput) when the final name exists and
    // replace is false, or when the temporary file cannot be created.
    PendingFile(const std::string &finalPath, bool replace);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    OutputFile &output() { return *output_; }
    const std::string &path() const { return finalPath_; }
    // Closes the file, checks every write, and renames it into place.
    void Commit();

  private:
    void Discard();

    std::string finalPath_;
    std::string tempPath_;
    bool replace_;
    OutputFile *output_ = nullptr;
    bool open_ = false;
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_HOST_IO_H
