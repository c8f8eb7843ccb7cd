// What the reader's tests share: the fixture mailboxes, their rows as the
// readers give them, and files to write into.
#ifndef XMBOX_TESTS_READER_READER_SUPPORT_H
#define XMBOX_TESTS_READER_READER_SUPPORT_H

#include "support/work_directories.h"
#include "xmbox/reader.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace xmbox_reader_test {

namespace fs = std::filesystem;

inline std::string ModulePath() { return XMBOX_MODULE_FILE; }

inline xmbox::ReaderOptions Options() {
    xmbox::ReaderOptions o;
    o.modulePath = ModulePath();
    return o;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every fixture mailbox of the project, by path.
inline std::vector<std::string> FixtureMailboxes() {
    std::vector<std::string> paths;
    for (const char *dir : {"tests/data", "tests/cli/data", "examples"}) {
        for (const auto &e :
             fs::directory_iterator(std::string(XMBOX_SOURCE_DIR) + "/" + dir)) {
            if (e.path().extension() == ".mbox") paths.push_back(e.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

inline std::string SamplePath() {
    return std::string(XMBOX_SOURCE_DIR) + "/examples/sample.mbox";
}

// A row as the list formats show it.
using Row = std::tuple<uint64_t, uint64_t, uint64_t, std::string, std::string, std::string>;

inline Row RowOf(const xmbox::Message &m) {
    return {m.number, m.start, m.end, m.subject, m.from, m.date};
}

inline std::vector<Row> Rows(xmbox::Reader &reader) {
    std::vector<Row> rows;
    for (const xmbox::Message &m : reader) rows.push_back(RowOf(m));
    return rows;
}

// A fresh empty directory for one test, in the build's own work folder
// (each test runs in a process of its own, side by side with the others).
inline std::string FreshDirectory(const std::string &name) {
    fs::path dir = fs::path(XMBOX_TEST_WORK_DIR) / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    xmbox_test_support::WorkDirectories::RemoveAtExit(dir);
    return dir.string();
}

// Every file under dir, as paths relative to it, sorted.
inline std::vector<std::string> Inventory(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace xmbox_reader_test

#endif  // XMBOX_TESTS_READER_READER_SUPPORT_H
