#include "reader/output/file_batch.h"

#include "reader/errors.h"

#include "reader/system/interrupt.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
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
    if (durability_.sync) {
        std::vector<std::exception_ptr> failures = SyncAll();
        for (size_t i = 0; i < failures.size(); ++i) {
            if (failures[i]) {
                failure = failures[i];
                whole = i;
                break;
            }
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

// Each file's data to disk, the waits side by side: a file system
// answers each sync with a flush of the disk's cache, and flushes asked
// for together can be made as one. Each waiter, this thread among them, takes
// the next file until none is left, so that a thread that cannot be
// started costs only time. Answers each file's failure, if any.
std::vector<std::exception_ptr> FileBatch::SyncAll() {
    std::vector<std::exception_ptr> failures(held_.size());
    std::atomic<size_t> next{0};
    auto syncNext = [&] {
        for (size_t i; (i = next.fetch_add(1)) < held_.size();) {
            try {
                held_[i].file->SyncData();
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> waiters;
    size_t more = std::min(held_.size(), std::max<size_t>(durability_.waiters, 1)) - 1;
    try {
        for (size_t t = 0; t < more; ++t) {
            waiters.emplace_back([&] {
                sys::KeepSignalsAway();
                syncNext();
            });
        }
    } catch (const std::system_error &) {
    }
    syncNext();
    for (std::thread &w : waiters) w.join();
    return failures;
}

void FileBatch::SyncDirectories(const std::vector<const sys::Directory *> &named) {
    if (!durability_.sync) return;
    for (const sys::Directory *d : named) {
        if (int e = d->Sync())
            throw Failure(XMBOX_OUTPUT, d->path(), "cannot be written: " + ErrnoText(e));
    }
}

}  // namespace xmbox::internal
