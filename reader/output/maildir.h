// A Maildir as a split's target: tmp/, new/ and cur/ under one directory,
// folders that are never followed where they are links (such a folder is
// refused). Each message is written in tmp/ under a name no other
// delivery uses, its data put on disk, then moved into new/ (or cur/ with
// its flags), and the folder synced: a reader of the Maildir never sees
// part of a message, nor, after a crash, a message whose data did not
// reach the disk.
//
// Each message's name in new/ and cur/ is its own and the same on every
// split of the same mailbox (MessageMaildirName), so that a split run
// again knows the messages it delivered before, whatever flags a reader
// has given them since: it keeps them, replaces them, or refuses to go on.
#ifndef XMBOX_READER_OUTPUT_MAILDIR_H
#define XMBOX_READER_OUTPUT_MAILDIR_H

#include "reader/input/source.h"
#include "reader/output/file_batch.h"
#include "reader/output/pending_file.h"
#include "reader/system/directory.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmbox::internal {

// Where a message goes in a Maildir, as its Status: and X-Status: fields
// say (the fields mail readers keep in a mailbox): Status R, seen: S;
// X-Status A, replied: R; F, flagged: F; D, deleted: T. A message with a
// flag, or one a reader has seen listed (Status O), is in cur/ with its
// flags after ":2,"; the others are new, in new/.
struct MaildirPlace {
    bool cur = false;
    std::string flags;  // in ASCII order, as the convention asks
};
// status and xStatus: the fields' values, or null where the message has
// none.
MaildirPlace MaildirPlaceOf(const std::string *status, const std::string *xStatus);

// What marks a mailbox in its messages' names: its size and an FNV-1a
// hash of it and of its first and last 64 KiB. The same mailbox gives the
// same mark wherever it comes from (a file, a pipe, decompressed); one
// that grew or was rewritten gives another, and its messages new names.
// Throws Failure (XMBOX_INPUT) for a failed read.
uint64_t MailboxMark(Source &source);

// The name of message number of the mailbox marked so, in new/ (cur/
// adds the flags): "X<mark, 16 hex digits>.N<number, 6 digits at
// least>.<host>", which sort in the mailbox's order.
std::string MessageMaildirName(uint64_t mark, uint64_t number);

// What ends a name's unique part in cur/: ':' before "2,FLAGS", which
// Windows takes for a drive's; ';' there.
#ifdef _WIN32
inline constexpr char kMaildirInfoSeparator = ';';
#else
inline constexpr char kMaildirInfoSeparator = ':';
#endif

class Maildir {
  public:
    // What a message already delivered under its name becomes.
    enum class Existing { kRefuse, kKeep, kReplace };

    // Creates the directory and its three folders where missing, and
    // notes the names in new/ and cur/. Throws Failure (XMBOX_OUTPUT),
    // for a folder that is a link among others.
    Maildir(const std::string &directory, Existing existing);

    // Whether the message under name (MessageMaildirName) is to be
    // written: false where it is there and kept, which it is when its file
    // has the size the message's copy has (size tells it; a file cut short
    // by a crash, after a split that did not sync, is written again).
    // Throws Failure (XMBOX_OUTPUT) where it is there and refused.
    bool Wanted(const std::string &name, const std::function<uint64_t()> &size) const;

    struct Delivery {
        std::string name;                   // its name in new/ or cur/, without flags
        std::string temporary;              // its unique name in tmp/
        std::unique_ptr<PendingFile> file;  // in tmp/
    };
    // A file in tmp/ under a new unique name, for the message named name.
    Delivery Begin(const std::string &name);
    // Hands the complete file of message number to batch, which names it
    // in tmp/ and moves it where place says once its data is on disk;
    // the message's copies there before go then.
    void Deliver(uint64_t number, Delivery &delivery, const MaildirPlace &place,
                 FileBatch &batch);

  private:
    void Note(const sys::Directory &folder, bool cur);
    std::string Move(const std::string &unique, const std::string &temporary,
                     const MaildirPlace &place);

    sys::Directory top_, tmp_, new_, cur_;
    Existing existing_;
    // The names in new/ and cur/ as they were, by their unique part: in
    // cur/ or not, and the whole name.
    std::map<std::string, std::vector<std::pair<bool, std::string>>, std::less<>> there_;
};

// A unique name as Maildir readers expect: the time, the process, a
// counter of the process's deliveries, the host ('/' and ':' escaped).
std::string UniqueMaildirName();

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_MAILDIR_H
