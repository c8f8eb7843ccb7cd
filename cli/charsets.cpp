/*
 * Turns character codes into UTF-8 text by the character set that a numeric id names.
 * DescribeCharset sorts the id into a kind, Prepare joins that to the conversion tables of its
 * iconv name and remembers the pair, and AppendCode and AppendCodes choose their route by the
 * kind. iconv is reached through one descriptor per name, opened at first need, and results for
 * bytes and pairs are cached. Bytes that must be converted together go through AppendWhole, which
 * mends its output afterwards. What does not convert becomes U+FFFD instead of an error.
 * Descriptors and caches change during calls without a lock here, so threads must not use one
 * converter at the same time.
 */
#include "cli/charsets.h"

#if defined(_WIN32)
#include "cli/iconv_win32.h"
#else
#include <iconv.h>
#endif

#include <cerrno>

namespace xmbox_cli {

namespace {

#include "cli/mac_tables.inc"

constexpr uint32_t kDefaultId = 0x14B00000u;

// The ids of the module's character-set table and the iconv name of each.
struct NamedSet {
    uint32_t id;
    CharsetKind kind;
    const char *iconvName;
};
constexpr NamedSet kIconvSets[] = {
    {0x14E20100u, CharsetKind::kSingleByte, "CP1250"},
    {0x14E30100u, CharsetKind::kSingleByte, "CP1251"},
    {0x14E40100u, CharsetKind::kSingleByte, "CP1252"},
    {0x14E50100u, CharsetKind::kSingleByte, "CP1253"},
    {0x14E60100u, CharsetKind::kSingleByte, "CP1254"},
    {0x14E70100u, CharsetKind::kSingleByte, "CP1255"},
    {0x14E80100u, CharsetKind::kSingleByte, "CP1256"},
    {0x14E90100u, CharsetKind::kSingleByte, "CP1257"},
    {0x00080101u, CharsetKind::kSingleByte, "ISO-8859-1"},
    {0x00080102u, CharsetKind::kSingleByte, "ISO-8859-2"},
    {0x00080103u, CharsetKind::kSingleByte, "ISO-8859-3"},
    {0x00080104u, CharsetKind::kSingleByte, "ISO-8859-4"},
    {0x00080105u, CharsetKind::kSingleByte, "ISO-8859-5"},
    {0x00080106u, CharsetKind::kSingleByte, "ISO-8859-6"},
    {0x00080107u, CharsetKind::kSingleByte, "ISO-8859-7"},
    {0x00080108u, CharsetKind::kSingleByte, "ISO-8859-8"},
    {0x00080109u, CharsetKind::kSingleByte, "ISO-8859-9"},
    {0x436E0100u, CharsetKind::kSingleByte, "KOI8-R"},
    {0x13620100u, CharsetKind::kSingleByte, "CP866"},
    {0x201A0100u, CharsetKind::kSingleByte, "HP-ROMAN8"},
    {0x000B000Cu, CharsetKind::kWholeSegment, "UTF-7"},
    // Never selected by the module, which decodes UTF-8 itself; shown as
    // what it names should a host's module send it.
    {0x000B000Bu, CharsetKind::kWholeSegment, "UTF-8"},
    {0x13A40000u, CharsetKind::kDoubleByte, "CP932"},
    {0x13A80000u, CharsetKind::kDoubleByte, "CP936"},
    {0x13B50000u, CharsetKind::kDoubleByte, "CP949"},
    {0x13B60000u, CharsetKind::kDoubleByte, "CP950"},
};

struct MacSet {
    uint32_t id;
    // Entry 0 is for byte 0x80, since AppendCode subtracts 0x80 before it looks here; bytes below
    // that never reach the table.
    const uint16_t *table;
};
constexpr MacSet kMacSets[] = {
    {0x80000100u, kMacRoman},   {0x80010100u, kMacCroatian}, {0x80020100u, kMacRomanian},
    {0x80030100u, kMacTurkish}, {0x80040100u, kMacIceland},  {0x80050100u, kMacCyrillic},
    {0x80060100u, kMacGreek},   {0x800A0100u, kMacArabic},
};

// Counts the bytes that are not continuation bytes (10xxxxxx), which is the number of characters
// only if the text is well-formed UTF-8.
size_t CodePointCount(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

// The pointers returned are to string literals and constant tables, so a CharsetInfo may be copied
// and kept freely. At most one of the two is set, and callers must go by the kind before they use
// either.
CharsetInfo DescribeCharset(uint32_t id) {
    if (id == kDefaultId) return {CharsetKind::kDefault, nullptr, nullptr};
    for (const NamedSet &s : kIconvSets) {
        if (s.id == id) return {s.kind, s.iconvName, nullptr};
    }
    for (const MacSet &s : kMacSets) {
        if (s.id == id) return {CharsetKind::kMacTable, nullptr, s.table};
    }
    // Mac OS Hebrew (0x80090100) has no table to be generated from, and an
    // id of no set at all has nothing either.
    return {CharsetKind::kUnmapped, nullptr, nullptr};
}

void AppendUtf8(uint32_t cp, std::string *out) {
    // Replaced before the length is chosen, so that the branches below only meet values that UTF-8
    // can hold and four bytes are enough.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for example, gives 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C, which are the bytes
        // E2 82 AC.
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Keeps only the low eight bits of each code, so the result is UTF-8 only when every code is below
// 0x80, as in the runs AppendCodes passes. The string grows once and is then written in place.
void AppendBytes(std::span<const uint32_t> codes, std::string *out) {
    size_t at = out->size();
    out->resize(at + codes.size());
    char *to = out->data() + at;
    for (uint32_t c : codes) *to++ = static_cast<char>(c);
}

bool IsWellFormedUtf8(std::string_view bytes) {
    size_t i = 0, n = bytes.size();
    while (i < n) {
        auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp, least;
        // C0 and C1 could only begin overlong forms and are refused as lead bytes, as are F5 and
        // above, which would pass U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2, cp = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, cp = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, cp = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Compared as what is left, which cannot wrap because i is below n; the loop after it may
        // then read the whole sequence.
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            auto c = static_cast<uint8_t>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below its
        // least value 0x800, and F4 90 80 80 decodes to 0x110000.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// ------------------------------------------------------------ converter

CodeConverter::~CodeConverter() {
    for (auto &entry : tables_) {
        // Null where the open failed or was never tried; iconv_close must not get those.
        if (entry.second.descriptor != nullptr)
            iconv_close(static_cast<iconv_t>(entry.second.descriptor));
    }
}

// Finds or creates the entry for a name without opening iconv yet. Prepare and AppendWindows1252
// keep the address of the entry, so the container must not move its entries when others are added.
ConversionTables &CodeConverter::Tables(const char *name) {
    auto found = tables_.find(name);
    if (found != tables_.end()) return found->second;
    ConversionTables &tables = tables_[name];
    tables.iconvName = name;
    return tables;
}

const PreparedCharset &CodeConverter::Prepare(uint32_t id) {
    auto found = prepared_.find(id);
    if (found != prepared_.end()) return found->second;
    CharsetInfo info = DescribeCharset(id);
    // Stays null for the kinds without an iconv name, so only the code for the iconv kinds may
    // follow this pointer.
    ConversionTables *tables = info.iconvName != nullptr ? &Tables(info.iconvName) : nullptr;
    return prepared_.emplace(id, PreparedCharset{info, tables}).first->second;
}

void *CodeConverter::Descriptor(ConversionTables &tables) {
    if (!tables.opened) {
        // Set before the attempt, so a name that iconv does not know is tried once and later calls
        // get the remembered null.
        tables.opened = true;
        iconv_t cd = iconv_open("UTF-8", tables.iconvName.c_str());
        tables.descriptor =
            cd == reinterpret_cast<iconv_t>(-1) ? nullptr : static_cast<void *>(cd);
    }
    return tables.descriptor;
}

// All or nothing: the text is gathered in a local string and reaches *out only when every byte has
// converted, so a caller's string is unchanged on false. Input that yields no text, empty input
// included, also counts as a failure.
bool CodeConverter::ConvertExactly(ConversionTables &tables, std::string_view bytes,
                                   std::string *out) {
    void *d = Descriptor(tables);
    if (d == nullptr) return false;
    auto cd = static_cast<iconv_t>(d);
    // Puts the shared descriptor back in its initial state; an earlier conversion that failed
    // midway could otherwise affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    std::string converted;
    char buffer[64];
    while (inLeft > 0) {
        char *o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        converted.append(buffer, static_cast<size_t>(o - buffer));
        // E2BIG only says that the small buffer is full, so the loop goes on with an emptied one.
        // An invalid or cut-off sequence ends the conversion.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    char *o = buffer;
    size_t oLeft = sizeof buffer;
    // A converter may hold a character back until it sees what follows; this call with no input
    // makes it hand that over.
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) return false;
    converted.append(buffer, static_cast<size_t>(o - buffer));
    if (converted.empty()) return false;
    out->append(converted);
    return true;
}

// Converts a byte at its first use and caches the answer, U+FFFD for a refused byte included, so a
// failure is not tried again.
const std::string &CodeConverter::SingleByte(ConversionTables &tables, uint8_t byte) {
    if (!tables.singleReady[byte]) {
        std::string s;
        char c = static_cast<char>(byte);
        if (!ConvertExactly(tables, std::string_view(&c, 1), &s)) {
            s.clear();
            AppendUtf8(kReplacement, &s);
        }
        tables.single[byte] = std::move(s);
        tables.singleReady[byte] = true;
    }
    return tables.single[byte];
}

const std::string &CodeConverter::DoubleByte(ConversionTables &tables, uint16_t code) {
    auto found = tables.pairs.find(code);
    if (found != tables.pairs.end()) return found->second;
    // The lead byte goes first: 0x82A0 becomes 82 A0. A code such as 0x4142 would convert to the
    // two letters AB, and the count below turns that into one U+FFFD.
    char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    std::string s;
    // The pair must be one character: a lead byte whose trail does not
    // belong to it is not shown as two.
    if (!ConvertExactly(tables, std::string_view(pair, 2), &s) || CodePointCount(s) != 1) {
        s.clear();
        AppendUtf8(kReplacement, &s);
    }
    return tables.pairs.emplace(code, std::move(s)).first->second;
}

// A case that returns has written its text; one that breaks falls to the single U+FFFD at the end.
// A code thus always appends something.
void CodeConverter::AppendCode(const PreparedCharset &set, uint32_t code, std::string *out) {
    const CharsetInfo &info = set.info;
    switch (info.kind) {
    case CharsetKind::kSingleByte:
        if (code > 0xFF) break;
        out->append(SingleByte(*set.tables, static_cast<uint8_t>(code)));
        return;
    case CharsetKind::kDoubleByte:
        if (code <= 0xFF) {
            out->append(SingleByte(*set.tables, static_cast<uint8_t>(code)));
        } else {
            out->append(DoubleByte(*set.tables, static_cast<uint16_t>(code)));
        }
        return;
    case CharsetKind::kMacTable:
        if (code > 0xFF) break;
        // Byte 0x80 reads entry 0 and byte 0xFF entry 127, the last one.
        AppendUtf8(code < 0x80 ? code : info.macTable[code - 0x80], out);
        return;
    case CharsetKind::kUnmapped:
    case CharsetKind::kDefault:
    case CharsetKind::kWholeSegment:
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
            return;
        }
        break;
    }
    AppendUtf8(kReplacement, out);
}

// Afterwards all 256 entries of single can be read directly. It also learns whether the bytes
// below 0x80 convert to themselves; one that does not turns off the plain copying of runs in
// AppendCodes.
void CodeConverter::FillSingleBytes(ConversionTables &tables) {
    bool ascii = true;
    for (uint32_t b = 0; b < 256; ++b) {
        const std::string &s = SingleByte(tables, static_cast<uint8_t>(b));
        if (b < 0x80) ascii = ascii && s.size() == 1 && static_cast<uint8_t>(s[0]) == b;
    }
    tables.asciiAsItself = ascii;
    tables.allSingle = true;
}

void CodeConverter::AppendCodes(const PreparedCharset &set, std::span<const uint32_t> codes,
                                std::string *out) {
    CharsetKind kind = set.info.kind;
    // These kinds have no tables or cannot be converted code by code, so they must leave before
    // set.tables is dereferenced.
    if (kind != CharsetKind::kSingleByte && kind != CharsetKind::kDoubleByte) {
        for (uint32_t c : codes) AppendCode(set, c, out);
        return;
    }
    // Every byte of the set converted up front, once: most codes are
    // plain ASCII, copied as they are.
    ConversionTables &tables = *set.tables;
    if (!tables.allSingle) FillSingleBytes(tables);
    bool ascii = tables.asciiAsItself;
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t c = codes[i];
        if (c < 0x80 && ascii) {
            size_t end = i + 1;
            while (end < codes.size() && codes[end] < 0x80) ++end;
            AppendBytes(codes.subspan(i, end - i), out);
            // The loop's own ++i moves on to end. For the codes 48 69 82A0, end is 2, two bytes
            // are copied, i becomes 1, and the next turn takes 82A0.
            i = end - 1;
        } else if (c <= 0xFF) {
            out->append(tables.single[c]);
        } else if (kind == CharsetKind::kDoubleByte) {
            out->append(DoubleByte(tables, static_cast<uint16_t>(c)));
        } else {
            AppendUtf8(kReplacement, out);
        }
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at i, or 0.
size_t SequenceLength(std::string_view s, size_t i) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t length = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    // The length is checked before the substring is taken, because substr would silently shorten
    // it at the end of the text.
    if (length == 0 || i + length > s.size() || !IsWellFormedUtf8(s.substr(i, length)))
        return 0;
    return length;
}

// Puts U+FFFD for every byte of out, from `from` on, that is not part of
// well-formed UTF-8: glibc's UTF-8 decoder lets five- and six-byte forms
// through unchanged.
void ReplaceIllFormed(std::string *out, size_t from) {
    // A view into *out, which must stay unchanged until the mended copy is complete. The five
    // bytes F8 88 80 80 80 each give length 0 and so become five U+FFFD.
    std::string_view tail(*out);
    tail.remove_prefix(from);
    if (IsWellFormedUtf8(tail)) return;
    std::string mended;
    for (size_t i = 0; i < tail.size();) {
        size_t length = SequenceLength(tail, i);
        if (length == 0) {
            AppendUtf8(kReplacement, &mended);
            ++i;
        } else {
            mended.append(tail.substr(i, length));
            i += length;
        }
    }
    out->replace(from, std::string::npos, mended);
}

}  // namespace

void CodeConverter::AppendWhole(const char *name, std::string_view bytes, std::string *out) {
    // Marks where the new text starts, so that the check leaves alone what the caller's string
    // already held.
    const size_t from = out->size();
    AppendWholeAsConverted(name, bytes, out);
    ReplaceIllFormed(out, from);
}

void CodeConverter::AppendWholeAsConverted(const char *name, std::string_view bytes,
                                           std::string *out) {
    void *d = Descriptor(Tables(name));
    if (d == nullptr) {
        // Without a converter the number of bytes still shows, as one U+FFFD for each.
        for (size_t i = 0; i < bytes.size(); ++i) AppendUtf8(kReplacement, out);
        return;
    }
    auto cd = static_cast<iconv_t>(d);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[256];
    while (inLeft > 0) {
        char *o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out->append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // iconv stops with in at the refused sequence. Stepping over one byte guarantees progress,
        // and the conversion resumes at the next byte without resetting the shift state.
        if (errno == EILSEQ) {
            AppendUtf8(kReplacement, out);
            ++in;
            --inLeft;
        } else {
            // A sequence cut off by the segment's end: one U+FFFD a byte.
            for (size_t i = 0; i < inLeft; ++i) AppendUtf8(kReplacement, out);
            inLeft = 0;
        }
    }
    char *o = buffer;
    size_t oLeft = sizeof buffer;
    // Collects what the converter still holds after the last byte, as in ConvertExactly, but here
    // a failure is not reported.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out->append(buffer, static_cast<size_t>(o - buffer));
}

void CodeConverter::AppendWindows1252(uint8_t byte, std::string *out) {
    // The entry is looked up once and its address kept. It is the same entry that Prepare uses for
    // CP1252, so both share one descriptor and one cache.
    if (windows1252_ == nullptr) windows1252_ = &Tables("CP1252");
    out->append(SingleByte(*windows1252_, byte));
}

}  // namespace xmbox_cli
