// Turns the character output of a message summary into UTF-8 text.
//
// The module sends 16-bit codes through routine 1 under the character set
// last selected through routine 90; the selection outlives fields and
// messages. A segment is what lies between two selections or a field's
// edges, and it is shown when it ends:
//
// - Under CHARSET_DEFAULT a code is a BMP code point (a surrogate shows as
//   U+FFFD). A run of codes 0x80 to 0xFF with nothing else between them is
//   shown as the UTF-8 text it spells when it is well-formed UTF-8 as a
//   whole (raw 8-bit headers), else each code as Windows-1252. A segment
//   of codes below 0x80 that holds ESC $ B or ESC $ @ is ISO-2022-JP text,
//   converted as a whole.
// - Every other set goes through its conversion (charsets.h).
// - A zero, code 0 or a character 0 a conversion made, shows as U+FFFD.
#ifndef XMBOX_CLI_RENDER_H
#define XMBOX_CLI_RENDER_H

#include "cli/charsets.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xmbox_cli {

class Renderer {
  public:
    explicit Renderer(uint32_t charsetId = kDefaultCharset)
        : charset_(charsetId), set_(&converter_.Prepare(charsetId)) {}

    // Routine 90.
    void SelectCharset(uint32_t charsetId);
    // Routine 1, once a character: the store is all it does while there
    // is room.
    void Character(uint32_t code) {
        if (length_ < segment_.size()) {
            segment_[length_++] = code;
        } else {
            Grow(code);
        }
    }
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
    void Grow(uint32_t code);
    void FlushSegment();
    void ReplaceZeros(size_t from);
    void ShowDefaultSegment(std::span<const uint32_t> segment);

    CodeConverter converter_;  // first: set_ points into it
    uint32_t charset_;
    const PreparedCharset *set_;     // charset_, resolved
    std::vector<uint32_t> segment_;  // room for the segment: its first length_ codes
    size_t length_ = 0;
    std::string text_;
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_RENDER_H
