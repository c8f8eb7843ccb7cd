// UTF-8 as the host side writes and checks it. The renderer and the
// command's display of its text share these, so that both judge a byte
// sequence alike.
#ifndef XMBOX_READER_TEXT_UTF8_H
#define XMBOX_READER_TEXT_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmbox::internal {

// Appends the UTF-8 form of a code point; a surrogate becomes U+FFFD.
void AppendUtf8(uint32_t codePoint, std::string *out);
inline constexpr uint32_t kReplacement = 0xFFFD;

// Whether bytes are well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no cut-off sequence.
bool IsWellFormedUtf8(std::string_view bytes);

// Well-formed UTF-8 judged a byte at a time, by the table of well-formed
// byte sequences: each byte either goes on with a prefix of a well-formed
// sequence or is refused on the spot, so a text is well-formed exactly when
// no byte is refused and no sequence is left open at its end. A refused
// byte is not taken: the checker is back at a sequence's start, where the
// byte may begin a sequence of its own. The bytes taken since the last
// complete sequence are then a maximal subpart (the longest start of a
// well-formed sequence), which shows as one U+FFFD.
class Utf8Checker {
  public:
    enum Step { kTaken, kComplete, kRefused };
    Step Take(uint8_t byte);
    // Bytes of an unfinished sequence taken so far: 0 between sequences.
    unsigned open() const { return taken_; }
    void Reset() { taken_ = need_ = 0; }

  private:
    uint8_t taken_ = 0, need_ = 0;      // of the sequence in progress
    uint8_t low_ = 0x80, high_ = 0xBF;  // the next continuation byte's range
};

// Appends bytes as UTF-8 text: a well-formed sequence as it is, each bad
// sequence (a maximal subpart, or a byte that starts none) as one U+FFFD.
void AppendUtf8Text(std::string_view bytes, std::string *out);
// Where a piece of a text may end near `at` (at or after it, at most three
// bytes on, or the text's end) so that the piece and the rest decode
// alone as they decode together: never inside a maximal subpart.
size_t Utf8PieceEnd(std::string_view text, size_t at);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_TEXT_UTF8_H
