#include "reader/text/iconv_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

#include "reader/text/byte_tables.inc"

enum class Shape {
    kByteTable,   // ASCII, and a table of glibc's above it
    kDoubleByte,  // a lead byte and its trail, or one byte
    kUtf7,        // stateful (base64 runs): converted a piece at a time
    kIso2022Jp,   // escape sequences switching between ASCII and JIS X 0208
};

struct CodePage {
    const char *name;
    UINT number;
    Shape shape;
};

// The single-byte sets are in kByteTables; these are the others.
constexpr CodePage kCodePages[] = {
    {"CP932", 932, Shape::kDoubleByte},
    {"CP936", 936, Shape::kDoubleByte},
    {"CP949", 949, Shape::kDoubleByte},
    {"CP950", 950, Shape::kDoubleByte},
    {"UTF-7", CP_UTF7, Shape::kUtf7},
    // No code page of its own: its JIS X 0208 pairs go through CP932.
    {"ISO-2022-JP", 932, Shape::kIso2022Jp},
};

enum class JisMode { kAscii, kRoman, kJis0208 };

struct Descriptor {
    CodePage page = {};
    const ByteTable *table = nullptr;  // kByteTable
    // kUtf7: the UTF-8 of the piece being converted, and how much of it
    // has been written; the piece is taken once all of it is.
    std::string pending;
    size_t pieceLength = 0;
    size_t written = 0;
    // kUtf7, a base64 run left open by the end of the last input: the
    // run is open, the base64 bytes short of a whole group that were
    // taken but not yet converted, and the high surrogate that ended the
    // last group (0 if none), whose low one is still to come.
    bool inBase64 = false;
    std::string held;
    wchar_t highSurrogate = 0;
    JisMode mode = JisMode::kAscii;  // kIso2022Jp
};

// Where the Windows tables of the double-byte sets differ from glibc's:
// they give a byte that is no character of the set the C1 control of the
// same value (glibc's CP950 has 0x80 as U+0080), and the pairs of the
// user-defined areas private-use code points, which glibc has for CP932
// (and for part of CP950's areas, which are refused here all the same).
bool RefusedByGlibc(const CodePage &page, size_t length, const wchar_t *w, int n) {
    if (page.shape != Shape::kDoubleByte || n != 1) return false;
    if (length == 1)
        return w[0] >= 0x80 && w[0] <= 0x9F && !(page.number == 950 && w[0] == 0x80);
    return page.number != 932 && w[0] >= 0xE000 && w[0] <= 0xF8FF;
}

// The UTF-8 of bytes[0, length) as one character (or, for kUtf7, one
// piece), or false when the set does not define it.
bool Convert(const CodePage &page, const char *bytes, size_t length, std::string *utf8) {
    DWORD flags = page.shape == Shape::kUtf7 ? 0 : MB_ERR_INVALID_CHARS;
    int n =
        MultiByteToWideChar(page.number, flags, bytes, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return false;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page.number, flags, bytes, static_cast<int>(length), w.data(), n);
    if (RefusedByGlibc(page, length, w.data(), n)) return false;
    int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return false;
    utf8->assign(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), n, utf8->data(), m, nullptr, nullptr);
    return true;
}

// The bytes of the character that starts at bytes[0] (at least 1).
size_t CharacterLength(const CodePage &page, const unsigned char *bytes) {
    switch (page.shape) {
    case Shape::kDoubleByte: return IsDBCSLeadByteEx(page.number, bytes[0]) ? 2 : 1;
    default: return 1;
    }
}

size_t Fail(int error) {
    errno = error;
    return static_cast<size_t>(-1);
}

// The JIS X 0208 rows that hold characters; CP932 adds rows of its own.
bool AssignedJisRow(unsigned row) { return (row >= 1 && row <= 8) || (row >= 16 && row <= 84); }

// Where CP932 maps a JIS X 0208 character to another code point than JIS
// X 0208 itself (and glibc) does.
uint32_t JisOwnCodePoint(unsigned j1, unsigned j2) {
    switch (j1 << 8 | j2) {
    case 0x213D: return 0x2014;  // EM DASH
    case 0x2141: return 0x301C;  // WAVE DASH
    case 0x2142: return 0x2016;  // DOUBLE VERTICAL LINE
    case 0x215D: return 0x2212;  // MINUS SIGN
    case 0x2171: return 0x00A2;  // CENT SIGN
    case 0x2172: return 0x00A3;  // POUND SIGN
    case 0x224C: return 0x00AC;  // NOT SIGN
    default: return 0;
    }
}

