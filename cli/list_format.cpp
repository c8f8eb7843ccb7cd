#include "cli/list_format.h"

#include "cli/errors.h"
#include "reader/headers/headers.h"
#include "reader/text/ascii.h"
#include "reader/text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmbox_cli {

namespace {

using xmbox::internal::AsciiLowercase;
using xmbox::internal::kReplacement;
using xmbox::internal::Utf8Checker;
using xmbox::internal::Utf8PieceEnd;

// Decodes the code point at *i and moves *i past it. A bad sequence (a
// maximal subpart, or a byte that starts none) gives U+FFFD and *bad, and
// *i stops where the next sequence may start: nothing after it is taken.
// The length of the well-formed sequence that starts at s[i], and its code
// point, or 0 where none does: the checker's rules taken in one step, for
// the common case; anything else is left to the checker.
inline size_t WellFormedAt(std::string_view s, size_t i, uint32_t *cp) {
    auto at = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    auto continuation = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    size_t left = s.size() - i;
    uint8_t b = at(0);
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !continuation(1)) return 0;
        *cp = static_cast<uint32_t>(b & 0x1F) << 6 | (at(1) & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3) return 0;
        uint8_t low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        if (at(1) < low || at(1) > high || !continuation(2)) return 0;
        *cp = static_cast<uint32_t>(b & 0x0F) << 12 | static_cast<uint32_t>(at(1) & 0x3F) << 6 |
              (at(2) & 0x3F);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4) return 0;
        uint8_t low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        if (at(1) < low || at(1) > high || !continuation(2) || !continuation(3)) return 0;
        *cp = static_cast<uint32_t>(b & 0x07) << 18 |
              static_cast<uint32_t>(at(1) & 0x3F) << 12 |
              static_cast<uint32_t>(at(2) & 0x3F) << 6 | (at(3) & 0x3F);
        return 4;
    }
    return 0;
}

uint32_t NextCodePoint(std::string_view s, size_t *i, bool *bad) {
    size_t at = *i;
    uint32_t cp = 0;
    if (size_t length = WellFormedAt(s, at, &cp)) {
        *i += length;
        *bad = false;
        return cp;
    }
    Utf8Checker check;
    while (*i < s.size()) {
        switch (check.Take(static_cast<uint8_t>(s[*i]))) {
        case Utf8Checker::kTaken: ++*i; continue;
        case Utf8Checker::kRefused:
            if (*i == at) ++*i;
            *bad = true;
            return kReplacement;
        case Utf8Checker::kComplete: {
            ++*i;
            size_t length = *i - at;
            auto b = static_cast<uint8_t>(s[at]);
            uint32_t cp = length == 1 ? b : b & (0x7Fu >> length);
            for (size_t k = at + 1; k < *i; ++k)
                cp = cp << 6 | (static_cast<uint8_t>(s[k]) & 0x3F);
            *bad = false;
            return cp;
        }
        }
    }
    *bad = true;  // cut off by the text's end
    return kReplacement;
}

