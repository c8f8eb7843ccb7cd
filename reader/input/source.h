// reader/input: a mailbox's bytes, whatever they come from. Sources
// (this header), the spool that makes a pipe or a compressed file
// seekable, decompression (decompress.h) and the check of a mailbox's
// first line (mailbox_start.h).
//
// Where a mailbox's bytes come from: a seekable source read at explicit
// offsets. Every way of opening a mailbox (a path, a descriptor, memory, a
// stream) ends here, so that whatever reads the mailbox (the module through
// an input view, one or several at once) sees one kind of thing.
//
// ReadAt may be called from several threads at once: it moves no shared
// position.
#ifndef XMBOX_READER_INPUT_SOURCE_H
#define XMBOX_READER_INPUT_SOURCE_H

#include "xmbox/reader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace xmbox::internal {

class Source {
  public:
    virtual ~Source() = default;
    // Reads up to size bytes at offset, short only at the end of the
    // source; *got says how many. Answers 0 or an errno value.
    virtual int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) = 0;
    // The size when opened. A file of /proc claims 0 and is read as far
    // as it goes.
    uint64_t size() const { return size_; }
    // The mailbox as messages name it.
    const std::string &name() const { return name_; }
    // Where its first line starts: past a byte order mark and empty lines.
    uint64_t start() const { return start_; }
    // The format it was decompressed from ("gzip", "xz", "zstd",
    // "bzip2"), or "": then offsets are the file's own.
    const char *compression() const { return compression_; }

    void SetStart(uint64_t start) { start_ = start; }
    void SetCompression(const char *name) { compression_ = name; }

  protected:
    Source(uint64_t size, std::string name) : size_(size), name_(std::move(name)) {}

  private:
    uint64_t size_;
    std::string name_;
    uint64_t start_ = 0;
    const char *compression_ = "";
};

// How an input is taken in. checked: it must begin as a mailbox (see
// mailbox_start.h), or the open is refused; unchecked, every byte is the
// module's from offset 0. Compressed input is decompressed either way.
struct Intake {
    bool checked = true;
    // The most bytes a spool may hold; 0: the temporary folder's free
    // space when it begins, less a margin (DefaultSpoolLimit);
    // UINT64_MAX: no limit but the disk's.
    uint64_t maxSpool = 0;
    // Told after every piece spooled; stops the spool when it answers
    // non-zero (XMBOX_CANCELLED).
    xmbox_progress_fn progress = nullptr;
    void *progressUser = nullptr;
};

// The default limit of a spool in a folder with `free` bytes free: all
// but a tenth of them, and at most 1 GiB is kept.
uint64_t DefaultSpoolLimit(uint64_t free);

// Each throws Failure (XMBOX_INPUT) naming the mailbox and the reason. A
// source that cannot seek, and a compressed one, is copied into an unnamed
// temporary file first, in $TMPDIR (else the system's temporary folder);
// a failure to make it or to fill it names the folder and the cause.
// OpenDescriptor reads a regular file from the descriptor's position.
std::unique_ptr<Source> OpenPath(const std::string &path, const Intake &intake);
std::unique_ptr<Source> OpenDescriptor(int fd, const std::string &name, const Intake &intake);
std::unique_ptr<Source> OpenMemory(const void *data, size_t size, const std::string &name,
                                   const Intake &intake);
std::unique_ptr<Source> OpenStream(xmbox_read_fn read, void *user, const std::string &name,
                                   const Intake &intake);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_INPUT_SOURCE_H
