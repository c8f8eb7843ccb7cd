// Checks what `xmbox split` wrote against the mailbox itself: message n,
// DIR/NNNNNN.eml, must be the bytes of row n's range with one '>' taken
// off every line that is one or more '>' and then exactly "From " (lines
// end at LF, CR LF or a lone CR). For builds
// where the command's end-to-end tests cannot run (Windows, under the
// emulator); the rows come from `xmbox list --format json`.
//
//   extraction_check ROWS MAILBOX DIR
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the line that starts at i ends: after LF, CR LF or a lone CR, or
// at the end of the bytes (a last line without a line end is kept too).
size_t LineEnd(const std::string &bytes, size_t i) {
    size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string::npos) return bytes.size();
    if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
    return end + 1;
}

// Exactly "From ", capital F: the only quoting extraction undoes.
bool IsFromSpace(const std::string &bytes, size_t at) {
    return bytes.compare(at, 5, "From ") == 0;
}

std::string Unquote(const std::string &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        size_t end = LineEnd(bytes, i);
        size_t marks = i;
        while (marks < end && bytes[marks] == '>') ++marks;
        size_t from = marks > i && IsFromSpace(bytes, marks) ? i + 1 : i;
        out.append(bytes, from, end - from);
        i = end;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: extraction_check ROWS MAILBOX DIR\n");
        return 2;
    }
    const std::string mailbox = ReadFile(argv[2]);
    const fs::path dir = argv[3];
    std::istringstream rows(ReadFile(argv[1]));
    size_t count = 0;
    int failures = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.find_first_not_of(" \r") == std::string::npos) continue;
        nlohmann::json row = nlohmann::json::parse(line);
        size_t n = row["n"], start = row["start"], end = row["end"];
        ++count;
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.eml", n);
        std::string want = Unquote(mailbox.substr(start, end - start));
        std::string got = ReadFile(dir / name);
        if (got != want) {
            size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
            std::fprintf(stderr, "%s: %zu bytes, %zu expected; first difference at byte %zu\n",
                         name, got.size(), want.size(), at);
            ++failures;
        }
    }
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    if (files != count) {
        std::fprintf(stderr, "%zu files for %zu rows\n", files, count);
        ++failures;
    }
    std::printf("%zu messages checked\n", count);
    return failures == 0 ? 0 : 1;
}
