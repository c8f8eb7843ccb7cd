/*
 * Delivers messages into a Maildir: each is written in tmp/, then moved into new/ or cur/ under a
 * name that splitting the same mailbox again on the same host gives again. The constructor lists
 * the names already there once; Wanted and Move work from that list, which later deliveries do not
 * change. Begin opens the file in tmp/ and Deliver only queues it: the move runs when the batch
 * calls the function stored with the file. The Maildir must therefore stay alive and in place
 * until the batch has named its files.
 */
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

// The host's name as a Maildir name holds it: '/' and ':' escaped.
const std::string &MaildirHost() {
    static const std::string host = [] {
        std::string escaped;
        for (char c : sys::HostName()) {
            if (c == '/') {
                // The escapes are octal codes, so host "a:b" becomes "a\072b". A bare '/' would
                // split the path, and a bare ':' would be cut off by Note as the start of the
                // flags where that is the separator.
                escaped += "\\057";
            } else if (c == ':') {
                escaped += "\\072";
            } else {
                escaped += c;
            }
        }
        return escaped;
    }();
    return host;
}
}  // namespace

std::string UniqueMaildirName() {
    static std::atomic<uint64_t> deliveries{0};
    sys::UniqueNameParts parts = sys::UniqueName();
    // The longest values take 20 + 2 + 10 + 1 + 20 + 1 + 20 + 1 = 75 characters, so nothing is cut
    // off. The counter is atomic and goes up on each call, which keeps names apart even within one
    // microsecond of one process.
    char name[96];
    std::snprintf(name, sizeof name, "%llu.M%uP%lluQ%llu.",
                  static_cast<unsigned long long>(parts.seconds), parts.microseconds,
                  static_cast<unsigned long long>(parts.process),
                  static_cast<unsigned long long>(++deliveries));
    return name + MaildirHost();
}

MaildirPlace MaildirPlaceOf(const std::string *status, const std::string *xStatus) {
    auto has = [](const std::string *value, char c) {
        return value != nullptr && value->find(c) != std::string::npos;
    };
    MaildirPlace place;
    // In ASCII order: F, R, S, T.
    if (has(xStatus, 'F')) place.flags += 'F';
    if (has(xStatus, 'A')) place.flags += 'R';
    if (has(status, 'R')) place.flags += 'S';
    if (has(xStatus, 'D')) place.flags += 'T';
    // Status "RO" with X-Status "AF" gives flags "FRS" in cur/. Status "O" alone gives no flag but
    // still cur/, and Move then ends the name with a bare "2," after the separator.
    place.cur = !place.flags.empty() || has(status, 'O');
    return place;
}

uint64_t MailboxMark(Source &source) {
    constexpr size_t kEnd = 64 * 1024;
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](const void *data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            h = (h ^ static_cast<const unsigned char *>(data)[i]) * 0x100000001B3ull;
    };
    uint64_t size = source.size();
    unsigned char sizeBytes[8];
    // Lowest byte first by shifting, so the mark does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(size >> (8 * i));
    mix(sizeBytes, sizeof sizeBytes);
    std::vector<char> block(kEnd);
    auto mixAt = [&](uint64_t offset) {
        size_t got = 0;
        if (int e = source.ReadAt(offset, block.data(), block.size(), &got))
            throw Failure(XMBOX_INPUT, source.name(), "read failed: " + ErrnoText(e));
        mix(block.data(), got);
    };
    mixAt(0);
    // The two blocks may overlap: at 100 KiB the second starts at 36 KiB and 28 KiB are hashed
    // twice, which does no harm. Changing what is hashed, or its order, would rename every message
    // and make earlier deliveries unrecognisable.
    if (size > kEnd) mixAt(size - kEnd);
    return h;
}

std::string MessageMaildirName(uint64_t mark, uint64_t number) {
    char name[64];
    std::snprintf(name, sizeof name, "X%016llx.N%06llu.", static_cast<unsigned long long>(mark),
                  static_cast<unsigned long long>(number));
    return name + MaildirHost();
}

Maildir::Maildir(const std::string &directory, Existing existing) : existing_(existing) {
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
    Note(new_, false);
    Note(cur_, true);
}

