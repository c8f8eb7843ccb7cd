// Files named only once complete: the one way every writer of the library
// (extract to a file, each file of a split, a Maildir delivery) puts a
// file under its final name.
#ifndef XMBOX_READER_OUTPUT_PENDING_FILE_H
#define XMBOX_READER_OUTPUT_PENDING_FILE_H

#include "reader/module/host_io.h"
#include "reader/output/output_path.h"

#include <cstdio>
#include <memory>
#include <string>

namespace xmbox::internal {

// A file that carries its final name only once it is complete: written
// unnamed and linked to the name where the system allows (one directory
// entry, nothing to remove after an interrupt), else written under a
// temporary name beside the final one and renamed. Destroyed without
// Commit, it leaves nothing behind.
//
// Outputs that are no file to name (standard output, a device, a FIFO, a
// socket; see output_path.h) are written in place instead: Commit checks
// every write, and nothing is ever removed.
class PendingFile {
  public:
    // Throws Failure (XMBOX_OUTPUT) when the final name exists and replace
    // is false, or when the temporary file cannot be created. Without
    // checkFirst an existing final name is refused only when the complete
    // file is given it, which refuses it all the same and leaves nothing
    // behind: one system call fewer for a split that writes many files.
    PendingFile(const std::string &finalPath, bool replace, bool checkFirst = true);
    // The output a plan names.
    explicit PendingFile(const OutputPlan &plan);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    OutputFile &output() { return *output_; }
    const std::string &path() const { return finalPath_; }
    // Closes the file, checks every write, and names it.
    void Commit();

  private:
    void Create(const std::string &path);
    void OpenInPlace(const OutputPlan &plan);
    void Close();
    void Discard();
    void CommitUnnamed();

    std::string finalPath_;
    std::string tempPath_;  // empty while the file has no name
    bool replace_;
    bool inPlace_ = false;  // written where it is: never named or removed
    std::FILE *stream_ = nullptr;
    std::unique_ptr<OutputFile> output_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_PENDING_FILE_H
