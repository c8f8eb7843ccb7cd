#include "reader/headers/header_block.h"

#include "reader/errors.h"

#include <algorithm>
#include <cstring>

namespace xmbox::internal {

namespace {

// The first read of a block: most header blocks are one or two KiB, and
// every byte read is copied from the page cache.
constexpr size_t kFirstRead = 2 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A header name's bytes: printable ASCII but the colon (RFC 5322 ftext).
bool IsNameByte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 126 && b != ':';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[noreturn]] void ReadFailed(const Source &source, int error) {
    throw Failure(XMBOX_INPUT, source.name(), "read failed: " + ErrnoText(error));
}

}  // namespace

// ------------------------------------------------------- read ahead

namespace {

constexpr size_t kLeastStep = 4 * 1024, kMostStep = 256 * 1024;

}  // namespace

ReadAhead::ReadAhead(Source &under)
    : Source(under.size(), under.name()), under_(under), step_(16 * 1024) {
    SetStart(under.start());
}

int ReadAhead::Refill(uint64_t offset, size_t size) {
    // How the last block did decides the next one's size.
    if (held_ > 0) {
        if (served_ >= 4) step_ = std::min(kMostStep, step_ * 2);
        if (served_ <= 1) step_ = std::max(kLeastStep, step_ / 2);
    }
    size_t want = std::max(size, step_);
    if (block_.size() < want) block_.resize(want);
    at_ = offset;
    held_ = 0;
    served_ = 0;
    while (held_ < want) {
        size_t got = 0;
        int error = under_.ReadAt(offset + held_, block_.data() + held_, want - held_, &got);
        if (error != 0) {
            held_ = 0;
            return error;
        }
        if (got == 0) break;
        held_ += got;
    }
    return 0;
}

int ReadAhead::ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) {
    *got = 0;
    bool inside = offset >= at_ && offset - at_ < held_ && size <= held_ - (offset - at_);
    // What ends at the source's end is inside too, short as it is.
    bool atEnd = offset >= at_ && offset - at_ <= held_ && at_ + held_ == under_.size();
    if (!inside && !atEnd) {
        int error = Refill(offset, size);
        if (error != 0) return error;
    }
    ++served_;
    size_t from = static_cast<size_t>(offset - at_);
    size_t n = std::min(size, held_ - std::min(from, held_));
    std::memcpy(buffer, block_.data() + from, n);
    *got = n;
    return 0;
}

// ------------------------------------------------------------- blocks

std::string_view TrimmedBlanks(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

void HeaderBlock::Read(Source &source, uint64_t start, uint64_t end) {
    fields_.clear();
    cut_ = false;
    uint64_t length = end > start ? end - start : 0;
    size_t most = static_cast<size_t>(std::min<uint64_t>(length, kMostHeaderBytes));
    size_t used = 0;
    size_t want = std::min(most, kFirstRead);
    for (;;) {
        if (bytes_.size() < want) bytes_.resize(want);
        while (used < want) {
            size_t got = 0;
            int error = source.ReadAt(start + used, bytes_.data() + used, want - used, &got);
            if (error != 0) ReadFailed(source, error);
            if (got == 0) break;  // the mailbox shrank: what there is
            used += got;
        }
        bool complete = used < want || used == length;
        size_t blockEnd = 0;
        if (Scan(used, complete, &blockEnd) || complete) {
            Index(blockEnd);
            return;
        }
        if (want == most) {
            // No empty line in the most a block may take.
            cut_ = true;
            Index(blockEnd);
            return;
        }
        want = std::min(most, want * 4);
    }
}

void HeaderBlock::Parse(std::string_view bytes, bool complete) {
    fields_.clear();
    cut_ = false;
    size_t used = std::min(bytes.size(), kMostHeaderBytes);
    bytes_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
    size_t blockEnd = 0;
    bool ended = Scan(used, complete && used == bytes.size(), &blockEnd);
    cut_ = !ended && bytes.size() > kMostHeaderBytes;
    Index(blockEnd);
}

// The end of the line that starts at `at` in b[0, used): the first LF
// or CR, or used.
static size_t LineEnd(const char *b, size_t at, size_t used) {
    const void *lf = std::memchr(b + at, '\n', used - at);
    size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - b) : used;
    // A lone CR ends a line too; it is rare, and looked for only before
    // the LF.
    const void *cr = std::memchr(b + at, '\r', end - at);
    return cr != nullptr ? static_cast<size_t>(static_cast<const char *>(cr) - b) : end;
}

