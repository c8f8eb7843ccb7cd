// Files named in batches, so that none has its final name before its data
// is on disk, at the cost of about one wait for a batch rather than one a
// file: each complete file waits unnamed until the batch is full; then
// every file's data is sent to disk at once and waited for, each file is
// named in order, and the directories that hold the names are synced.
//
// A file that has a temporary name while it is written (where the system
// has no unnamed files) is named at once, with those before it: a kill
// leaves at most one such name behind for each batch, as for one file.
#ifndef XMBOX_READER_OUTPUT_FILE_BATCH_H
#define XMBOX_READER_OUTPUT_FILE_BATCH_H

#include "reader/output/pending_file.h"
#include "reader/system/directory.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xmbox::internal {

// How the files of a split are made durable.
struct Durability {
    // Wait for each file's data to reach the disk before it is named,
    // and for the names after. Off, a crash can leave files short or
    // empty under their names (a documented setting: XMBOX_NO_SYNC).
    bool sync = true;
    // Files held unnamed at most: each holds a descriptor.
    size_t batch = 32;
    // Threads that wait for a batch's syncs at once, the caller's among
    // them.
    size_t waiters = 32;
};

class FileBatch {
  public:
    // Names the file once its data is on disk, and answers the path it
    // then has.
    using Namer = std::function<std::string(PendingFile &)>;
    // Told of every file named, in order.
    using Told = std::function<void(uint64_t number, const std::string &path)>;

    FileBatch(const Durability &durability, Told told);
    // The files not named are dropped: they leave nothing behind.
    ~FileBatch();
    FileBatch(const FileBatch &) = delete;
    FileBatch &operator=(const FileBatch &) = delete;

    // Takes the complete file of message number, to be named by name, its
    // name then in directory. Names the batch when it is full. Throws
    // the first failure (XMBOX_OUTPUT), as NameAll.
    void Add(uint64_t number, std::unique_ptr<PendingFile> file,
             const sys::Directory &directory, Namer name);
    // Runs write, which makes the file of message number (and Adds it):
    // a failure of write's own is thrown once the files before it are
    // named, with failed() number.
    void Write(uint64_t number, const std::function<void()> &write);
    // Names every file held, in order. A file's failure is thrown once
    // the files before it are named (and their names synced); the files
    // after it are dropped. failed() then tells whose failure it was.
    void NameAll();
    uint64_t failed() const { return failed_; }

  private:
    struct Held {
        uint64_t number;
        std::unique_ptr<PendingFile> file;
        const sys::Directory *directory;
        Namer name;
    };
    void NameHeld();
    std::vector<std::exception_ptr> SyncAll();
    void SyncDirectories(const std::vector<const sys::Directory *> &named);

    Durability durability_;
    Told told_;
    std::vector<Held> held_;
    uint64_t failed_ = 0;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_FILE_BATCH_H
