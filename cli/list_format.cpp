#include "cli/list_format.h"

#include "cli/charsets.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace xmbox_cli {

namespace {

// Decodes one code point of well-formed UTF-8 (the renderer's output) at
// i, moving i past it.
uint32_t NextCodePoint(std::string_view s, size_t *i) {
    auto b = static_cast<uint8_t>(s[*i]);
    size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (*i + length > s.size()) length = s.size() - *i;
    uint32_t cp = length == 1 ? b : b & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<uint8_t>(s[*i + k]) & 0x3F);
    *i += length;
    return cp;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The length of the well-formed code point at i, or 0 when the bytes there
// are not one: text for display may come from elsewhere than the renderer
// (a mailbox's file name is any bytes).
size_t WellFormedLength(std::string_view s, size_t i) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t length = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    if (length == 0 || i + length > s.size() || !IsWellFormedUtf8(s.substr(i, length)))
        return 0;
    return length;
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

}  // namespace

void AppendForDisplay(std::string_view s, std::string *out) {
    size_t i = 0;
    while (i < s.size()) {
        // Printable ASCII, most of any header, is one code point a byte
        // that stays as it is.
        size_t plain = i;
        while (plain < s.size() && static_cast<uint8_t>(s[plain]) - 0x20u < 0x5Fu) ++plain;
        out->append(s.data() + i, plain - i);
        i = plain;
        if (i >= s.size()) break;
        size_t at = i;
        if (WellFormedLength(s, i) == 0) {
            AppendUtf8(kReplacement, out);
            ++i;
            continue;
        }
        uint32_t cp = NextCodePoint(s, &i);
        if (cp == '\t') {
            out->push_back(' ');
        } else if (IsControl(cp)) {
            AppendUtf8(kReplacement, out);
        } else {
            out->append(s.substr(at, i - at));
        }
    }
}

std::string ForDisplay(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendForDisplay(s, &out);
    return out;
}

int DisplayWidth(std::string_view s) {
    int width = 0;
    size_t i = 0;
    while (i < s.size()) width += CodePointWidth(NextCodePoint(s, &i));
    return width;
}

std::string FitToWidth(std::string_view s, int width, bool pad) {
    std::string out;
    int used = 0;
    if (DisplayWidth(s) <= width) {
        out.assign(s);
        used = DisplayWidth(s);
    } else if (width > 0) {
        size_t i = 0;
        while (i < s.size()) {
            size_t at = i;
            int w = CodePointWidth(NextCodePoint(s, &i));
            if (used + w > width - 1) break;
            out.append(s.substr(at, i - at));
            used += w;
        }
        out.append("\xE2\x80\xA6");  // …
        ++used;
    }
    if (pad && used < width) out.append(static_cast<size_t>(width - used), ' ');
    return out;
}

std::string JsonRecord(const MessageRow &row, const std::string *mailbox) {
    nlohmann::ordered_json j;
    j["n"] = row.number;
    j["start"] = row.start;
    j["end"] = row.end;
    j["subject"] = row.subject;
    j["from"] = row.from;
    j["date"] = row.date;
    if (mailbox != nullptr) j["mailbox"] = *mailbox;
    std::string dumped = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The library escapes U+0000 to U+001F; DEL and the C1 controls are
    // control characters too. They can only stand inside strings here.
    std::string out;
    out.reserve(dumped.size());
    for (size_t i = 0; i < dumped.size(); ++i) {
        auto b = static_cast<uint8_t>(dumped[i]);
        if (b == 0x7F) {
            out.append("\\u007f");
        } else if (b == 0xC2 && i + 1 < dumped.size() &&
                   static_cast<uint8_t>(dumped[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(dumped[i + 1]) <= 0x9F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned>(static_cast<uint8_t>(dumped[i + 1])));
            out.append(escape);
            ++i;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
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
    // The line is built in one buffer that keeps its room from row to row.
    std::string &line = line_;
    line.clear();
    char n[24];
    int length =
        std::snprintf(n, sizeof n, "%llu", static_cast<unsigned long long>(row.number));
    std::string_view number(n, static_cast<size_t>(length));
    switch (format_) {
    case ListFormat::kJson: Emit(JsonRecord(row, several_ ? &mailbox_ : nullptr)); return;
    case ListFormat::kTsv:
        if (several_) {
            AppendForDisplay(mailbox_, &line);
            line.push_back('\t');
        }
        line.append(number);
        for (const std::string *field : {&row.date, &row.from, &row.subject}) {
            line.push_back('\t');
            AppendForDisplay(*field, &line);
        }
        Emit(line);
        return;
    case ListFormat::kCsv:
        if (several_) {
            line.append(CsvField(ForDisplay(mailbox_)));
            line.push_back(',');
        }
        line.append(number);
        for (const std::string *field : {&row.date, &row.from, &row.subject}) {
            line.push_back(',');
            display_.clear();
            AppendForDisplay(*field, &display_);
            AppendCsvField(display_, &line);
        }
        Emit(line);
        return;
    case ListFormat::kText: break;
    }
    if (number.size() < 4) line.append(4 - number.size(), ' ');
    line.append(number);
    line.append("  ");
    if (columns_ <= 0) {
        AppendForDisplay(row.date, &line);
        line.append("  ");
        AppendForDisplay(row.from, &line);
        line.append("  ");
        AppendForDisplay(row.subject, &line);
        Emit(line);
        return;
    }
    std::string date = ForDisplay(row.date), from = ForDisplay(row.from),
                subject = ForDisplay(row.subject);
    // Fit the terminal: the number, then date, sender and subject in
    // columns of fixed width, the subject taking what is left.
    int available = columns_ - static_cast<int>(line.size());
    if (available >= 60) {
        int dateWidth = columns_ >= 120 ? 31 : 24;
        int fromWidth = std::clamp((available - dateWidth - 4) * 2 / 5, 12, 40);
        int subjectWidth = available - dateWidth - fromWidth - 4;
        line += FitToWidth(date, dateWidth, true) + "  " + FitToWidth(from, fromWidth, true) +
                "  " + FitToWidth(subject, subjectWidth, false);
    } else if (available >= 24) {
        int fromWidth = available / 3;
        line += FitToWidth(from, fromWidth, true) + "  " +
                FitToWidth(subject, available - fromWidth - 2, false);
    } else {
        line += FitToWidth(subject, std::max(available, 1), false);
    }
    Emit(line);
}

}  // namespace xmbox_cli
