#include "cli/list_format.h"

#include "reader/text/utf8.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace xmbox_cli {

namespace {

using xmbox::internal::kReplacement;
using xmbox::internal::Utf8Checker;
using xmbox::internal::Utf8PieceEnd;

// Decodes the code point at *i and moves *i past it. A bad sequence (a
// maximal subpart, or a byte that starts none) gives U+FFFD and *bad, and
// *i stops where the next sequence may start: nothing after it is taken.
uint32_t NextCodePoint(std::string_view s, size_t *i, bool *bad) {
    size_t at = *i;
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

}  // namespace

void AppendForDisplay(std::string_view s, std::string *out) {
    size_t i = 0;
    while (i < s.size()) {
        // Printable ASCII, most of any header, is one code point a byte
        // that stays as it is.
        size_t plain = i;
        while (plain < s.size() && IsPrintableAscii(s[plain])) ++plain;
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

// A place rows are written to: a file or, for JsonRecord, a string.
class Output {
  public:
    explicit Output(std::FILE *file) : file_(file) {}
    explicit Output(std::string *text) : text_(text) {}
    void Put(std::string_view bytes) {
        if (file_ != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
        } else {
            text_->append(bytes);
        }
    }
    void Put(char c) { Put(std::string_view(&c, 1)); }

  private:
    std::FILE *file_ = nullptr;
    std::string *text_ = nullptr;
};

void PutNumber(uint64_t n, Output &out) {
    char text[24];
    int length = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
    out.Put(std::string_view(text, static_cast<size_t>(length)));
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

void PutJsonRecord(const MessageRow &row, const std::string *mailbox, Output &out) {
    out.Put("{\"n\":");
    PutNumber(row.number, out);
    out.Put(",\"start\":");
    PutNumber(row.start, out);
    out.Put(",\"end\":");
    PutNumber(row.end, out);
    out.Put(",\"subject\":");
    PutJsonString(row.subject, out);
    out.Put(",\"from\":");
    PutJsonString(row.from, out);
    out.Put(",\"date\":");
    PutJsonString(row.date, out);
    if (mailbox != nullptr) {
        out.Put(",\"mailbox\":");
        PutJsonString(*mailbox, out);
    }
    out.Put('}');
}

// Text for display, a piece at a time.
void PutForDisplay(std::string_view text, Output &out, std::string *room) {
    for (size_t at = 0; at < text.size();) {
        size_t end = Utf8PieceEnd(text, std::min(text.size(), at + kPieceBytes));
        room->clear();
        AppendForDisplay(text.substr(at, end - at), room);
        out.Put(*room);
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
        std::string shown;
        AppendForDisplay(text.substr(at, end - at), &shown);
        room->clear();
        for (char c : shown) {
            if (c == '"') room->push_back('"');
            room->push_back(c);
        }
        out.Put(*room);
        at = end;
    }
    out.Put('"');
}

}  // namespace

std::string JsonRecord(const MessageRow &row, const std::string *mailbox) {
    std::string line;
    Output out(&line);
    PutJsonRecord(row, mailbox, out);
    return line;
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

ListWriter::ListWriter(std::FILE *out, ListFormat format, bool several, int columns)
    : out_(out), format_(format), several_(several), columns_(columns) {}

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

// Rows go out a piece at a time, never built whole: a field of any length
// costs the writer a few pieces' room.
void ListWriter::Row(const MessageRow &row) {
    // The header row comes with the first row: an empty mailbox lists
    // nothing at all.
    if (!headerDone_) {
        headerDone_ = true;
        if (format_ == ListFormat::kTsv) {
            Emit(several_ ? "mailbox\tn\tdate\tfrom\tsubject" : "n\tdate\tfrom\tsubject");
        } else if (format_ == ListFormat::kCsv) {
            Emit(several_ ? "mailbox,n,date,from,subject" : "n,date,from,subject");
        }
    }
    Output out(out_);
    switch (format_) {
    case ListFormat::kJson: PutJsonRecord(row, several_ ? &mailbox_ : nullptr, out); break;
    case ListFormat::kTsv:
        if (several_) {
            PutForDisplay(mailbox_, out, &display_);
            out.Put('\t');
        }
        PutNumber(row.number, out);
        for (const std::string *field : {&row.date, &row.from, &row.subject}) {
            out.Put('\t');
            PutForDisplay(*field, out, &display_);
        }
        break;
    case ListFormat::kCsv:
        if (several_) {
            PutCsvForDisplay(mailbox_, out, &display_);
            out.Put(',');
        }
        PutNumber(row.number, out);
        for (const std::string *field : {&row.date, &row.from, &row.subject}) {
            out.Put(',');
            PutCsvForDisplay(*field, out, &display_);
        }
        break;
    case ListFormat::kText: TextRow(row); break;
    }
    out.Put('\n');
}

void ListWriter::TextRow(const MessageRow &row) {
    Output out(out_);
    line_.clear();
    char n[24];
    int length =
        std::snprintf(n, sizeof n, "%llu", static_cast<unsigned long long>(row.number));
    if (length < 4) line_.append(static_cast<size_t>(4 - length), ' ');
    line_.append(n, static_cast<size_t>(length));
    line_.append("  ");
    if (columns_ <= 0) {
        out.Put(line_);
        PutForDisplay(row.date, out, &display_);
        out.Put("  ");
        PutForDisplay(row.from, out, &display_);
        out.Put("  ");
        PutForDisplay(row.subject, out, &display_);
        return;
    }
    // Fit the terminal: the number, then date, sender and subject in
    // columns. The date is kept whole (an RFC 5322 date takes 31 columns
    // at most; a longer one takes its room from the others); what is short
    // comes off the subject first, down to kSubjectColumns, then off the
    // sender, down to kFromColumns.
    constexpr int kDateColumns = 31, kFromColumns = 12, kFromMost = 40, kSubjectColumns = 20;
    int available = columns_ - static_cast<int>(line_.size());
    if (available >= kDateColumns + kFromColumns + kSubjectColumns + 4) {
        int dateWidth = std::clamp(WidthUpTo(row.date, available), kDateColumns,
                                   available - kFromColumns - kSubjectColumns - 4);
        int rest = available - dateWidth - 4;
        int fromWidth = std::clamp(rest - kSubjectColumns, kFromColumns, kFromMost);
        int subjectWidth = rest - fromWidth;
        AppendFitted(row.date, dateWidth, true, &line_);
        line_ += "  ";
        AppendFitted(row.from, fromWidth, true, &line_);
        line_ += "  ";
        AppendFitted(row.subject, subjectWidth, false, &line_);
    } else if (available >= 24) {
        int fromWidth = available / 3;
        AppendFitted(row.from, fromWidth, true, &line_);
        line_ += "  ";
        AppendFitted(row.subject, available - fromWidth - 2, false, &line_);
    } else {
        AppendFitted(row.subject, std::max(available, 1), false, &line_);
    }
    out.Put(line_);
}

}  // namespace xmbox_cli
