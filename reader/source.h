// Where a mailbox's bytes come from: a seekable source read at explicit
// offsets. Every way of opening a mailbox (a path, a descriptor, memory, a
// stream) ends here, so that whatever reads the mailbox (the module through
// an input view, one or several at once) sees one kind of thing.
//
// ReadAt may be called from several threads at once: it moves no shared
// position.
#ifndef XMBOX_READER_SOURCE_H
#define XMBOX_READER_SOURCE_H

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

  protected:
    Source(uint64_t size, std::string name) : size_(size), name_(std::move(name)) {}

  private:
    uint64_t size_;
    std::string name_;
};

// Each throws Failure (XMBOX_INPUT) naming the mailbox and the reason. A
// source that cannot seek is copied into an unnamed temporary file first.
std::unique_ptr<Source> OpenPath(const std::string &path);
std::unique_ptr<Source> OpenDescriptor(int fd, const std::string &name);
std::unique_ptr<Source> OpenMemory(const void *data, size_t size, const std::string &name);
std::unique_ptr<Source> OpenStream(xmbox_read_fn read, void *user, const std::string &name);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_SOURCE_H
