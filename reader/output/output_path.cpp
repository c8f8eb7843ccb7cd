/*
 * Decides how an output is to be written, and makes and recognises the temporary names used
 * meanwhile. PlanOutput sorts a given path into standard output, writing in place or a new file,
 * after following links; UseOfName judges a name in a directory as it stands. PendingFile acts on
 * both results and raises the same ExistsFailure when a name turns up after the decision. PartName
 * and IsPartName must agree on their layout, since RemoveStaleParts picks what to remove by that
 * match.
 */
#include "reader/output/output_path.h"

#include "reader/errors.h"
#include "reader/system/system.h"
#include "xmbox/reader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace xmbox::internal {

namespace fs = std::filesystem;

namespace {

// The path with its links followed, as far as they lead.
fs::path Follow(const std::string &given) {
    fs::path p(given);
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(p, ec);
        // A missing end of the chain is returned too, which lets PlanOutput create the file that a
        // dangling link names.
        if (ec || !fs::is_symlink(st)) return p;
        // Forty links are followed; a forty-first is refused, which also ends a cycle.
        if (hops == 40) {
            throw Failure(XMBOX_OUTPUT, given, "cannot be written: " + ErrnoText(ELOOP));
        }
        fs::path to = fs::read_symlink(p, ec);
        if (ec) throw Failure(XMBOX_OUTPUT, given, "cannot be written: " + ec.message());
        // A relative link counts from the directory that holds it: a/b linking to c gives a/c.
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
}

// What lies before the last separator ("" for none), and after it.
void SplitPath(const std::string &path, std::string *directory, std::string *name) {
#ifdef _WIN32
    size_t at = path.find_last_of("/\\");
#else
    size_t at = path.rfind('/');
#endif
    // "a/b" splits into "a" and "b"; "/b" keeps "/" as its directory, as "" would mean that no
    // separator was found.
    if (at == std::string::npos) {
        directory->clear();
        *name = path;
        return;
    }
    *directory = at == 0 ? path.substr(0, 1) : path.substr(0, at);
    *name = path.substr(at + 1);
}

}  // namespace

void ExistsFailure(const std::string &shown) {
    throw Failure(XMBOX_OUTPUT, shown, "already exists (--force replaces it)");
}

OutputPlan PlanOutput(const std::string &path, bool replace) {
    if (path.empty()) throw Failure(XMBOX_USAGE, "", "the output path is empty");
    OutputPlan plan;
    plan.given = path;
    if (path == "-") {
        plan.kind = OutputPlan::kStandardOutput;
        return plan;
    }
    std::error_code ec;
    bool link = fs::is_symlink(fs::symlink_status(path, ec));
    fs::path target = link ? Follow(path) : fs::path(path);
    plan.target = target.string();
    fs::file_status st = fs::symlink_status(target, ec);
    // Absence has a type of its own, not_found, so none means the look itself failed.
    if (st.type() == fs::file_type::none)
        throw Failure(XMBOX_OUTPUT, path, "cannot be written: " + ec.message());
    if (fs::is_directory(st)) throw Failure(XMBOX_OUTPUT, path, "is a directory");
    bool missing = st.type() == fs::file_type::not_found;
    if (!missing && !fs::is_regular_file(st)) {
        plan.kind = OutputPlan::kInPlace;
        return plan;
    }
    // A link is refused here even when its target is missing.
    if (!replace && (link || !missing)) ExistsFailure(path);
    plan.kind = OutputPlan::kNewFile;
    // Set from what is there, not from the caller's permission: PendingFile then treats a missing
    // target as kNew, and refuses a file that appears before the naming.
    plan.replace = !missing;
    SplitPath(plan.target, &plan.directory, &plan.name);
    if (plan.name.empty() || plan.name == "." || plan.name == "..")
        throw Failure(XMBOX_OUTPUT, path, "is a directory");
    return plan;
}

// --------------------------------------------------------------- names

