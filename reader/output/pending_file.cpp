#include "reader/output/pending_file.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <cerrno>

namespace xmbox::internal {

namespace {

// How many part names are tried before a directory is given up on: each
// is random, so a second try is already rare.
constexpr int kPartNameTries = 100;

int WriteToDescriptor(void *user, const void *data, size_t length) {
    auto *to = static_cast<PendingFile::Descriptor *>(user);
    return sys::WriteAll(to->fd, data, length, to->mayWait);
}

}  // namespace

PendingFile::PendingFile(const sys::Directory &dir, std::string name, NameUse use)
    : dir_(&dir), name_(std::move(name)), use_(use) {
    Create(dir.PathOf(name_));
}

PendingFile::PendingFile(const OutputPlan &plan) {
    if (plan.kind != OutputPlan::kNewFile) {
        OpenInPlace(plan);
        return;
    }
    ownDirectory_ = std::make_unique<sys::Directory>();
    if (int e = ownDirectory_->Open(plan.directory)) {
        throw Failure(XMBOX_OUTPUT, plan.given, "cannot be written: " + ErrnoText(e));
    }
    dir_ = ownDirectory_.get();
    name_ = plan.name;
    use_ = plan.replace ? NameUse::kReplace : NameUse::kNew;
    // Messages name the path as given, not where its links lead.
    Create(plan.given);
}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::OpenInPlace(const OutputPlan &plan) {
    inPlace_ = true;
    target_.mayWait = true;
    std::string shown = plan.given;
    if (plan.kind == OutputPlan::kStandardOutput) {
        target_.fd = sys::StandardOutputDescriptor();
        shown = "standard output";
    } else if (int e = sys::OpenInPlace(plan.target, &file_.fd)) {
        file_.fd = -1;
        if (e == ECANCELED) throw Failure(XMBOX_CANCELLED, plan.given, "cancelled");
        throw Failure(XMBOX_OUTPUT, plan.given, "cannot be written: " + ErrnoText(e));
    } else {
        target_.fd = file_.fd;
    }
    output_ = std::make_unique<OutputFile>(WriteTarget{&WriteToDescriptor, &target_}, shown);
}

// The file the output is written to until it is named: unnamed where the
// system allows (a kill leaves nothing), else under a part name.
void PendingFile::Create(const std::string &shown) {
    int e = dir_->CreateUnnamed(&file_);
    for (int tries = 0; e != 0 && tries < kPartNameTries; ++tries) {
        e = dir_->CreateNamed(PartName(name_), &file_);
        if (e != EEXIST) break;
    }
    if (e != 0) {
        file_ = sys::NewFile{};
        throw Failure(XMBOX_OUTPUT, shown, "cannot be written: " + ErrnoText(e));
    }
    target_.fd = file_.fd;
    target_.mayWait = false;
    output_ = std::make_unique<OutputFile>(WriteTarget{&WriteToDescriptor, &target_}, shown);
}

void PendingFile::Close() {
    if (file_.fd < 0) return;
    int e = sys::CloseFile(file_.fd);
    file_.fd = -1;
    if (e != 0) output_->Fail(e);
}

void PendingFile::Discard() {
    if (inPlace_) {
        Close();
        return;
    }
    if (file_.fd >= 0) {
        int fd = file_.fd;
        file_.fd = -1;
        sys::CloseFile(fd);
    }
    if (!file_.temporary.empty()) dir_->Remove(file_.temporary);
    file_.temporary.clear();
}

void PendingFile::Fail(const std::string &reason) {
    Discard();
    throw Failure(XMBOX_OUTPUT, path(), reason);
}

void PendingFile::Finish(bool sync) {
    output_->Flush();
    if (inPlace_) {
        Close();
        output_->ThrowIfFailed();
        return;
    }
    if (output_->error() != 0) {
        Discard();
        output_->ThrowIfFailed();
    }
    if (sync) sys::StartSync(file_.fd);
}

void PendingFile::SyncData() {
    if (inPlace_) return;
    if (int e = sys::SyncData(file_.fd)) Fail("write failed: " + ErrnoText(e));
}

void PendingFile::Name() {
    if (inPlace_) return;
    if (use_ == NameUse::kReplace) {
        // What the replaced file had, the new one takes: its look just
        // before it goes. A link gives way to a file of the umask's.
        sys::Entry old;
        if (dir_->Look(name_, &old) == 0 && old.kind == sys::Entry::kFile) {
            if (int e = sys::TakeOver(file_.fd, old))
                Fail("cannot be written: " + ErrnoText(e));
        }
    }
    if (file_.temporary.empty()) {
        NameUnnamed();
    } else {
        Rename();
    }
}

void PendingFile::NameUnnamed() {
    if (use_ == NameUse::kNew) {
        int e = dir_->Link(file_, name_);
        if (e == EEXIST) {
            Discard();
            ExistsFailure(path());
        }
        if (e != 0) Fail("cannot be written: " + ErrnoText(e));
        Close();
        if (output_->error() != 0) {
            // A close that failed after all: the name goes again.
            dir_->Remove(name_);
            output_->ThrowIfFailed();
        }
        return;
    }
    // A name cannot be taken over by a link: the file gets a part name,
    // which then replaces the final one at once.
    int e = EEXIST;
    for (int tries = 0; e == EEXIST && tries < kPartNameTries; ++tries) {
        std::string part = PartName(name_);
        e = dir_->Link(file_, part);
        if (e == 0) file_.temporary = part;
    }
    if (e != 0) Fail("cannot be written: " + ErrnoText(e));
    Rename();
}

void PendingFile::Rename() {
    // POSIX renames the file while it is open, and held against a
    // removal of stale parts; Windows only once it is closed.
    if (!sys::kRenamesOpenFiles) {
        Close();
        if (output_->error() != 0) {
            Discard();
            output_->ThrowIfFailed();
        }
    }
    int e = dir_->Rename(file_.temporary, name_, use_ == NameUse::kReplace);
    if (e == EEXIST) {
        Discard();
        ExistsFailure(path());
    }
    if (e != 0) Fail("cannot be written: " + ErrnoText(e));
    file_.temporary.clear();
    Close();
    if (output_->error() != 0) {
        // A close that failed after all: a new name goes again.
        if (use_ == NameUse::kNew) dir_->Remove(name_);
        output_->ThrowIfFailed();
    }
}

void PendingFile::Commit(bool sync) {
    Finish(sync);
    if (inPlace_) return;
    if (sync) SyncData();
    Name();
    if (sync) {
        if (int e = dir_->Sync())
            throw Failure(XMBOX_OUTPUT, path(), "cannot be written: " + ErrnoText(e));
    }
}

}  // namespace xmbox::internal
