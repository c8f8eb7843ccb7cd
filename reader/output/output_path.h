// reader/output: what is written to disk. The rules an output path
// follows (this header), files named only once complete
// (pending_file.h) and Maildir deliveries (maildir.h).
//
// What an output path names, decided before anything is written: the
// rules every writer of files follows (extract to a file, each file of a
// split).
//
//   "-"                   standard output
//   missing               a new file, named only once complete
//   a regular file        refused unless replacing; then replaced whole,
//                         at once, when the new one is complete
//   a directory           refused, whatever replacing says
//   a device, FIFO or     opened and written in place, never replaced or
//   socket                removed, replacing or not
//   a symbolic link       followed: what it names is the output (a link
//                         that leads nowhere is refused unless replacing;
//                         then the file it names is created)
#ifndef XMBOX_READER_OUTPUT_OUTPUT_PATH_H
#define XMBOX_READER_OUTPUT_OUTPUT_PATH_H

#include <string>

namespace xmbox::internal {

struct OutputPlan {
    enum Kind { kStandardOutput, kInPlace, kNewFile };
    Kind kind = kNewFile;
    std::string given;     // the path as given, which messages name
    std::string target;    // the file written: the path, its links followed
    bool replace = false;  // kNewFile: a regular file is there, and goes
};

// Throws Failure: XMBOX_USAGE for an empty path, XMBOX_OUTPUT for a
// directory, a file that exists without replace, or a path that cannot be
// looked at.
OutputPlan PlanOutput(const std::string &path, bool replace);

// The prefix of the temporary files that become an output once complete,
// in the output's directory: ".xmbox-part.PID.NAME". A run that was
// killed leaves at most one; RemoveStaleParts removes those of processes
// that are gone.
inline constexpr const char kPartPrefix[] = ".xmbox-part.";
std::string PartName(const std::string &finalName, int attempt);
void RemoveStaleParts(const std::string &directory);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_OUTPUT_PATH_H
