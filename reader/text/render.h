// reader/text: what the module sends turned into UTF-8. The rendering of
// a field (this header), the character sets (charsets.h), UTF-8
// (utf8.h), the converters of the Windows build (iconv_win32.h) and the
// generated tables beside their generators. It depends on nothing else of
// the library.
//
// Turns the character output of a message summary into UTF-8 text.
//
// The module sends 16-bit codes through routine 1 under the character set
// last selected through routine 90; the selection outlives fields and
// messages. A segment is what lies between two selections or a field's
// edges; its text is made as its codes come, a piece at a time:
//
// - Under CHARSET_DEFAULT a code is a UTF-16 code unit: a BMP code point,
//   or, a high surrogate followed at once by a low one, the two halves of
//   one character beyond U+FFFF (as the module sends those of UTF-8
//   words); a surrogate on its own shows as U+FFFD. A run of codes 0x80 to
//   0xFF with nothing else between them is shown as the UTF-8 text it
//   spells when it is well-formed UTF-8 as a whole (raw 8-bit headers),
//   else each code as Windows-1252. A segment of codes below 0x80 that
//   holds ESC $ B or ESC $ @ is ISO-2022-JP text, converted as a whole.
// - Every other set goes through its conversion (charsets.h).
#ifndef XMBOX_READER_TEXT_RENDER_H
#define XMBOX_READER_TEXT_RENDER_H

#include "reader/text/charsets.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace xmbox::internal {

class Renderer {
  public:
    explicit Renderer(uint32_t charsetId = kDefaultCharset)
        : charset_(charsetId), set_(&converter_.Prepare(charsetId)) {}

    // Routine 90.
    void SelectCharset(uint32_t charsetId);
    // Routine 1, once a character: the store is all it does while the
    // piece has room.
    void Character(uint32_t code) {
        if (length_ == piece_.size()) ShowPiece();
        piece_[length_++] = code;
    }
    // Room for codes stored into the piece directly, as Character stores
    // them: from *at up to *end (never empty). A caller that stores codes
    // there tells StoredUpTo where it stopped before any other call.
    void OpenRoom(uint32_t **at, uint32_t **end) {
        if (length_ == piece_.size()) ShowPiece();
        *at = piece_.data() + length_;
        *end = piece_.data() + piece_.size();
    }
    void StoredUpTo(const uint32_t *at) { length_ = static_cast<size_t>(at - piece_.data()); }
    // Routine 49: a field begins; anything shown since the last field end
    // is dropped.
    void BeginField();
    // Routine 50: the field's text.
    std::string EndField();
    // The same into *text, whose room the renderer takes over for the
    // next field in exchange: a caller that reuses its strings allocates
    // nothing from field to field.
    void EndField(std::string *text);

    // The selection in force, which a reading that continues in another
    // input (the next window of a large mailbox) carries over.
    uint32_t charset() const { return charset_; }

    static constexpr uint32_t kDefaultCharset = 0x14B00000u;

  private:
    void ShowPiece();
    void ShowCodes(std::span<const uint32_t> codes);
    void EndSegment();
    void StartSegment();
    void ShowDefault(std::span<const uint32_t> codes);
    void TakeRunByte(uint8_t byte);
    void EndRun();
    void ShowRunAs1252();
    void ShowWhole(std::span<const uint32_t> codes);
    void ShowUtf8(std::span<const uint32_t> codes);

    CodeConverter converter_;  // first: set_ points into it
    uint32_t charset_;
    const PreparedCharset *set_;  // charset_, resolved
    // Codes are shown a piece at a time as they come, so that a field
    // costs its text and little more: the piece's first length_ codes.
    std::array<uint32_t, 4096> piece_;
    size_t length_ = 0;
    std::string text_;

    // The segment in progress (render.cpp tells what each part means).
    size_t segmentStart_ = 0;
    bool asciiOnly_ = true;
    bool escape_ = false;
    bool inRun_ = false;
    bool runIs1252_ = false;
    size_t runStart_ = 0;
    Utf8Checker runCheck_;
    bool wholeOpen_ = false;
    std::string bytes_;           // a whole segment's bytes not yet converted
    uint32_t highSurrogate_ = 0;  // under the default set, waiting for its low half
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_TEXT_RENDER_H
