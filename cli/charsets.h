// How the host shows a character code under each character-set id of the
// module's numbering: glibc's iconv by its own tables, and the Mac OS sets
// from tables generated from Python's codecs (mac_tables.inc).
#ifndef XMBOX_CLI_CHARSETS_H
#define XMBOX_CLI_CHARSETS_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace xmbox_cli {

enum class CharsetKind {
    kDefault,       // codes are BMP code points, with the run rules of render.h
    kSingleByte,    // each code is one byte, converted by iconv
    kDoubleByte,    // a code above 0xFF is lead * 256 + trail, converted by iconv
    kWholeSegment,  // a segment's bytes are converted together by iconv (UTF-7)
    kMacTable,      // bytes 0x80 to 0xFF through a generated table
    kUnmapped,      // ASCII below 0x80, U+FFFD above (Mac OS Hebrew, unknown ids)
};

struct CharsetInfo {
    CharsetKind kind;
    const char *iconvName;     // for the iconv kinds
    const uint16_t *macTable;  // 128 entries, for kMacTable
};

CharsetInfo DescribeCharset(uint32_t charsetId);

// Appends the UTF-8 form of a code point; a surrogate becomes U+FFFD.
void AppendUtf8(uint32_t codePoint, std::string *out);
inline constexpr uint32_t kReplacement = 0xFFFD;

// Whether bytes are well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no cut-off sequence.
bool IsWellFormedUtf8(std::string_view bytes);

// The conversions, with the iconv descriptors and the single-byte tables
// kept open for the life of the converter.
class CodeConverter {
  public:
    CodeConverter() = default;
    ~CodeConverter();
    CodeConverter(const CodeConverter &) = delete;
    CodeConverter &operator=(const CodeConverter &) = delete;

    // One code under a kSingleByte, kDoubleByte, kMacTable or kUnmapped
    // set; a code that does not convert gives one U+FFFD.
    void AppendCode(const CharsetInfo &info, uint32_t code, std::string *out);
    // Bytes converted together (UTF-7, ISO-2022-JP); a byte iconv refuses
    // gives one U+FFFD and the conversion goes on after it.
    void AppendWhole(const char *iconvName, std::string_view bytes, std::string *out);
    // One byte shown as Windows-1252; a byte that set leaves undefined
    // gives U+FFFD.
    void AppendWindows1252(uint8_t byte, std::string *out);

  private:
    void *Descriptor(const char *iconvName);
    // Converts bytes completely to UTF-8 into *out; false if iconv refuses
    // any of them.
    bool ConvertExactly(const char *iconvName, std::string_view bytes, std::string *out);
    const std::string &SingleByte(const char *iconvName, uint8_t byte);

    std::map<std::string, void *> descriptors_;
    std::map<std::string, std::array<std::string, 256>> singleByte_;
    std::map<std::string, std::array<bool, 256>> singleByteReady_;
    std::map<std::string, std::map<uint16_t, std::string>> doubleByte_;
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_CHARSETS_H