void AppendUtf8(uint32_t cp, std::string *out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

size_t Refuse(int error) {
    errno = error;
    return 0;
}

// One step of ISO-2022-JP at bytes[0]: an escape sequence (switches the
// mode, writes nothing) or one character. Answers the bytes taken, or 0
// with errno EINVAL (cut off) or EILSEQ.
size_t Iso2022JpStep(Descriptor *d, const unsigned char *bytes, size_t left,
                     std::string *utf8) {
    utf8->clear();
    if (bytes[0] == 0x1B) {
        if (left < 3) return Refuse(EINVAL);
        if (bytes[1] == '(' && bytes[2] == 'B')
            d->mode = JisMode::kAscii;
        else if (bytes[1] == '(' && bytes[2] == 'J')
            d->mode = JisMode::kRoman;
        else if (bytes[1] == '$' && (bytes[2] == '@' || bytes[2] == 'B'))
            d->mode = JisMode::kJis0208;
        else
            return Refuse(EILSEQ);
        return 3;
    }
    if (bytes[0] >= 0x80) return Refuse(EILSEQ);
    if (d->mode != JisMode::kJis0208 || bytes[0] < 0x21) {
        uint32_t cp = bytes[0];
        if (d->mode == JisMode::kRoman && cp == 0x5C) cp = 0x00A5;
        if (d->mode == JisMode::kRoman && cp == 0x7E) cp = 0x203E;
        AppendUtf8(cp, utf8);
        return 1;
    }
    if (left < 2) return Refuse(EINVAL);
    unsigned j1 = bytes[0], j2 = bytes[1];
    if (j2 < 0x21 || j2 > 0x7E || !AssignedJisRow(j1 - 0x20)) return Refuse(EILSEQ);
    if (uint32_t cp = JisOwnCodePoint(j1, j2)) {
        AppendUtf8(cp, utf8);
        return 2;
    }
    // The same character's Shift_JIS pair.
    char sjis[2] = {
        static_cast<char>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0)),
        static_cast<char>(j2 + ((j1 & 1) != 0 ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E)),
    };
    if (!Convert(d->page, sjis, 2, utf8)) return Refuse(EILSEQ);
    return 2;
}

// The bytes glibc's UTF-7 refuses wherever they stand (Windows passes
// them through): those outside its direct and optional direct characters.
bool RefusedInUtf7(unsigned char byte) {
    if (byte == '\t' || byte == '\n' || byte == '\r') return false;
    return byte < 0x20 || byte >= 0x7F || byte == '\\' || byte == '~';
}

bool IsBase64(unsigned char byte) {
    return std::isalnum(byte) != 0 || byte == '+' || byte == '/';
}

// The UTF-8 of UTF-7 bytes as Windows decodes them, with a base64 run
// opened before them (inBase64) and a high surrogate carried in front.
// When keepOpen, the run still open at their end goes on in the next
// input: a high surrogate that ends them waits for its low one.
bool ConvertUtf7Piece(Descriptor *d, std::string_view bytes, bool keepOpen, std::string *utf8) {
    std::string text = (d->inBase64 ? "+" : "") + std::string(bytes);
    std::wstring w;
    if (d->highSurrogate != 0) w.push_back(d->highSurrogate);
    d->highSurrogate = 0;
    if (!text.empty() && text != "+") {
        int n = MultiByteToWideChar(CP_UTF7, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
        if (n <= 0) return false;
        size_t at = w.size();
        w.resize(at + static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF7, 0, text.data(), static_cast<int>(text.size()), &w[at], n);
    }
    if (keepOpen && !w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) {
        d->highSurrogate = w.back();
        w.pop_back();
    }
    utf8->clear();
    if (w.empty()) return true;
    int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    if (m <= 0) return false;
    utf8->assign(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), utf8->data(), m,
                        nullptr, nullptr);
    return true;
}