// Controls, and the bidirectional embeddings, overrides and isolates,
// which can make a row read otherwise than its bytes say.
bool IsControl(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

int CodePointWidth(uint32_t cp) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range kCombining[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
        {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x3099, 0x309A},
        {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
    };
    if (cp < kCombining[0].first) return 1;
    for (const Range &r : kCombining) {
        if (cp >= r.first && cp <= r.last) return 0;
    }
    for (const Range &r : kWide) {
        if (cp >= r.first && cp <= r.last) return 2;
    }
    return 1;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The code point at *i as a list shows it: its bytes, or what stands for
// it, and its columns.
struct Shown {
    std::string_view bytes;
    int width;
};
Shown NextShown(std::string_view s, size_t *i) {
    size_t at = *i;
    bool bad = false;
    uint32_t cp = NextCodePoint(s, i, &bad);
    if (cp == '\t') return {" ", 1};
    if (bad || IsControl(cp)) return {kReplacementUtf8, 1};
    return {s.substr(at, *i - at), CodePointWidth(cp)};
}

bool IsPrintableAscii(char c) { return static_cast<uint8_t>(c) - 0x20u < 0x5Fu; }

// Whether all eight bytes of a word are printable ASCII (0x20 to 0x7E):
// none has its top bit, none is below 0x20, none is 0x7F. Where every
// byte is below 0x80, each subtraction borrows out of a byte only at a
// byte below 0x20 (0x7F for the second, through the XOR), which then
// shows in that byte's top bit; with no such byte nothing borrows, so
// the test is exact.
bool AllPrintableAscii(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    uint64_t below = (word - kOnes * 0x20) & ~word & kTops;
    uint64_t x = word ^ (kOnes * 0x7F);
    uint64_t del = (x - kOnes) & ~x & kTops;
    return ((word & kTops) | below | del) == 0;
}

// Where the printable ASCII that starts at i ends.
size_t PrintableAsciiEnd(std::string_view s, size_t i) {
#if defined(__SSE2__)
    // Sixteen at a time: a byte is printable when, taken as signed, it is
    // above 0x1F and below 0x7F (the bytes from 0x80 up are negative).
    const __m128i kBelow = _mm_set1_epi8(0x20), kDel = _mm_set1_epi8(0x7F);
    auto badBytes = [&](size_t at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + at));
        __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, kBelow), _mm_cmpeq_epi8(v, kDel));
        return static_cast<unsigned>(_mm_movemask_epi8(bad));
    };
    while (s.size() - i >= 16) {
        unsigned mask = badBytes(i);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 16;
    }
    // The rest, fewer than sixteen bytes, as the last sixteen of a text
    // that has them (those before i already known to be printable).
    if (i < s.size() && s.size() >= 16) {
        size_t last = s.size() - 16;
        unsigned mask = badBytes(last) >> (i - last);
        return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : s.size();
    }
#endif
    while (s.size() - i >= 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (!AllPrintableAscii(word)) break;
        i += 8;
    }
    while (i < s.size() && IsPrintableAscii(s[i])) ++i;
    return i;
}

// Where the text that a list shows as it is, from i on, ends: printable
// ASCII (most of any header) and well-formed sequences of code points
// that are no controls.
size_t ShownAsItIsEnd(std::string_view s, size_t i) {
    for (;;) {
        i = PrintableAsciiEnd(s, i);
        if (i == s.size()) return i;
        uint32_t cp = 0;
        size_t length = WellFormedAt(s, i, &cp);
        if (length <= 1 || IsControl(cp)) return i;
        i += length;
    }
}

}  // namespace

void AppendForDisplay(std::string_view s, std::string *out) {
    size_t i = 0;
    while (i < s.size()) {
        size_t plain = ShownAsItIsEnd(s, i);
        out->append(s.data() + i, plain - i);
        i = plain;
        if (i < s.size()) out->append(NextShown(s, &i).bytes);
    }
}

std::string ForDisplay(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendForDisplay(s, &out);
    return out;
}

namespace {

// The text's columns, counted no further than past most.
int WidthUpTo(std::string_view s, int most) {
    int width = 0;
    size_t i = 0;
    while (i < s.size() && width <= most) width += NextShown(s, &i).width;
    return width;
}

}  // namespace

int DisplayWidth(std::string_view s) {
    int width = 0;
    size_t i = 0;
    while (i < s.size()) width += NextShown(s, &i).width;
    return width;
}

void AppendFitted(std::string_view s, int width, bool pad, std::string *out) {
    // Whether it all fits, looking no further than one column past width.
    int used = 0;
    size_t i = 0;
    while (i < s.size() && used <= width) used += NextShown(s, &i).width;
    if (used <= width) {
        AppendForDisplay(s, out);
    } else {
        used = 0;
        if (width > 0) {
            i = 0;
            while (i < s.size()) {
                Shown shown = NextShown(s, &i);
                if (used + shown.width > width - 1) break;
                out->append(shown.bytes);
                used += shown.width;
            }
            out->append("\xE2\x80\xA6");  // …
            ++used;
        }
    }
    if (pad && used < width) out->append(static_cast<size_t>(width - used), ' ');
}

