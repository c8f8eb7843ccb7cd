// A Maildir as a split's target: tmp/, new/ and cur/ under one directory,
// folders that are never followed where they are links (such a folder is
// refused). Each message is written in tmp/ under a name no other
// delivery uses, its data put on disk, then moved into new/, and new/
// synced: a reader of the Maildir never sees part of a message, nor, after
// a crash, a message in new/ whose data did not reach the disk.
#ifndef XMBOX_READER_OUTPUT_MAILDIR_H
#define XMBOX_READER_OUTPUT_MAILDIR_H

#include "reader/output/file_batch.h"
#include "reader/output/pending_file.h"
#include "reader/system/directory.h"

#include <memory>
#include <string>

namespace xmbox::internal {

class Maildir {
  public:
    // Creates the directory and its three folders where missing. Throws
    // Failure (XMBOX_OUTPUT), for a folder that is a link among others.
    explicit Maildir(const std::string &directory);

    struct Delivery {
        std::string name;
        std::unique_ptr<PendingFile> file;  // in tmp/
    };
    // A file in tmp/ under a new unique name.
    Delivery Begin();
    // Hands the complete file of message number to batch, which names it
    // in tmp/ and moves it into new/ once its data is on disk.
    void Deliver(uint64_t number, Delivery &delivery, FileBatch &batch);

  private:
    sys::Directory top_, tmp_, new_, cur_;
};

// A unique name as Maildir readers expect: the time, the process, a
// counter of the process's deliveries, the host ('/' and ':' escaped).
std::string UniqueMaildirName();

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_MAILDIR_H
