// reader/output: what is written to disk. The rules an output path
// follows (this header), files named only once complete and on disk
// (pending_file.h, file_batch.h) and Maildir deliveries (maildir.h).
//
// What an output is, decided before anything is written. A path someone
// gave (extract to a file):
//
//   "-"                   standard output
//   missing               a new file, named only once its data is on disk
//   a regular file        refused unless replacing; then replaced whole,
//                         at once, when the new one is on disk: the new
//                         file takes its permission bits (and, run as
//                         root, its owner and group)
//   a directory           refused, whatever replacing says
//   a device, FIFO or     opened and written in place, never replaced or
//   socket                removed, replacing or not (a FIFO that no one
//                         reads yet is waited for, until an interrupt)
//   a symbolic link       followed: what it names is the output (a link
//                         that leads nowhere is refused unless replacing;
//                         then the file it names is created)
//
// A name the program makes in a directory (each file of a split, the
// NNNNNN.eml of an extract into a directory, a Maildir's folders and
// files) is never followed:
//
//   missing               a new file, as above
//   a regular file        refused unless replacing; then replaced as
//                         above. Skipping: kept when its size is the
//                         message's, else replaced (a file cut short by a
//                         crash is written again)
//   a symbolic link       refused unless replacing; then the link itself
//                         gives way to the new file, and what it names is
//                         left alone
//   a directory, device,  refused, whatever replacing says
//   FIFO or socket
#ifndef XMBOX_READER_OUTPUT_OUTPUT_PATH_H
#define XMBOX_READER_OUTPUT_OUTPUT_PATH_H

#include "reader/system/directory.h"

#include <cstdint>
#include <functional>
#include <string>

namespace xmbox::internal {

struct OutputPlan {
    enum Kind { kStandardOutput, kInPlace, kNewFile };
    Kind kind = kNewFile;
    std::string given;      // the path as given, which messages name
    std::string target;     // the file written: the path, its links followed
    std::string directory;  // kNewFile: the target's directory, and
    std::string name;       // its name there
    bool replace = false;   // kNewFile: a regular file is there, and goes
};

// Throws Failure: XMBOX_USAGE for an empty path, XMBOX_OUTPUT for a
// directory, a file that exists without replace, or a path that cannot be
// looked at.
OutputPlan PlanOutput(const std::string &path, bool replace);
// The refusal of a name that exists: "already exists (--force replaces it)".
[[noreturn]] void ExistsFailure(const std::string &shown);

// What to do with a name in a directory, for a file about to be written
// there: kNew for a missing name; kReplace for a file or a link with
// replace, or for a file of a size other than size() with skip; kKeep for
// a file of that size with skip. Throws Failure (XMBOX_OUTPUT) for what
// is refused (see above). size is called only when skipping finds a file.
enum class NameUse { kNew, kReplace, kKeep };
NameUse UseOfName(const sys::Directory &dir, const std::string &name, bool replace, bool skip,
                  const std::function<uint64_t()> &size);

// The temporary names of files that become an output once complete, for
// the moment a replacement takes, and where the system has no unnamed
// files: ".xmbox-part.H.R.NAME" beside the final one, H sixteen hex digits
// of this host's name, R sixteen random ones, NAME the final name (its
// first 100 bytes). Only this program writes names of that form; a run
// that was killed leaves at most one for each thread that copies.
inline constexpr const char kPartPrefix[] = ".xmbox-part.";
std::string PartName(const std::string &finalName);
// Whether name has exactly that form, with this host's H.
bool IsPartName(const std::string &name);
// Removes the part files in dir that no process holds open: of this
// host, in exactly the form above. Nothing else, on no account across
// hosts. Failures are passed over.
void RemoveStaleParts(const sys::Directory &dir);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_OUTPUT_PATH_H