void Maildir::Note(const sys::Directory &folder, bool cur) {
    std::vector<std::string> names;
    if (int e = folder.List(&names))
        throw Failure(XMBOX_OUTPUT, folder.path(), "cannot be read: " + ErrnoText(e));
    for (std::string &name : names) {
        // The unique part: up to the flags, which a reader may have set
        // (in new/ too, where some readers leave them).
        size_t info = name.find(kMaildirInfoSeparator);
        // Without a separator, find gives npos and substr keeps the whole name. The unique part
        // has to be copied out before name is moved from below.
        std::string unique = name.substr(0, info);
        there_[unique].emplace_back(cur, std::move(name));
    }
}

bool Maildir::Wanted(const std::string &name, const std::function<uint64_t()> &size) const {
    auto it = there_.find(name);
    if (it == there_.end()) return true;
    const auto &[cur, whole] = it->second.front();
    const sys::Directory &folder = cur ? cur_ : new_;
    if (existing_ == Existing::kReplace) return true;
    if (existing_ == Existing::kRefuse) {
        throw Failure(XMBOX_OUTPUT, folder.PathOf(whole),
                      "already exists (--skip-existing keeps it, --force replaces it)");
    }
    // Kept whole: one copy of the message's size. Anything else is
    // delivered again, in place of what is there.
    sys::Entry entry;
    // Several copies under one unique part, or one that can no longer be looked up, mean a new
    // delivery, whose Move clears the listed copies away. size() is called only after these tests
    // and only for a regular file, so its cost is spared otherwise.
    if (it->second.size() != 1 || folder.Look(whole, &entry) != 0) return true;
    return !(entry.kind == sys::Entry::kFile && entry.size == size());
}

Maildir::Delivery Maildir::Begin(const std::string &name) {
    Delivery d;
    d.name = name;
    d.temporary = UniqueMaildirName();
    d.file = std::make_unique<PendingFile>(tmp_, d.temporary, NameUse::kNew);
    return d;
}

// Moves the named file from tmp/ where place says, the message's copies
// there before giving way (the one under the same name first, which a
// move does not replace; the others once the new one is there). Answers
// its path, or "" where it replaced a copy.
std::string Maildir::Move(const std::string &unique, const std::string &temporary,
                          const MaildirPlace &place) {
    const sys::Directory &to = place.cur ? cur_ : new_;
    std::string name = unique;
    if (place.cur) name += std::string(1, kMaildirInfoSeparator) + "2," + place.flags;
    std::vector<std::pair<bool, std::string>> before;
    if (auto it = there_.find(unique); it != there_.end()) before = it->second;
    // A copy goes first only if folder and full name both match. One with other flags, say "2,S"
    // when the new name ends in "2,", stays until the move has succeeded, so a failed move does
    // not lose it.
    for (const auto &[cur, whole] : before)
        if (cur == place.cur && whole == name) to.Remove(whole);
    if (int e = tmp_.MoveTo(temporary, to, name)) {
        tmp_.Remove(temporary);
        throw Failure(XMBOX_OUTPUT, to.PathOf(name), "cannot be written: " + ErrnoText(e));
    }
    for (const auto &[cur, whole] : before) {
        if (cur == place.cur && whole == name) continue;
        const sys::Directory &folder = cur ? cur_ : new_;
        // ENOENT is no failure: a reader may have renamed or deleted the copy since the
        // constructor listed it.
        if (int e = folder.Remove(whole); e != 0 && e != ENOENT) {
            throw Failure(XMBOX_OUTPUT, folder.PathOf(whole),
                          "cannot be removed: " + ErrnoText(e));
        }
    }
    return before.empty() ? to.PathOf(name) : std::string();
}

void Maildir::Deliver(uint64_t number, Delivery &d, const MaildirPlace &place,
                      FileBatch &batch) {
    const sys::Directory &to = place.cur ? cur_ : new_;
    // The name, the temporary name and the place are captured by value because the batch may call
    // this long after the Delivery is gone. The file must get its name in tmp/ before Move can
    // rename it from there. The folder passed to Add has to be the one Move picks, as it is the
    // one the batch syncs.
    batch.Add(number, std::move(d.file), to,
              [this, name = d.name, temporary = d.temporary, place](PendingFile &file) {
                  file.Name();
                  return Move(name, temporary, place);
              });
}

}  // namespace xmbox::internal
