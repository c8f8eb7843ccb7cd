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
#ifndef XMBOX_CLI_RENDER_H
#define XMBOX_CLI_RENDER_H

#include "cli/charsets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xmbox_cli {

class Renderer {
  public:
    explicit Renderer(uint32_t charsetId = kDefaultCharset) : charset_(charsetId) {}

    // Routine 90.
    void SelectCharset(uint32_t charsetId);
    // Routine 1.
    void Character(uint32_t code) { segment_.push_back(code); }
    // Routine 49: a field begins; anything shown since the last field end
    // is dropped.
    void BeginField();
    // Routine 50: the field's text.
    std::string EndField();

    // The selection in force, which a reading that continues in another
    // input (the next window of a large mailbox) carries over.
    uint32_t charset() const { return charset_; }

    static constexpr uint32_t kDefaultCharset = 0x14B00000u;

  private:
    void FlushSegment();
    void ShowDefaultSegment();

    uint32_t charset_;
    std::vector<uint32_t> segment_;
    std::string text_;
    CodeConverter converter_;
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_RENDER_H
