#include "reader/output/output_path.h"

#include "reader/errors.h"
#include "reader/system/system.h"
#include "xmbox/reader.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace xmbox::internal {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Exists(const std::string &given) {
    throw Failure(XMBOX_OUTPUT, given, "already exists (--force replaces it)");
}

// The path with its links followed, as far as they lead.
fs::path Follow(const std::string &given) {
    fs::path p(given);
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(p, ec);
        if (ec || !fs::is_symlink(st)) return p;
        if (hops == 40) {
            throw Failure(XMBOX_OUTPUT, given, "cannot be written: " + ErrnoText(ELOOP));
        }
        fs::path to = fs::read_symlink(p, ec);
        if (ec) throw Failure(XMBOX_OUTPUT, given, "cannot be written: " + ec.message());
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
}

}  // namespace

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
    if (st.type() == fs::file_type::none)
        throw Failure(XMBOX_OUTPUT, path, "cannot be written: " + ec.message());
    if (st.type() == fs::file_type::not_found) {
        if (link && !replace) Exists(path);
        plan.kind = OutputPlan::kNewFile;
        return plan;
    }
    if (fs::is_directory(st)) throw Failure(XMBOX_OUTPUT, path, "is a directory");
    if (fs::is_regular_file(st)) {
        if (!replace) Exists(path);
        plan.kind = OutputPlan::kNewFile;
        plan.replace = true;
        return plan;
    }
    plan.kind = OutputPlan::kInPlace;
    return plan;
}

std::string PartName(const std::string &finalName, int attempt) {
    std::string name = kPartPrefix + std::to_string(sys::ProcessId()) + "." + finalName;
    if (attempt > 0) name += "." + std::to_string(attempt);
    return name;
}

void RemoveStaleParts(const std::string &directory) {
    std::error_code ec;
    fs::directory_iterator it(directory.empty() ? "." : directory, ec);
    if (ec) return;
    const std::string prefix = kPartPrefix;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char *end = nullptr;
        unsigned long long pid = std::strtoull(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || *end != '.') continue;
        if (sys::ProcessAlive(pid)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace xmbox::internal