std::string FitToWidth(std::string_view s, int width, bool pad) {
    std::string out;
    AppendFitted(s, width, pad, &out);
    return out;
}

namespace {

// Text is written a piece of at most this many bytes at a time, so that
// no row is held whole however long its fields are.
constexpr size_t kPieceBytes = 64 * 1024;

}  // namespace

// A place rows are written to: a file, through a string that gathers a
// row's pieces so that the file takes them in one write, or a string
// (JsonRecord's, a batch's). What is gathered goes to the file once it
// holds a piece's worth, and at the end of the row (Flush, or the
// destructor).
class Output {
  public:
    Output(std::FILE *file, std::string *gathered) : file_(file), text_(gathered) {}
    explicit Output(std::string *text) : text_(text) {}
    ~Output() { Flush(); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void Put(std::string_view bytes) {
        text_->append(bytes);
        if (file_ != nullptr && text_->size() >= kPieceBytes) Flush();
    }
    void Put(char c) { text_->push_back(c); }
    // The string to append to directly; Put or Flush afterwards.
    std::string *text() { return text_; }
    void Flush() {
        if (file_ == nullptr || text_->empty()) return;
        std::fwrite(text_->data(), 1, text_->size(), file_);
        text_->clear();
    }

  private:
    std::FILE *file_ = nullptr;
    std::string *text_;
};

namespace {

void PutNumber(uint64_t n, Output &out) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, n);
    out.Put(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

// The library escapes U+0000 to U+001F; DEL and the C1 controls are
// control characters too. They can only stand inside strings here.
void PutEscapingControls(std::string_view dumped, Output &out) {
    size_t plain = 0;
    for (size_t i = 0; i < dumped.size(); ++i) {
        auto b = static_cast<uint8_t>(dumped[i]);
        bool c1 = b == 0xC2 && i + 1 < dumped.size() &&
                  static_cast<uint8_t>(dumped[i + 1]) >= 0x80 &&
                  static_cast<uint8_t>(dumped[i + 1]) <= 0x9F;
        if (b != 0x7F && !c1) continue;
        out.Put(dumped.substr(plain, i - plain));
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x",
                      c1 ? static_cast<unsigned>(static_cast<uint8_t>(dumped[i + 1])) : 0x7Fu);
        out.Put(escape);
        i += c1 ? 1 : 0;
        plain = i + 1;
    }
    out.Put(dumped.substr(plain));
}

// A JSON string, escaped by the library a piece at a time: escapes stand
// for one code point each, and no piece ends inside a UTF-8 sequence or
// a bad one, so the pieces give what the whole would.
void PutJsonString(std::string_view text, Output &out) {
    out.Put('"');
    // Printable ASCII but the quote and the backslash is its own JSON, as
    // the library writes it too.
    size_t plain = PrintableAsciiEnd(text, 0);
    if (plain == text.size() && text.find_first_of("\"\\") == std::string_view::npos) {
        out.Put(text);
        out.Put('"');
        return;
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = Utf8PieceEnd(text, std::min(text.size(), at + kPieceBytes));
        nlohmann::json piece = std::string(text.substr(at, end - at));
        std::string dumped =
            piece.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        PutEscapingControls(std::string_view(dumped).substr(1, dumped.size() - 2), out);
        at = end;
    }
    out.Put('"');
}

// A string, or null for a field the message lacks.
void PutJsonText(const std::string &text, bool missing, Output &out) {
    if (missing) {
        out.Put("null");
    } else {
        PutJsonString(text, out);
    }
}

void PutJsonHeader(const xmbox::Header &h, Output &out) {
    if (!h.present) {
        out.Put("null");
        return;
    }
    switch (h.kind) {
    case xmbox::HeaderKind::text:
    case xmbox::HeaderKind::messageId: PutJsonString(h.text, out); return;
    case xmbox::HeaderKind::idList:
        out.Put('[');
        for (size_t i = 0; i < h.items.size(); ++i) {
            if (i > 0) out.Put(',');
            PutJsonString(h.items[i], out);
        }
        out.Put(']');
        return;
    case xmbox::HeaderKind::addresses:
        out.Put('[');
        for (size_t i = 0; i < h.addresses.size(); ++i) {
            if (i > 0) out.Put(',');
            out.Put("{\"name\":");
            PutJsonString(h.addresses[i].name, out);
            out.Put(",\"address\":");
            PutJsonString(h.addresses[i].address, out);
            out.Put('}');
        }
        out.Put(']');
        return;
    }
}

void PutJsonDate(const MessageRow &row, bool offset, Output &out) {
    if (offset) {
        PutJsonText(row.dateOffset ? xmbox::internal::OffsetText(*row.dateOffset) : "",
                    !row.dateOffset, out);
    } else {
        PutJsonText(row.dateUtc ? xmbox::internal::UtcText(*row.dateUtc) : "", !row.dateUtc,
                    out);
    }
}

void PutJsonColumns(const MessageRow &row, const std::vector<Column> &columns, Output &out) {
    bool offsetColumn = false;
    for (const Column &c : columns)
        offsetColumn = offsetColumn || c.kind == Column::kDateOffset;
    bool first = true;
    for (const Column &c : columns) {
        out.Put(first ? "{\"" : ",\"");
        first = false;
        out.Put(JsonName(c.name));
        out.Put("\":");
        switch (c.kind) {
        case Column::kNumber: PutNumber(row.number, out); break;
        case Column::kStart: PutNumber(row.start, out); break;
        case Column::kEnd: PutNumber(row.end, out); break;
        case Column::kDate: PutJsonString(row.date, out); break;
        case Column::kFrom: PutJsonText(row.from, row.fromMissing, out); break;
        case Column::kSubject: PutJsonText(row.subject, row.subjectMissing, out); break;
        case Column::kDateUtc:
            PutJsonDate(row, false, out);
            // The offset goes with the time, unless it has a column.
            if (!offsetColumn) {
                out.Put(",\"date_offset\":");
                PutJsonDate(row, true, out);
            }
            break;
        case Column::kDateOffset: PutJsonDate(row, true, out); break;
        case Column::kHeader: PutJsonHeader(row.headers[c.header], out); break;
        }
    }
    if (row.headerBlockCut) out.Put(",\"header_block_cut\":true");
}

void PutJsonRecord(const MessageRow &row, const std::string *mailbox,
                   const std::vector<Column> *columns, Output &out) {
    if (columns != nullptr) {
        PutJsonColumns(row, *columns, out);
    } else {
        out.Put("{\"n\":");
        PutNumber(row.number, out);
        out.Put(",\"start\":");
        PutNumber(row.start, out);
        out.Put(",\"end\":");
        PutNumber(row.end, out);
        out.Put(",\"subject\":");
        PutJsonText(row.subject, row.subjectMissing, out);
        out.Put(",\"from\":");
        PutJsonText(row.from, row.fromMissing, out);
        out.Put(",\"date\":");
        PutJsonString(row.date, out);
    }
    if (mailbox != nullptr) {
        out.Put(",\"mailbox\":");
        PutJsonString(*mailbox, out);
    }
    out.Put('}');
}

// Text for display, a piece at a time.
void PutForDisplay(std::string_view text, Output &out, std::string *) {
    for (size_t at = 0; at < text.size();) {
        size_t end = Utf8PieceEnd(text, std::min(text.size(), at + kPieceBytes));
        AppendForDisplay(text.substr(at, end - at), out.text());
        out.Put(std::string_view());
        at = end;
    }
}

// A CSV field of text for display. Display keeps every comma and quote
// and leaves no line end, so the text itself tells whether to quote.
void PutCsvForDisplay(std::string_view text, Output &out, std::string *room) {
    if (text.find_first_of(",\"") == std::string_view::npos) {
        PutForDisplay(text, out, room);
        return;
    }
    out.Put('"');
    for (size_t at = 0; at < text.size();) {
        size_t end = Utf8PieceEnd(text, std::min(text.size(), at + kPieceBytes));
        room->clear();
        AppendForDisplay(text.substr(at, end - at), room);
        // Each quote doubled: the text up to and with it, then one more.
        std::string_view shown = *room;
        for (size_t quote; (quote = shown.find('"')) != std::string_view::npos;) {
            out.Put(shown.substr(0, quote + 1));
            out.Put('"');
            shown.remove_prefix(quote + 1);
        }
        out.Put(shown);
        at = end;
    }
    out.Put('"');
}

}  // namespace

