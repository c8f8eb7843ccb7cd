#include "reader/text/charsets.h"

#if defined(_WIN32)
#include "reader/text/iconv_win32.h"
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmbox::internal {

namespace {

#include "reader/text/mac_tables.inc"

constexpr uint32_t kDefaultId = 0x14B00000u;

// The ids of the module's character-set table and the iconv name of each.
struct NamedSet {
    uint32_t id;
    CharsetKind kind;
    const char *iconvName;
    uint8_t trailFirst = 0, trailLast = 0;  // kDoubleByte, as in CharsetInfo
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
    {0x000B000Bu, CharsetKind::kUtf8, nullptr},
    {0x13A40000u, CharsetKind::kDoubleByte, "CP932", 0x80, 0xFC},
    {0x13A80000u, CharsetKind::kDoubleByte, "CP936", 0x80, 0xFE},
    {0x13B50000u, CharsetKind::kDoubleByte, "CP949", 0x81, 0xFE},
    {0x13B60000u, CharsetKind::kDoubleByte, "CP950", 0xA1, 0xFE},
};

struct MacSet {
    uint32_t id;
    const uint16_t *table;
};
constexpr MacSet kMacSets[] = {
    {0x80000100u, kMacRoman},   {0x80010100u, kMacCroatian}, {0x80020100u, kMacRomanian},
    {0x80030100u, kMacTurkish}, {0x80040100u, kMacIceland},  {0x80050100u, kMacCyrillic},
    {0x80060100u, kMacGreek},   {0x800A0100u, kMacArabic},
};

size_t CodePointCount(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

CharsetInfo DescribeCharset(uint32_t id) {
    if (id == kDefaultId) return {CharsetKind::kDefault, nullptr, nullptr};
    for (const NamedSet &s : kIconvSets) {
        if (s.id == id) return {s.kind, s.iconvName, nullptr, s.trailFirst, s.trailLast};
    }
    for (const MacSet &s : kMacSets) {
        if (s.id == id) return {CharsetKind::kMacTable, nullptr, s.table};
    }
    // Mac OS Hebrew (0x80090100) has no table to be generated from, and an
    // id of no set at all has nothing either.
    return {CharsetKind::kUnmapped, nullptr, nullptr};
}

// Both narrow the codes in a buffer of their own and append it: a string
// grown by resize first writes zeros over what the codes then overwrite.
constexpr size_t kNarrowed = 512;

void AppendBytes(std::span<const uint32_t> codes, std::string *out) {
    char bytes[kNarrowed];
    for (size_t at = 0; at < codes.size();) {
        size_t n = std::min(kNarrowed, codes.size() - at);
        for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(codes[at + k]);
        out->append(bytes, n);
        at += n;
    }
}

size_t AppendAsciiCodes(std::span<const uint32_t> codes, size_t from, std::string *out,
                        bool *escape) {
    char bytes[kNarrowed];
    size_t i = from;
    for (;;) {
        size_t n = 0, most = std::min(kNarrowed, codes.size() - i);
        const uint32_t *c = codes.data() + i;
        // Sixteen or eight at a time while all of them are below 0x80, then
        // one at a time.
#if defined(__SSE2__)
        __m128i escapes = _mm_setzero_si128();
        const __m128i kEscape = _mm_set1_epi8(0x1B), kAscii = _mm_set1_epi32(0x7F);
        for (; n + 16 <= most; n += 16) {
            auto at = [&](size_t k) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + n + k));
            };
            __m128i a = at(0), b = at(4), d = at(8), e = at(12);
            __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e));
            // Every bit above the low seven clear in all of them.
            __m128i high = _mm_andnot_si128(kAscii, all);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) break;
            __m128i narrowed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e));
            escapes = _mm_or_si128(escapes, _mm_cmpeq_epi8(narrowed, kEscape));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + n), narrowed);
        }
        if (_mm_movemask_epi8(escapes) != 0) *escape = true;
#endif
        bool escaped = false;
        for (; n + 8 <= most; n += 8) {
            if ((c[n] | c[n + 1] | c[n + 2] | c[n + 3] | c[n + 4] | c[n + 5] | c[n + 6] |
                 c[n + 7]) >= 0x80)
                break;
            for (size_t k = 0; k < 8; ++k) {
                bytes[n + k] = static_cast<char>(c[n + k]);
                escaped |= c[n + k] == 0x1B;
            }
        }
        for (; n < most && c[n] < 0x80; ++n) {
            bytes[n] = static_cast<char>(c[n]);
            escaped |= c[n] == 0x1B;
        }
        if (escaped) *escape = true;
        out->append(bytes, n);
        i += n;
        if (n < kNarrowed) break;
    }
    return i;
}

