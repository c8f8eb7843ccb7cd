#include "reader/output/pending_file.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace xmbox::internal {

namespace {

// The directory a file of that path is in, to be opened: what lies before
// the last separator ("." for none).
std::string DirectoryOf(const std::string &path) {
#ifdef _WIN32
    size_t at = path.find_last_of("/\\");
#else
    size_t at = path.rfind('/');
#endif
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

}  // namespace

PendingFile::PendingFile(const std::string &finalPath, bool replace, bool checkFirst)
    : finalPath_(finalPath), replace_(replace) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!replace && checkFirst && fs::exists(fs::symlink_status(finalPath, ec))) {
        throw Failure(XMBOX_OUTPUT, finalPath, "already exists (--force replaces it)");
    }
    Create(finalPath);
}

PendingFile::PendingFile(const OutputPlan &plan)
    : finalPath_(plan.target), replace_(plan.replace) {
    if (plan.kind == OutputPlan::kNewFile) {
        Create(plan.target);
        // Messages name the path as given, not where its links lead.
        output_ = std::make_unique<OutputFile>(StreamTarget(stream_), plan.given);
        return;
    }
    OpenInPlace(plan);
}

namespace {

int WriteToDescriptor(void *user, const void *data, size_t length) {
    return sys::WriteAll(static_cast<int>(reinterpret_cast<intptr_t>(user)), data, length);
}

}  // namespace

void PendingFile::OpenInPlace(const OutputPlan &plan) {
    inPlace_ = true;
    if (plan.kind == OutputPlan::kStandardOutput) {
        intptr_t fd = sys::StandardOutputDescriptor();
        output_ = std::make_unique<OutputFile>(
            WriteTarget{&WriteToDescriptor, reinterpret_cast<void *>(fd)}, "standard output");
        return;
    }
    errno = 0;
    stream_ = sys::OpenInPlace(plan.target);
    if (stream_ == nullptr) {
        throw Failure(XMBOX_OUTPUT, plan.given,
                      "cannot be written: " + ErrnoText(ErrnoOr(EIO)));
    }
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    output_ = std::make_unique<OutputFile>(StreamTarget(stream_), plan.given);
}

// The file the output is written to until it is complete: unnamed where
// the system allows (a kill leaves nothing), else under a temporary name
// beside the final one that the next run removes (output_path.h).
void PendingFile::Create(const std::string &finalPath) {
    namespace fs = std::filesystem;
    stream_ = sys::CreateUnnamed(DirectoryOf(finalPath));
    if (stream_ == nullptr) {
        fs::path p(finalPath);
        fs::path dir = p.parent_path();
        std::string stem = p.filename().string();
        for (int attempt = 0; stream_ == nullptr; ++attempt) {
            tempPath_ = (dir / PartName(stem, attempt)).string();
            errno = 0;
            stream_ = sys::CreateExclusive(tempPath_);
            if (stream_ == nullptr && (errno != EEXIST || attempt >= 100)) {
                int e = ErrnoOr(EIO);
                tempPath_.clear();
                throw Failure(XMBOX_OUTPUT, finalPath, "cannot be written: " + ErrnoText(e));
            }
        }
    }
    // The output object buffers; unbuffered, stdio need not ask the file
    // system for a size either.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    output_ = std::make_unique<OutputFile>(StreamTarget(stream_), finalPath);
}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::Close() {
    if (stream_ == nullptr) return;
    output_->Flush();
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) output_->Fail(ErrnoOr(EIO));
    errno = 0;
    if (std::fclose(stream_) != 0) output_->Fail(ErrnoOr(EIO));
    stream_ = nullptr;
}

void PendingFile::Discard() {
    if (stream_ == nullptr) return;
    Close();
    if (!inPlace_ && !tempPath_.empty()) std::remove(tempPath_.c_str());
}

void PendingFile::CommitUnnamed() {
    // Every byte is in the file before it has a name.
    output_->Flush();
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) output_->Fail(ErrnoOr(EIO));
    if (output_->error() != 0) {
        Discard();
        output_->ThrowIfFailed();
    }
    if (replace_) {
        // A name cannot be taken over by a link: the file gets a
        // temporary name, which then replaces the final one at once.
        namespace fs = std::filesystem;
        fs::path p(finalPath_);
        int e = EEXIST;
        for (int attempt = 0; e == EEXIST && attempt < 100; ++attempt) {
            tempPath_ = (p.parent_path() / PartName(p.filename().string(), attempt)).string();
            e = sys::LinkUnnamed(stream_, tempPath_);
        }
        if (e != 0) {
            tempPath_.clear();
            Discard();
            throw Failure(XMBOX_OUTPUT, output_->name(), "cannot be written: " + ErrnoText(e));
        }
        Commit();
        return;
    }
    int e = sys::LinkUnnamed(stream_, finalPath_);
    Close();
    if (e == EEXIST)
        throw Failure(XMBOX_OUTPUT, output_->name(), "already exists (--force replaces it)");
    if (e != 0)
        throw Failure(XMBOX_OUTPUT, output_->name(), "cannot be written: " + ErrnoText(e));
    if (output_->error() != 0) {
        // A close that failed after all: the name goes again.
        std::remove(finalPath_.c_str());
        output_->ThrowIfFailed();
    }
}

void PendingFile::Commit() {
    if (inPlace_) {
        output_->Flush();
        Close();
        output_->ThrowIfFailed();
        return;
    }
    if (tempPath_.empty()) {
        CommitUnnamed();
        return;
    }
    Close();
    if (output_->error() != 0) {
        std::remove(tempPath_.c_str());
        output_->ThrowIfFailed();
    }
    int e = sys::RenameFile(tempPath_, finalPath_, replace_);
    if (e != 0) {
        std::remove(tempPath_.c_str());
        if (e == EEXIST)
            throw Failure(XMBOX_OUTPUT, output_->name(),
                          "already exists (--force replaces it)");
        throw Failure(XMBOX_OUTPUT, output_->name(), "cannot be written: " + ErrnoText(e));
    }
}

}  // namespace xmbox::internal