std::string JsonRecord(const MessageRow &row, const std::string *mailbox,
                       const std::vector<Column> *columns) {
    std::string line;
    Output out(&line);
    PutJsonRecord(row, mailbox, columns, out);
    return line;
}

namespace {

// A cell of TSV, CSV and text: its text, or nothing for a field the
// message lacks.
struct Cell {
    std::string owned;
    const std::string *text = nullptr;  // null: missing
};

void CellOf(const MessageRow &row, const Column &c, Cell *cell) {
    cell->text = &cell->owned;
    switch (c.kind) {
    case Column::kNumber: cell->owned = std::to_string(row.number); return;
    case Column::kStart: cell->owned = std::to_string(row.start); return;
    case Column::kEnd: cell->owned = std::to_string(row.end); return;
    case Column::kDate: cell->text = &row.date; return;
    case Column::kFrom: cell->text = row.fromMissing ? nullptr : &row.from; return;
    case Column::kSubject: cell->text = row.subjectMissing ? nullptr : &row.subject; return;
    case Column::kDateUtc:
        if (!row.dateUtc) cell->text = nullptr;
        if (row.dateUtc) cell->owned = xmbox::internal::UtcText(*row.dateUtc);
        return;
    case Column::kDateOffset:
        if (!row.dateOffset) cell->text = nullptr;
        if (row.dateOffset) cell->owned = xmbox::internal::OffsetText(*row.dateOffset);
        return;
    case Column::kHeader: {
        const xmbox::Header &h = row.headers[c.header];
        cell->text = h.present ? &h.text : nullptr;
        return;
    }
    }
}

}  // namespace