// ------------------------------------------------------------ converter

CodeConverter::~CodeConverter() {
    for (auto &entry : tables_) {
        if (entry.second.descriptor != nullptr)
            iconv_close(static_cast<iconv_t>(entry.second.descriptor));
    }
}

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
    ConversionTables *tables = info.iconvName != nullptr ? &Tables(info.iconvName) : nullptr;
    return prepared_.emplace(id, PreparedCharset{info, tables}).first->second;
}

void *CodeConverter::Descriptor(ConversionTables &tables) {
    if (!tables.opened) {
        tables.opened = true;
        iconv_t cd = iconv_open("UTF-8", tables.iconvName.c_str());
        tables.descriptor =
            cd == reinterpret_cast<iconv_t>(-1) ? nullptr : static_cast<void *>(cd);
    }
    return tables.descriptor;
}

bool CodeConverter::ConvertExactly(ConversionTables &tables, std::string_view bytes,
                                   std::string *out) {
    void *d = Descriptor(tables);
    if (d == nullptr) return false;
    auto cd = static_cast<iconv_t>(d);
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
        if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    char *o = buffer;
    size_t oLeft = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) == static_cast<size_t>(-1)) return false;
    converted.append(buffer, static_cast<size_t>(o - buffer));
    if (converted.empty()) return false;
    out->append(converted);
    return true;
}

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

const std::string &CodeConverter::DoubleByte(const PreparedCharset &set, uint16_t code) {
    ConversionTables &tables = *set.tables;
    auto found = tables.pairs.find(code);
    if (found != tables.pairs.end()) return found->second;
    auto lead = static_cast<uint8_t>(code >> 8), trail = static_cast<uint8_t>(code & 0xFF);
    char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::string s;
    // The pair must be one character. One that is not is one bad sequence
    // when its trail is a byte the set pairs with lead bytes and no ASCII
    // character; any other trail was no part of it: the lead alone is
    // bad, and the trail (0 for a lead byte that ended the text, which
    // stands for no byte) is shown on its own.
    if (!ConvertExactly(tables, std::string_view(pair, 2), &s) || CodePointCount(s) != 1) {
        s.clear();
        AppendUtf8(kReplacement, &s);
        bool pairs = trail >= set.info.trailFirst && trail <= set.info.trailLast;
        if (trail != 0 && !pairs) s.append(SingleByte(tables, trail));
    }
    return tables.pairs.emplace(code, std::move(s)).first->second;
}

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
            out->append(DoubleByte(set, static_cast<uint16_t>(code)));
        }
        return;
    case CharsetKind::kMacTable:
        if (code > 0xFF) break;
        AppendUtf8(code < 0x80 ? code : info.macTable[code - 0x80], out);
        return;
    case CharsetKind::kUnmapped:
    case CharsetKind::kDefault:
    case CharsetKind::kWholeSegment:
    case CharsetKind::kUtf8:
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
            return;
        }
        break;
    }
    AppendUtf8(kReplacement, out);
}

namespace {

// Every byte of a set as shown, made once for the process: each converter
// (one a reading, one each chunk of a parallel reading) made its own
// otherwise, 256 conversions a set.
struct SharedSingles {
    std::array<std::string, 256> single;
    bool asciiAsItself = false;
};

std::mutex &SinglesLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, SharedSingles> &Singles() {
    static std::map<std::string, SharedSingles> singles;
    return singles;
}

}  // namespace

void CodeConverter::FillSingleBytes(ConversionTables &tables) {
    {
        std::lock_guard<std::mutex> guard(SinglesLock());
        auto found = Singles().find(tables.iconvName);
        if (found != Singles().end()) {
            tables.single = found->second.single;
            tables.singleReady.fill(true);
            tables.asciiAsItself = found->second.asciiAsItself;
            tables.allSingle = true;
            return;
        }
    }
    bool ascii = true;
    for (uint32_t b = 0; b < 256; ++b) {
        const std::string &s = SingleByte(tables, static_cast<uint8_t>(b));
        if (b < 0x80) ascii = ascii && s.size() == 1 && static_cast<uint8_t>(s[0]) == b;
    }
    tables.asciiAsItself = ascii;
    tables.allSingle = true;
    std::lock_guard<std::mutex> guard(SinglesLock());
    Singles().emplace(tables.iconvName, SharedSingles{tables.single, ascii});
}