namespace {

[[noreturn]] void NotAFileFailure(const std::string &shown, const sys::Entry &entry) {
    if (entry.kind == sys::Entry::kDirectory)
        throw Failure(XMBOX_OUTPUT, shown, "is a directory");
    throw Failure(XMBOX_OUTPUT, shown,
                  "is not a regular file (a name made in a directory is only ever replaced "
                  "when it is a file or a link)");
}

[[noreturn]] void LookFailure(const std::string &shown, int error) {
    throw Failure(XMBOX_OUTPUT, shown, "cannot be written: " + ErrnoText(error));
}

}  // namespace

NameUse UseOfName(const sys::Directory &dir, const std::string &name, bool replace, bool skip,
                  const std::function<uint64_t()> &size) {
    sys::Entry entry;
    if (int e = dir.Look(name, &entry)) LookFailure(dir.PathOf(name), e);
    switch (entry.kind) {
    case sys::Entry::kMissing: return NameUse::kNew;
    case sys::Entry::kFile:
        // skip outranks replace: with size() at 10, a file of 10 bytes stays even under replace,
        // and one of 7 is replaced even without it.
        if (skip) return entry.size == size() ? NameUse::kKeep : NameUse::kReplace;
        if (!replace) ExistsFailure(dir.PathOf(name));
        return NameUse::kReplace;
    case sys::Entry::kLink:
        if (!replace) ExistsFailure(dir.PathOf(name));
        return NameUse::kReplace;
    default: NotAFileFailure(dir.PathOf(name), entry);
    }
}

// ---------------------------------------------------------- part files

namespace {

constexpr size_t kHexDigits = 16;
// Keeps a part name to 146 bytes at most: 12 of prefix, two runs of 16 digits, two dots and these
// 100.
constexpr size_t kMostNameBytes = 100;

std::string Hex(uint64_t value) {
    char text[kHexDigits + 1];
    // Zero-padded to a fixed width, in lower case, as IsPartName and IsHex expect.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// FNV-1a of the host's name: the same on every run of this host, another
// on another host (sharing the directory over a network).
const std::string &HostMark() {
    static const std::string mark = [] {
        uint64_t h = 0xCBF29CE484222325ull;
        for (unsigned char c : sys::HostName()) h = (h ^ c) * 0x100000001B3ull;
        return Hex(h);
    }();
    return mark;
}

bool IsHex(const std::string &s, size_t at) {
    if (s.size() < at + kHexDigits) return false;
    for (size_t i = at; i < at + kHexDigits; ++i) {
        char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The first bytes of a name, never cut inside a UTF-8 sequence.
std::string Head(const std::string &name) {
    if (name.size() <= kMostNameBytes) return name;
    // name[n] is the first byte left out. If a three-byte character fills bytes 99 to 101,
    // name[100] is a continuation byte, so n drops to 99 and the whole character goes.
    size_t n = kMostNameBytes;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

}  // namespace

std::string PartName(const std::string &finalName) {
    return kPartPrefix + HostMark() + "." + Hex(sys::RandomNumber()) + "." + Head(finalName);
}

bool IsPartName(const std::string &name) {
    const std::string prefix = kPartPrefix;
    // With the 12-byte prefix, host is 12, token 29 and rest 46, the dots standing at 28 and 45.
    size_t host = prefix.size(), token = host + kHexDigits + 1;
    size_t rest = token + kHexDigits + 1;
    // The length test comes first, keeping the later indexing in range, and demands at least one
    // byte of final name.
    return name.size() > rest && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(host, kHexDigits, HostMark()) == 0 && name[token - 1] == '.' &&
           IsHex(name, token) && name[rest - 1] == '.';
}

void RemoveStaleParts(const sys::Directory &dir) {
    std::vector<std::string> names;
    if (dir.List(&names) != 0) return;
    for (const std::string &name : names)
        if (IsPartName(name)) dir.RemoveUnheld(name);
}

}  // namespace xmbox::internal