std::string JsonName(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        if (c == '-') c = '_';
    }
    return out;
}

std::vector<Column> ParseColumns(const std::string &list, std::vector<std::string> *fields) {
    static const struct {
        const char *name;
        Column::Kind kind;
    } kOwn[] = {{"n", Column::kNumber},         {"start", Column::kStart},
                {"end", Column::kEnd},          {"date", Column::kDate},
                {"from", Column::kFrom},        {"subject", Column::kSubject},
                {"date-utc", Column::kDateUtc}, {"date-offset", Column::kDateOffset}};
    std::vector<Column> columns;
    std::vector<std::string> headers;
    bool date = false;
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string_view piece =
            std::string_view(list).substr(at, comma == std::string::npos ? comma : comma - at);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        std::string name = AsciiLowercase(piece);
        if (name.empty()) {
            throw CommandError(kExitUsage, "--fields",
                               "an empty name in '" + list + "' (names go between commas)");
        }
        Column c;
        c.name = name;
        c.kind = Column::kHeader;
        for (const auto &own : kOwn) {
            if (name == own.name) c.kind = own.kind;
        }
        if (c.kind == Column::kDateUtc || c.kind == Column::kDateOffset) date = true;
        if (c.kind == Column::kHeader) {
            auto it = std::find(headers.begin(), headers.end(), name);
            c.header = static_cast<size_t>(it - headers.begin());
            if (it == headers.end()) headers.push_back(name);
        }
        columns.push_back(std::move(c));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    *fields = headers;
    if (date) fields->push_back("date-utc");
    return columns;
}