void CodeConverter::AppendCodes(const PreparedCharset &set, std::span<const uint32_t> codes,
                                std::string *out) {
    CharsetKind kind = set.info.kind;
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
            bool escape = false;
            i = AppendAsciiCodes(codes, i, out, &escape) - 1;
        } else if (c <= 0xFF) {
            out->append(tables.single[c]);
        } else if (kind == CharsetKind::kDoubleByte) {
            out->append(DoubleByte(set, static_cast<uint16_t>(c)));
        } else {
            AppendUtf8(kReplacement, out);
        }
    }
}

void CodeConverter::AppendWhole(const char *name, std::string_view bytes, std::string *out) {
    BeginWhole(name);
    char *in = const_cast<char *>(bytes.data());
    size_t left = bytes.size();
    ConvertWhole(&in, &left, out);
    std::string rest(in, left);
    EndWhole(&rest, out);
}

void CodeConverter::BeginWhole(const char *name) {
    whole_ = Descriptor(Tables(name));
    if (whole_ != nullptr)
        iconv(static_cast<iconv_t>(whole_), nullptr, nullptr, nullptr, nullptr);
    utf7_ = std::string_view(name) == "UTF-7";
    iso2022_ = std::string_view(name) == "ISO-2022-JP";
    jisPairs_ = false;
}

void CodeConverter::FeedWhole(std::string *bytes, std::string *out) {
    char *in = bytes->data();
    size_t left = bytes->size();
    ConvertWhole(&in, &left, out);
    bytes->erase(0, bytes->size() - left);
}

void CodeConverter::EndWhole(std::string *bytes, std::string *out) {
    // A sequence cut off by the segment's end is one bad sequence.
    if (!bytes->empty()) AppendUtf8(kReplacement, out);
    bytes->clear();
    if (whole_ != nullptr) {
        char buffer[64];
        char *o = buffer;
        size_t oLeft = sizeof buffer;
        iconv(static_cast<iconv_t>(whole_), nullptr, nullptr, &o, &oLeft);
        out->append(buffer, static_cast<size_t>(o - buffer));
    }
}

// The escapes among bytes iconv has taken: each is taken whole, and no
// byte of a JIS X 0208 pair is ESC.
void CodeConverter::FollowIso2022Escapes(const char *from, const char *to) {
    for (const char *p = from; p + 2 < to; ++p) {
        if (p[0] != '\x1B') continue;
        if (p[1] == '$' && (p[2] == 'B' || p[2] == '@')) jisPairs_ = true;
        if (p[1] == '(' && (p[2] == 'B' || p[2] == 'J')) jisPairs_ = false;
    }
}

void CodeConverter::ConvertWhole(char **in, size_t *left, std::string *out) {
    if (whole_ == nullptr) {
        // No conversion at all: every byte is bad.
        for (size_t i = 0; i < *left; ++i) AppendUtf8(kReplacement, out);
        *in += *left;
        *left = 0;
        return;
    }
    auto cd = static_cast<iconv_t>(whole_);
    char buffer[1024];
    while (*left > 0) {
        char *o = buffer;
        size_t oLeft = sizeof buffer;
        char *before = *in;
        size_t r = iconv(cd, in, left, &o, &oLeft);
        out->append(buffer, static_cast<size_t>(o - buffer));
        if (iso2022_) FollowIso2022Escapes(before, *in);
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (errno != EILSEQ) return;  // EINVAL: cut off, kept for more bytes
        AppendUtf8(kReplacement, out);
        auto isJis = [](char c) { return c >= 0x21 && c <= 0x7E; };
        size_t bad =
            iso2022_ && jisPairs_ && *left >= 2 && isJis((*in)[0]) && isJis((*in)[1]) ? 2 : 1;
        *in += bad;
        *left -= bad;
        // A bad byte inside base64 ends it: what follows is read afresh,
        // as the text outside base64, and not as bits of a broken run.
        if (utf7_) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

const std::string &CodeConverter::Windows1252(uint8_t byte) {
    if (windows1252_ == nullptr) windows1252_ = &Tables("CP1252");
    return SingleByte(*windows1252_, byte);
}

}  // namespace xmbox::internal