// Finds the block's end in bytes_[0, used), noting its lines: the start
// of its empty line, or the end of its last whole line (of the last
// bytes, when complete).
bool HeaderBlock::Scan(size_t used, bool complete, size_t *blockEnd) {
    lines_.clear();
    const char *b = bytes_.data();
    size_t at = 0;
    while (at < used) {
        if (IsLineEnd(b[at])) {
            *blockEnd = at;
            return true;
        }
        size_t end = LineEnd(b, at, used);
        if (end == used) {
            // A line without its end: the message's last, or cut off.
            if (complete) lines_.push_back({at, used, used});
            *blockEnd = complete ? used : at;
            return false;
        }
        size_t next = end + 1;
        // CR LF is one line end; a CR at the end of what was read may yet
        // be followed by LF.
        if (b[end] == '\r') {
            if (next == used && !complete) {
                *blockEnd = at;
                return false;
            }
            if (next < used && b[next] == '\n') ++next;
        }
        lines_.push_back({at, end, next});
        at = next;
    }
    *blockEnd = at;
    return false;
}

// Splits the lines noted into fields.
void HeaderBlock::Index(size_t) {
    fields_.clear();
    const char *b = bytes_.data();
    bool open = false;  // a field the next continuation line goes on
    for (const Line &line : lines_) {
        size_t at = line.start, lineEnd = line.end;
        if (IsBlank(b[at])) {
            if (open) fields_.back().valueEnd = static_cast<uint32_t>(lineEnd);
            continue;
        }
        size_t colon = at;
        while (colon < lineEnd && IsNameByte(b[colon])) ++colon;
        size_t nameEnd = colon;
        // Obsolete syntax: blanks between the name and its colon.
        while (colon < lineEnd && IsBlank(b[colon])) ++colon;
        open = colon < lineEnd && b[colon] == ':' && nameEnd > at;
        if (open) {
            fields_.push_back(
                Span{static_cast<uint32_t>(at), static_cast<uint32_t>(nameEnd - at),
                     static_cast<uint32_t>(colon + 1), static_cast<uint32_t>(lineEnd)});
        }
    }
}

std::string_view HeaderBlock::name(size_t i) const {
    return std::string_view(bytes_.data() + fields_[i].name, fields_[i].nameLength);
}

void HeaderBlock::Value(size_t i, std::string *out) const {
    out->clear();
    const Span &s = fields_[i];
    for (uint32_t k = s.value; k < s.valueEnd; ++k) {
        char c = bytes_[k];
        if (!IsLineEnd(c)) out->push_back(c);
    }
}

size_t HeaderBlock::Last(std::string_view wanted) const {
    for (size_t i = fields_.size(); i-- > 0;) {
        const Span &s = fields_[i];
        if (s.nameLength != wanted.size()) continue;
        const char *n = bytes_.data() + s.name;
        bool same = true;
        for (size_t k = 0; k < wanted.size() && same; ++k) same = Lower(n[k]) == wanted[k];
        if (same) return i;
    }
    return fields_.size();
}

void ReadSeparatorLine(Source &source, uint64_t lowest, uint64_t start, std::string *line) {
    line->clear();
    if (start <= lowest) return;
    uint64_t from = start - std::min<uint64_t>(start - lowest, kMostSeparatorBytes);
    line->resize(static_cast<size_t>(start - from));
    size_t used = 0;
    while (used < line->size()) {
        size_t got = 0;
        int error = source.ReadAt(from + used, line->data() + used, line->size() - used, &got);
        if (error != 0) ReadFailed(source, error);
        if (got == 0) break;
        used += got;
    }
    line->resize(used);
    // Its own line end off, then back to the line end before it.
    size_t end = line->size();
    if (end > 0 && (*line)[end - 1] == '\n') --end;
    if (end > 0 && (*line)[end - 1] == '\r') --end;
    size_t begin = end;
    while (begin > 0 && !IsLineEnd((*line)[begin - 1])) --begin;
    line->assign(line->data() + begin, end - begin);
}

namespace {

// Whether line begins with "From " in any letter case, as the module
// takes a separator line.
bool IsSeparator(std::string_view line) {
    if (line.size() < 5) return false;
    return Lower(line[0]) == 'f' && Lower(line[1]) == 'r' && Lower(line[2]) == 'o' &&
           Lower(line[3]) == 'm' && line[4] == ' ';
}

size_t WordEnd(std::string_view s, size_t at) {
    while (at < s.size() && !IsBlank(s[at])) ++at;
    return at;
}

}  // namespace

std::string_view SeparatorSender(std::string_view line) {
    if (!IsSeparator(line)) return {};
    return line.substr(5, WordEnd(line, 5) - 5);
}

std::string_view SeparatorDate(std::string_view line) {
    if (!IsSeparator(line)) return {};
    size_t at = WordEnd(line, 5);
    std::string_view rest = TrimmedBlanks(line.substr(at));
    // "name at host": the sender's second half.
    if (rest.size() > 3 && rest.substr(0, 3) == "at ") {
        rest = TrimmedBlanks(rest.substr(WordEnd(rest, 3)));
    }
    return rest;
}

}  // namespace xmbox::internal
