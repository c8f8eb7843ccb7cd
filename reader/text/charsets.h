// How the host shows a character code under each character-set id of the
// module's numbering: glibc's iconv by its own tables, and the Mac OS sets
// from tables generated from Python's codecs (mac_tables.inc).
#ifndef XMBOX_READER_TEXT_CHARSETS_H
#define XMBOX_READER_TEXT_CHARSETS_H

#include "reader/text/utf8.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xmbox::internal {

enum class CharsetKind {
    kDefault,       // codes are BMP code points, with the run rules of render.h
    kSingleByte,    // each code is one byte, converted by iconv
    kDoubleByte,    // a code above 0xFF is lead * 256 + trail, converted by iconv
    kWholeSegment,  // a segment's bytes are converted together by iconv (UTF-7)
    kUtf8,          // a segment's bytes are UTF-8, each bad sequence one U+FFFD
    kMacTable,      // bytes 0x80 to 0xFF through a generated table
    kUnmapped,      // ASCII below 0x80, U+FFFD above (Mac OS Hebrew, unknown ids)
};

struct CharsetInfo {
    CharsetKind kind;
    const char *iconvName;     // for the iconv kinds
    const uint16_t *macTable;  // 128 entries, for kMacTable
    // kDoubleByte: the trail bytes from 0x80 up that the set pairs with a
    // lead byte (every set here also takes some ASCII bytes as trails).
    uint8_t trailFirst = 0, trailLast = 0;
};

CharsetInfo DescribeCharset(uint32_t charsetId);

// Appends codes, every one below 0x100, as the bytes they are.
void AppendBytes(std::span<const uint32_t> codes, std::string *out);
// Appends the codes from codes[from] on that are below 0x80, as the bytes
// they are, up to the first that is not; gives its index (codes.size()
// when there is none). *escape is set when one of them is ESC.
size_t AppendAsciiCodes(std::span<const uint32_t> codes, size_t from, std::string *out,
                        bool *escape);

// What one iconv set has converted so far, kept for the life of the
// converter: its descriptor, opened at the first conversion, and the text
// of every byte and pair already shown.
struct ConversionTables {
    std::string iconvName;
    bool opened = false;
    void *descriptor = nullptr;  // null when iconv lacks the set
    std::array<bool, 256> singleReady{};
    std::array<std::string, 256> single;
    // Set once every byte is in single: whether each of 0x00 to 0x7F
    // shows as itself, as it does in every ASCII-based set.
    bool allSingle = false;
    bool asciiAsItself = false;
    std::unordered_map<uint16_t, std::string> pairs;
};

// A character-set id resolved for rendering: its kind and, for the iconv
// kinds, its tables. Resolving takes a search by id and by name, so it is
// done once per selection, never per character.
struct PreparedCharset {
    CharsetInfo info;
    ConversionTables *tables;  // null for the kinds that need no iconv
};

// The conversions, with the iconv descriptors and the single-byte tables
// kept open for the life of the converter.
class CodeConverter {
  public:
    CodeConverter() = default;
    ~CodeConverter();
    CodeConverter(const CodeConverter &) = delete;
    CodeConverter &operator=(const CodeConverter &) = delete;

    // The set for an id; the record stays valid, at the same address, for
    // the life of the converter.
    const PreparedCharset &Prepare(uint32_t charsetId);

    // Codes under a kSingleByte, kDoubleByte, kMacTable or kUnmapped set,
    // each shown on its own; a code that does not convert gives one U+FFFD.
    void AppendCodes(const PreparedCharset &set, std::span<const uint32_t> codes,
                     std::string *out);
    void AppendCode(const PreparedCharset &set, uint32_t code, std::string *out);
    // Bytes converted together (UTF-7, ISO-2022-JP), all at once.
    void AppendWhole(const char *iconvName, std::string_view bytes, std::string *out);

    // The same for bytes that arrive in pieces: BeginWhole, then
    // FeedWhole for each piece, then EndWhole. FeedWhole converts what it
    // can and leaves in *bytes the start of a sequence that the next piece
    // may complete (a few bytes); EndWhole shows what is left. Each bad
    // sequence gives one U+FFFD and the conversion goes on after it: a
    // pair of JIS X 0208 bytes is one sequence, and under UTF-7 the
    // conversion starts afresh, outside base64, at the next byte.
    void BeginWhole(const char *iconvName);
    void FeedWhole(std::string *bytes, std::string *out);
    void EndWhole(std::string *bytes, std::string *out);

    // One byte shown as Windows-1252; a byte that set leaves undefined
    // gives U+FFFD.
    const std::string &Windows1252(uint8_t byte);
    void AppendWindows1252(uint8_t byte, std::string *out) { out->append(Windows1252(byte)); }

  private:
    ConversionTables &Tables(const char *iconvName);
    void *Descriptor(ConversionTables &tables);
    // Converts bytes completely to UTF-8 into *out; false if iconv refuses
    // any of them.
    bool ConvertExactly(ConversionTables &tables, std::string_view bytes, std::string *out);
    const std::string &SingleByte(ConversionTables &tables, uint8_t byte);
    void FillSingleBytes(ConversionTables &tables);
    const std::string &DoubleByte(const PreparedCharset &set, uint16_t pair);
    // Converts bytes [*in, *in + *left) into *out up to a sequence cut off
    // by their end, which stays in them.
    void ConvertWhole(char **in, size_t *left, std::string *out);
    void FollowIso2022Escapes(const char *from, const char *to);

    // Both maps hand out addresses of their entries, which neither moves.
    std::map<std::string, ConversionTables> tables_;
    std::map<uint32_t, PreparedCharset> prepared_;
    ConversionTables *windows1252_ = nullptr;

    // The whole conversion in progress.
    void *whole_ = nullptr;  // its descriptor; null when iconv lacks the set
    bool utf7_ = false;      // starts afresh after a bad sequence
    bool iso2022_ = false;   // follows the escapes, for the length of a bad sequence
    bool jisPairs_ = false;  // ISO-2022-JP: JIS X 0208 selected
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_TEXT_CHARSETS_H
