#include "reader/output/maildir.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace xmbox::internal {

namespace fs = std::filesystem;

namespace {

void OpenFolder(const sys::Directory &top, const char *name, sys::Directory *folder) {
    int e = top.OpenChild(name, folder);
    if (e == ELOOP) {
        throw Failure(XMBOX_OUTPUT, top.PathOf(name),
                      "is a symbolic link: a Maildir's folders are never followed");
    }
    if (e == ENOTDIR) throw Failure(XMBOX_OUTPUT, top.PathOf(name), "is not a directory");
    if (e != 0)
        throw Failure(XMBOX_OUTPUT, top.PathOf(name), "cannot be created: " + ErrnoText(e));
}

}  // namespace

std::string UniqueMaildirName() {
    static std::atomic<uint64_t> deliveries{0};
    sys::UniqueNameParts parts = sys::UniqueName();
    std::string host;
    for (char c : parts.host) {
        if (c == '/') {
            host += "\\057";
        } else if (c == ':') {
            host += "\\072";
        } else {
            host += c;
        }
    }
    char name[96];
    std::snprintf(name, sizeof name, "%llu.M%uP%lluQ%llu.",
                  static_cast<unsigned long long>(parts.seconds), parts.microseconds,
                  static_cast<unsigned long long>(parts.process),
                  static_cast<unsigned long long>(++deliveries));
    return name + host;
}

Maildir::Maildir(const std::string &directory) {
    // The directory itself is the caller's, links and all.
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw Failure(XMBOX_OUTPUT, directory, "cannot be created: " + ec.message());
    if (int e = top_.Open(directory)) {
        if (e == ENOTDIR) throw Failure(XMBOX_OUTPUT, directory, "is not a directory");
        throw Failure(XMBOX_OUTPUT, directory, "cannot be written: " + ErrnoText(e));
    }
    OpenFolder(top_, "tmp", &tmp_);
    OpenFolder(top_, "new", &new_);
    OpenFolder(top_, "cur", &cur_);
}

Maildir::Delivery Maildir::Begin() {
    Delivery d;
    d.name = UniqueMaildirName();
    d.file = std::make_unique<PendingFile>(tmp_, d.name, NameUse::kNew);
    return d;
}

void Maildir::Deliver(uint64_t number, Delivery &d, FileBatch &batch) {
    std::string name = d.name;
    batch.Add(number, std::move(d.file), new_, [this, name](PendingFile &file) {
        file.Name();
        if (int e = tmp_.MoveTo(name, new_, name)) {
            tmp_.Remove(name);
            throw Failure(XMBOX_OUTPUT, new_.PathOf(name),
                          "cannot be written: " + ErrnoText(e));
        }
        return new_.PathOf(name);
    });
}

}  // namespace xmbox::internal