void AppendCsvField(std::string_view text, std::string *out) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out->append(text);
        return;
    }
    out->push_back('"');
    for (char c : text) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

std::string CsvField(std::string_view text) {
    std::string out;
    AppendCsvField(text, &out);
    return out;
}

// ---------------------------------------------------------------- writer

ListWriter::ListWriter(std::FILE *out, ListFormat format, bool several, int columns,
                       const std::vector<Column> *fields)
    : out_(out), format_(format), several_(several), columns_(columns), fields_(fields) {}

void ListWriter::Emit(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
}

void ListWriter::BeginMailbox(const std::string &name) {
    mailbox_ = name;
    if (format_ == ListFormat::kText && several_) {
        if (!firstMailbox_) Emit("");
        Emit("==> " + ForDisplay(name) + " <==");
    }
    firstMailbox_ = false;
}

void ListWriter::HeaderRow() {
    if (format_ != ListFormat::kTsv && format_ != ListFormat::kCsv) return;
    const char *between = format_ == ListFormat::kTsv ? "\t" : ",";
    std::string line = several_ ? std::string("mailbox") + between : "";
    if (fields_ == nullptr) {
        line += format_ == ListFormat::kTsv ? "n\tdate\tfrom\tsubject" : "n,date,from,subject";
    } else {
        for (size_t i = 0; i < fields_->size(); ++i) {
            if (i > 0) line += between;
            const std::string &name = (*fields_)[i].name;
            line += format_ == ListFormat::kTsv ? ForDisplay(name) : CsvField(ForDisplay(name));
        }
    }
    Emit(line);
}

// Rows go out a piece at a time, never built whole: a field of any length
// costs the writer a few pieces' room.
void ListWriter::Row(const MessageRow &row) {
    // The header row comes with the first row: an empty mailbox lists
    // nothing at all.
    if (!headerDone_) {
        headerDone_ = true;
        HeaderRow();
    }
    Output out(out_, &gathered_);
    PutRow(row, out, &room_);
}

void ListWriter::AppendRow(const MessageRow &row, std::string *out, RowRoom *room) const {
    Output to(out);
    PutRow(row, to, room);
}

void ListWriter::Write(std::string_view rows) {
    if (rows.empty()) return;
    if (!headerDone_) {
        headerDone_ = true;
        HeaderRow();
    }
    std::fwrite(rows.data(), 1, rows.size(), out_);
}

void ListWriter::PutRow(const MessageRow &row, Output &out, RowRoom *room) const {
    bool tsv = format_ == ListFormat::kTsv;
    if (format_ == ListFormat::kJson) {
        PutJsonRecord(row, several_ ? &mailbox_ : nullptr, fields_, out);
    } else if (format_ == ListFormat::kText) {
        if (fields_ != nullptr) {
            FieldsTextRow(row, out, room);
        } else {
            TextRow(row, out, room);
        }
    } else {
        // TSV and CSV: a field the message lacks is an empty cell.
        auto put = [&](const std::string *text) {
            if (text == nullptr) return;
            if (tsv) {
                PutForDisplay(*text, out, &room->display);
            } else {
                PutCsvForDisplay(*text, out, &room->display);
            }
        };
        const char between = tsv ? '\t' : ',';
        if (several_) {
            put(&mailbox_);
            out.Put(between);
        }
        if (fields_ == nullptr) {
            PutNumber(row.number, out);
            for (const std::string *field : {&row.date, row.fromMissing ? nullptr : &row.from,
                                             row.subjectMissing ? nullptr : &row.subject}) {
                out.Put(between);
                put(field);
            }
        } else {
            Cell cell;
            for (size_t i = 0; i < fields_->size(); ++i) {
                if (i > 0) out.Put(between);
                CellOf(row, (*fields_)[i], &cell);
                put(cell.text);
            }
        }
    }
    out.Put('\n');
}

