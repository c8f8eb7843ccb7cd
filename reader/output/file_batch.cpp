#include "reader/output/file_batch.h"

#include "reader/errors.h"

#include <algorithm>
#include <utility>

namespace xmbox::internal {

FileBatch::FileBatch(const Durability &durability, Told told)
    : durability_(durability), told_(std::move(told)) {
    if (durability_.batch == 0) durability_.batch = 1;
    held_.reserve(durability_.batch);
}

FileBatch::~FileBatch() = default;

void FileBatch::Add(uint64_t number, std::unique_ptr<PendingFile> file,
                    const sys::Directory &directory, Namer name) {
    try {
        file->Finish(durability_.sync);
    } catch (...) {
        // The files before it are the ones a failure leaves written.
        NameAll();
        failed_ = number;
        throw;
    }
    bool named = file->named();
    held_.push_back({number, std::move(file), &directory, std::move(name)});
    if (named || held_.size() >= durability_.batch) NameAll();
}

void FileBatch::Write(uint64_t number, const std::function<void()> &write) {
    try {
        write();
    } catch (...) {
        if (failed_ != 0) throw;  // one of the batch's own, told as it is
        std::exception_ptr failure = std::current_exception();
        NameAll();
        failed_ = number;
        std::rethrow_exception(failure);
    }
}

void FileBatch::NameAll() {
    if (held_.empty()) return;
    try {
        NameHeld();
    } catch (...) {
        held_.clear();
        throw;
    }
    held_.clear();
}

void FileBatch::NameHeld() {
    // Every file's data was sent on its way by Finish: the first wait
    // takes about all of it, the others find theirs done. A file whose
    // data fails is named by no one, nor are those after it.
    size_t whole = held_.size();
    std::exception_ptr failure;
    for (size_t i = 0; durability_.sync && i < held_.size(); ++i) {
        try {
            held_[i].file->SyncData();
        } catch (...) {
            failure = std::current_exception();
            whole = i;
            break;
        }
    }
    std::vector<const sys::Directory *> named;
    for (size_t i = 0; i < whole; ++i) {
        Held &h = held_[i];
        std::string path;
        try {
            path = h.name(*h.file);
        } catch (...) {
            failed_ = h.number;
            SyncDirectories(named);
            throw;
        }
        h.file.reset();
        if (std::find(named.begin(), named.end(), h.directory) == named.end())
            named.push_back(h.directory);
        if (told_) told_(h.number, path);
    }
    SyncDirectories(named);
    if (failure) {
        failed_ = held_[whole].number;
        std::rethrow_exception(failure);
    }
}

void FileBatch::SyncDirectories(const std::vector<const sys::Directory *> &named) {
    if (!durability_.sync) return;
    for (const sys::Directory *d : named) {
        if (int e = d->Sync())
            throw Failure(XMBOX_OUTPUT, d->path(), "cannot be written: " + ErrnoText(e));
    }
}

}  // namespace xmbox::internal
