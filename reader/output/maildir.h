// A Maildir as a split's target: tmp/, new/ and cur/ under one directory;
// each message written in tmp/ under a name no other delivery uses, then
// renamed into new/, so that a reader of the Maildir never sees part of a
// message.
#ifndef XMBOX_READER_OUTPUT_MAILDIR_H
#define XMBOX_READER_OUTPUT_MAILDIR_H

#include "reader/output/pending_file.h"

#include <memory>
#include <string>

namespace xmbox::internal {

class Maildir {
  public:
    // Creates the directory and its three folders where missing. Throws
    // Failure (XMBOX_OUTPUT).
    explicit Maildir(const std::string &directory);

    struct Delivery {
        std::string name;
        std::unique_ptr<PendingFile> file;  // in tmp/
    };
    // A file in tmp/ under a new unique name.
    Delivery Begin();
    // Names the complete file in tmp/, then moves it into new/: answers
    // its path there.
    std::string Deliver(Delivery &delivery);

  private:
    std::string tmp_, new_;
};

// A unique name as Maildir readers expect: the time, the process, a
// counter of the process's deliveries, the host ('/' and ':' escaped).
std::string UniqueMaildirName();

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_MAILDIR_H