// Iconv's own UTF-7 keeps a base64 run open from one input to the next;
// so does this one. A run still open at the input's end is converted up
// to its last whole group of 8 base64 bytes (48 bits: three UTF-16 units,
// so no unit is cut), and the rest is held for the next input, or for the
// flush at the segment's end.
size_t ConvertUtf7(Descriptor *d, char **in, size_t *inLeft, char **out, size_t *outLeft) {
    if (d->pending.empty()) {
        // The piece: up to the next refused byte, after what was held.
        std::string piece = d->held;
        size_t length = 0;
        while (length < *inLeft && !RefusedInUtf7(static_cast<unsigned char>((*in)[length])))
            ++length;
        if (length == 0 && piece.empty()) return Fail(EILSEQ);
        piece.append(*in, length);
        bool open = length == *inLeft;  // the input may go on
        // Where a run left open at the piece's end starts: after its "+"
        // in the piece, or at the piece's start if it was open before.
        bool inBase64 = d->inBase64, openedHere = false;
        size_t runStart = 0;
        for (size_t i = 0; i < piece.size(); ++i) {
            auto b = static_cast<unsigned char>(piece[i]);
            if (!inBase64 && b == '+') {
                inBase64 = openedHere = true;
                runStart = i + 1;
            } else if (inBase64 && !IsBase64(b)) {
                inBase64 = false;
            }
        }
        size_t take = piece.size();
        bool keepOpen = open && inBase64;
        if (keepOpen) {
            size_t groups = (piece.size() - runStart) / 8 * 8;
            // A run opened here without a whole group is held with its "+".
            if (groups == 0 && openedHere) keepOpen = false;
            take = keepOpen ? runStart + groups : runStart - 1;
        }
        if (!ConvertUtf7Piece(d, std::string_view(piece).substr(0, take), keepOpen,
                              &d->pending))
            return Fail(EILSEQ);
        d->inBase64 = keepOpen;
        d->held = piece.substr(take);
        d->pieceLength = length;
        d->written = 0;
    }
    size_t n = d->pending.size() - d->written;
    if (n > *outLeft) n = *outLeft;
    std::memcpy(*out, d->pending.data() + d->written, n);
    *out += n;
    *outLeft -= n;
    d->written += n;
    if (d->written < d->pending.size()) return Fail(E2BIG);
    *in += d->pieceLength;
    *inLeft -= d->pieceLength;
    d->pending.clear();
    return *inLeft == 0 ? 0 : Fail(EILSEQ);
}

// The end of a segment: what a run left open still holds.
size_t FlushUtf7(Descriptor *d, char **out, size_t *outLeft) {
    std::string utf8;
    bool converted = ConvertUtf7Piece(d, d->held, false, &utf8);
    d->held.clear();
    d->inBase64 = false;
    if (!converted) return Fail(EILSEQ);
    if (utf8.size() > *outLeft) return Fail(E2BIG);
    std::memcpy(*out, utf8.data(), utf8.size());
    *out += utf8.size();
    *outLeft -= utf8.size();
    return 0;
}

}  // namespace

iconv_t iconv_open(const char *to, const char *from) {
    if (std::strcmp(to, "UTF-8") == 0) {
        for (const ByteTable &table : kByteTables) {
            if (std::strcmp(table.name, from) == 0) {
                auto *d = new Descriptor;
                d->page = {table.name, 0, Shape::kByteTable};
                d->table = &table;
                return d;
            }
        }
        for (const CodePage &page : kCodePages) {
            if (std::strcmp(page.name, from) == 0 && IsValidCodePage(page.number)) {
                auto *d = new Descriptor;
                d->page = page;
                return d;
            }
        }
    }
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
}

int iconv_close(iconv_t cd) {
    delete static_cast<Descriptor *>(cd);
    return 0;
}

size_t iconv(iconv_t cd, char **in, size_t *inLeft, char **out, size_t *outLeft) {
    auto *d = static_cast<Descriptor *>(cd);
    if (in == nullptr || *in == nullptr) {
        // With room for output, a flush: what the state holds is written.
        size_t result = 0;
        if (d->page.shape == Shape::kUtf7 && out != nullptr && *out != nullptr)
            result = FlushUtf7(d, out, outLeft);
        d->pending.clear();
        d->held.clear();
        d->inBase64 = false;
        d->highSurrogate = 0;
        d->mode = JisMode::kAscii;
        return result;
    }
    if (d->page.shape == Shape::kUtf7) return ConvertUtf7(d, in, inLeft, out, outLeft);
    std::string utf8;
    while (*inLeft > 0) {
        auto *bytes = reinterpret_cast<unsigned char *>(*in);
        size_t length;
        if (d->page.shape == Shape::kIso2022Jp) {
            JisMode before = d->mode;
            length = Iso2022JpStep(d, bytes, *inLeft, &utf8);
            if (length == 0) return static_cast<size_t>(-1);
            if (utf8.size() > *outLeft) {
                d->mode = before;
                return Fail(E2BIG);
            }
        } else if (d->page.shape == Shape::kByteTable) {
            uint32_t cp = bytes[0] < 0x80 ? bytes[0] : d->table->high[bytes[0] - 0x80];
            if (cp == 0 && bytes[0] != 0) return Fail(EILSEQ);
            utf8.clear();
            AppendUtf8(cp, &utf8);
            length = 1;
        } else {
            length = CharacterLength(d->page, bytes);
            if (length > *inLeft) return Fail(EINVAL);
            if (!Convert(d->page, *in, length, &utf8)) return Fail(EILSEQ);
        }
        if (utf8.size() > *outLeft) return Fail(E2BIG);
        std::memcpy(*out, utf8.data(), utf8.size());
        *out += utf8.size();
        *outLeft -= utf8.size();
        *in += length;
        *inLeft -= length;
    }
    return 0;
}
