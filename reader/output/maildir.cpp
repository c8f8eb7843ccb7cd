#include "reader/output/maildir.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace xmbox::internal {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string &directory, const char *name) {
    return (fs::path(directory) / name).string();
}

void MakeFolder(const std::string &path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw Failure(XMBOX_OUTPUT, path, "cannot be created: " + ec.message());
    if (!fs::is_directory(path, ec)) throw Failure(XMBOX_OUTPUT, path, "is not a directory");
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

Maildir::Maildir(const std::string &directory)
    : tmp_(Join(directory, "tmp")), new_(Join(directory, "new")) {
    MakeFolder(directory);
    MakeFolder(tmp_);
    MakeFolder(new_);
    MakeFolder(Join(directory, "cur"));
}

Maildir::Delivery Maildir::Begin() {
    Delivery d;
    d.name = UniqueMaildirName();
    d.file = std::make_unique<PendingFile>(Join(tmp_, d.name.c_str()), false);
    return d;
}

std::string Maildir::Deliver(Delivery &d) {
    std::string from = d.file->path();
    d.file->Commit();
    std::string to = Join(new_, d.name.c_str());
    int e = sys::RenameFile(from, to, false);
    if (e != 0) {
        std::remove(from.c_str());
        throw Failure(XMBOX_OUTPUT, to, "cannot be written: " + ErrnoText(e));
    }
    return to;
}

}  // namespace xmbox::internal
