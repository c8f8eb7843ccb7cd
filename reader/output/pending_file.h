// Files named only once complete and on disk: the one way every writer of
// the library (extract to a file, each file of a split, a Maildir
// delivery) puts a file under its final name.
#ifndef XMBOX_READER_OUTPUT_PENDING_FILE_H
#define XMBOX_READER_OUTPUT_PENDING_FILE_H

#include "reader/module/host_io.h"
#include "reader/output/output_path.h"
#include "reader/system/directory.h"

#include <memory>
#include <string>

namespace xmbox::internal {

// A file that carries its final name only once it is complete and its
// data is on disk: written unnamed and linked to the name where the
// system allows (one directory entry, nothing to remove after a kill),
// else written under a part name beside the final one (output_path.h) and
// renamed. Destroyed before it is named, it leaves nothing behind.
//
// Outputs that are no file to name (standard output, a device, a FIFO, a
// socket; see output_path.h) are written in place instead: Commit checks
// every write, and nothing is ever removed.
class PendingFile {
  public:
    // A file to be named name in dir, which outlives it. use kNew: a name
    // that exists by then is refused, and nothing replaced; kReplace: the
    // file or link there gives way, the file taking over the replaced
    // file's permission bits (owner and group too, run as root). Throws
    // Failure (XMBOX_OUTPUT) when no file can be made there.
    PendingFile(const sys::Directory &dir, std::string name, NameUse use);
    // The output a plan names.
    explicit PendingFile(const OutputPlan &plan);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    OutputFile &output() { return *output_; }
    // How messages name it: the path as given.
    const std::string &path() const { return output_->name(); }
    // Whether it has a temporary name in its directory while it is
    // written: a kill would leave that behind.
    bool named() const { return !file_.temporary.empty(); }

    // Finish, SyncData (with sync), Name, and the directory's names on
    // disk (with sync). Without sync the name may come before the data
    // reaches the disk: a crash can then leave it short.
    void Commit(bool sync = true);

    // The steps of Commit, for files named in batches (file_batch.h).
    // Checks every write, and with sync starts the data on its way to
    // disk. Each throws Failure (XMBOX_OUTPUT; XMBOX_CANCELLED for a wait
    // that an interrupt ended) and drops the file.
    void Finish(bool sync);
    // Waits until the data is on disk.
    void SyncData();
    // Gives the file its final name, then closes it.
    void Name();

    // Where the output's bytes go.
    struct Descriptor {
        int fd = -1;
        bool mayWait = false;  // a pipe, FIFO, terminal or socket
    };

  private:
    void Create(const std::string &shown);
    void OpenInPlace(const OutputPlan &plan);
    void NameUnnamed();
    void Rename();
    void Close();
    void Discard();
    [[noreturn]] void Fail(const std::string &reason);

    std::unique_ptr<sys::Directory> ownDirectory_;  // a plan's
    const sys::Directory *dir_ = nullptr;
    std::string name_;
    NameUse use_ = NameUse::kNew;
    bool inPlace_ = false;  // written where it is: never named or removed
    sys::NewFile file_;
    Descriptor target_;
    std::unique_ptr<OutputFile> output_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_PENDING_FILE_H