// The columns of --fields for reading: the number as the default rows
// show it, the others two spaces apart, a field the message lacks as
// None; on a terminal the row is cut to its width.
void ListWriter::FieldsTextRow(const MessageRow &row, Output &out, RowRoom *room) const {
    std::string &line = room->line;
    std::string &display = room->display;
    line.clear();
    Cell cell;
    static const std::string kNone = "None";
    for (size_t i = 0; i < fields_->size(); ++i) {
        const Column &c = (*fields_)[i];
        if (i > 0) line += "  ";
        if (c.kind == Column::kNumber) {
            std::string n = std::to_string(row.number);
            if (n.size() < 4) line.append(4 - n.size(), ' ');
            line += n;
            continue;
        }
        CellOf(row, c, &cell);
        // The summary's own texts read None where they are missing.
        const std::string *text = cell.text != nullptr ? cell.text : &kNone;
        if (c.kind == Column::kFrom) text = &row.from;
        if (c.kind == Column::kSubject) text = &row.subject;
        if (columns_ > 0) {
            line += *text;
        } else {
            out.Put(line);
            line.clear();
            PutForDisplay(*text, out, &display);
        }
    }
    if (columns_ > 0) {
        out.Put(FitToWidth(line, columns_, false));
    } else {
        out.Put(line);
    }
}

void ListWriter::TextRow(const MessageRow &row, Output &out, RowRoom *room) const {
    std::string &line = room->line;
    std::string &display = room->display;
    line.clear();
    char n[24];
    int length =
        std::snprintf(n, sizeof n, "%llu", static_cast<unsigned long long>(row.number));
    if (length < 4) line.append(static_cast<size_t>(4 - length), ' ');
    line.append(n, static_cast<size_t>(length));
    line.append("  ");
    if (columns_ <= 0) {
        out.Put(line);
        PutForDisplay(row.date, out, &display);
        out.Put("  ");
        PutForDisplay(row.from, out, &display);
        out.Put("  ");
        PutForDisplay(row.subject, out, &display);
        return;
    }
    // Fit the terminal: the number, then date, sender and subject in
    // columns. The date is kept whole (an RFC 5322 date takes 31 columns
    // at most; a longer one takes its room from the others); what is short
    // comes off the subject first, down to kSubjectColumns, then off the
    // sender, down to kFromColumns.
    constexpr int kDateColumns = 31, kFromColumns = 12, kFromMost = 40, kSubjectColumns = 20;
    int available = columns_ - static_cast<int>(line.size());
    if (available >= kDateColumns + kFromColumns + kSubjectColumns + 4) {
        int dateWidth = std::clamp(WidthUpTo(row.date, available), kDateColumns,
                                   available - kFromColumns - kSubjectColumns - 4);
        int rest = available - dateWidth - 4;
        int fromWidth = std::clamp(rest - kSubjectColumns, kFromColumns, kFromMost);
        int subjectWidth = rest - fromWidth;
        AppendFitted(row.date, dateWidth, true, &line);
        line += "  ";
        AppendFitted(row.from, fromWidth, true, &line);
        line += "  ";
        AppendFitted(row.subject, subjectWidth, false, &line);
    } else if (available >= 24) {
        int fromWidth = available / 3;
        AppendFitted(row.from, fromWidth, true, &line);
        line += "  ";
        AppendFitted(row.subject, available - fromWidth - 2, false, &line);
    } else {
        AppendFitted(row.subject, std::max(available, 1), false, &line);
    }
    out.Put(line);
}

}  // namespace xmbox_cli
