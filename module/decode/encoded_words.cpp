// RFC 2047 encoded words inside header values.
//
// The decoder is lenient by design: whatever does not parse as an encoded
// word goes to the host unchanged, and bad characters inside a word's text
// are decoded by fixed rules rather than refused. Values come straight
// from the mailbox, are not zero-terminated and may hold any byte, so every
// position is an offset checked against the value's length before it is
// read, in arithmetic that cannot wrap however long the value is.
#include "module/decode/header_decoder.h"

#include "module/entry/so_routines.h"
#include "platform/process_heap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// At most 31 label bytes and a terminating zero.
constexpr uint32_t kLabelCapacity = 32;

// An encoded word that parsed, as offsets into its value.
struct EncodedWord {
    char label[kLabelCapacity];
    bool base64;          // "B" or "b"; otherwise "Q" or "q"
    uint32_t textStart;   // first byte of the encoded text
    uint32_t textLength;  // bytes of encoded text, possibly 0
    uint32_t resume;      // where the value goes on; its length when finished
    bool closed;          // the text ended at "?=", not at a zero byte or the end
};

// Parses the word that starts with "=?" at value[at]. False when it is not
// well formed, in which case only its "=" is plain and the caller looks at
// the following bytes again.
bool ParseEncodedWord(const uint8_t *value, uint32_t length, uint32_t at, EncodedWord *word) {
    if (length - at < 2 || value[at] != '=' || value[at + 1] != '?') return false;
    // From here on positions are counted within `rest`, so nothing is added
    // to an offset that might already be near the top of the 32-bit range.
    const uint8_t *rest = value + at + 2;
    uint32_t left = length - at - 2;

    uint32_t labelLength = 0;
    for (;; ++labelLength) {
        if (labelLength == left) return false;
        uint8_t c = rest[labelLength];
        if (c == '?') break;
        if (c == 0 || labelLength == kLabelCapacity - 1) return false;
    }
    std::memcpy(word->label, rest, labelLength);
    word->label[labelLength] = '\0';

    // The encoding letter and the "?" after it; labelLength < left here.
    if (left - labelLength < 3) return false;
    uint8_t encoding = rest[labelLength + 1];
    if (rest[labelLength + 2] != '?') return false;
    if (encoding == 'B' || encoding == 'b')
        word->base64 = true;
    else if (encoding == 'Q' || encoding == 'q')
        word->base64 = false;
    else
        return false;

    // The text ends before "?=", before a zero byte, or at the end of the
    // value. The byte after a zero byte that ended it is passed over, as a
    // "?=" would be.
    uint32_t start = labelLength + 3;
    uint32_t end = start;
    uint32_t resume = left;
    bool closed = false;
    for (; end < left; ++end) {
        uint8_t c = rest[end];
        if (c == 0) {
            resume = left - end > 2 ? end + 2 : left;
            break;
        }
        if (c == '?' && left - end >= 2 && rest[end + 1] == '=') {
            resume = end + 2;
            closed = true;
            break;
        }
    }
    word->textStart = at + 2 + start;
    word->textLength = end - start;
    word->resume = at + 2 + resume;
    word->closed = closed;
    return true;
}

void SendCode(const FilterInstance *instance, uint32_t code) {
    CallRoutine<SO_CHARACTER>(instance, code);
}

uint32_t Utf8SequenceLength(uint8_t first) {
    if (first >= 0xC0 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF7) return 4;
    if (first >= 0xF8 && first <= 0xFB) return 5;
    if (first >= 0xFC && first <= 0xFD) return 6;
    return 0;  // a stray continuation byte, 0xFE or 0xFF
}

constexpr uint8_t kUtf8LeadMask[7] = {0x00, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

// A character beyond U+FFFF goes out as its UTF-16 pair, high then low,
// as a 16-bit host takes it.
void SendSurrogatePair(const FilterInstance *instance, uint32_t codePoint) {
    uint32_t offset = codePoint - 0x10000u;
    SendCode(instance, 0xD800u + (offset >> 10));
    SendCode(instance, 0xDC00u + (offset & 0x3FFu));
}

// Whether a 4-byte sequence spells a character beyond U+FFFF: all three
// continuation bytes present and of the form 10xxxxxx, and the value
// neither overlong nor past U+10FFFF.
constexpr bool IsSupplementary(uint32_t value, bool continued) {
    return continued && value >= 0x10000u && value <= 0x10FFFFu;
}

// In a sequence of two or three bytes the continuation bytes are taken
// whatever they are, and overlong forms pass. A whole 4-byte sequence of
// U+10000 to U+10FFFF is a surrogate pair; every other sequence of four or
// more bytes is one replacement character, and uses up all its bytes.
void SendUtf8(const FilterInstance *instance, const uint8_t *text, std::size_t length) {
    std::size_t k = 0;
    while (k < length) {
        uint8_t first = text[k++];
        if (first <= 0x7F) {
            SendCode(instance, first);
            continue;
        }
        uint32_t n = Utf8SequenceLength(first);
        uint32_t v = first & kUtf8LeadMask[n];
        bool continued = true;
        for (uint32_t m = 1; m < n; ++m, ++k) {
            uint8_t next = k < length ? text[k] : 0;  // a cut-off sequence ends the text
            continued = continued && (next & 0xC0u) == 0x80u;
            v = v * 64 + (next & 0x3Fu);
        }
        if (n <= 3)
            SendCode(instance, v);
        else if (n == 4 && IsSupplementary(v, continued))
            SendSurrogatePair(instance, v);
        else
            SendCode(instance, 0xFFFDu);
    }
}

// Bytes of a single-byte set go out one by one; in a double-byte set a
// lead byte and the byte after it form one code.
void SendInCharset(const FilterInstance *instance, uint32_t charsetId, const uint8_t *text,
                   std::size_t length) {
    bool mayPair = (charsetId & CHARSET_SINGLE_BYTE) == 0;
    std::size_t k = 0;
    while (k < length) {
        uint32_t code = text[k++];
        if (mayPair && UTIsLeadByte(charsetId, code) != 0) {
            uint32_t trail = k < length ? text[k++] : 0;
            code = code * 256 + trail;
        }
        SendCode(instance, code);
    }
}

// Selects the word's set and sends its decoded text. False when the
// working buffer could not be had.
bool SendEncodedWord(const FilterInstance *instance, const uint8_t *value,
                     const EncodedWord &word) {
    // The text lies inside the value after at least "=?", "?", a letter and
    // "?", so its length is at most UINT32_MAX - 5 and one more byte cannot
    // wrap even where size_t is 32 bits wide.
    std::size_t size = std::size_t{word.textLength} + 1;
    void *heap = GetProcessHeap();
    auto *text = static_cast<uint8_t *>(HeapAlloc(heap, 0, size));
    if (text == nullptr) return false;
    std::memcpy(text, value + word.textStart, word.textLength);
    text[word.textLength] = 0;
    if (word.base64)
        DecodeBase64InPlace(text, word.textLength);
    else
        DecodeQInPlace(text, word.textLength);
    std::size_t decoded = std::strlen(reinterpret_cast<const char *>(text));

    uint32_t charsetId = CharsetIdFromName(word.label);
    if (charsetId == CHARSET_UTF8) {
        // The host never sees the UTF-8 id: the module decodes UTF-8 itself
        // into codes of the default set.
        CallRoutine<SO_CHARSET>(instance, uint32_t{CHARSET_DEFAULT});
        SendUtf8(instance, text, decoded);
    } else {
        CallRoutine<SO_CHARSET>(instance, charsetId);
        SendInCharset(instance, charsetId, text, decoded);
    }
    HeapFree(heap, 0, text);
    return true;
}

constexpr uint32_t Base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26u;
    if (c >= '0' && c <= '9') return c - '0' + 52u;
    if (c == '+') return 62;
    return 63;  // "/", and every byte outside the alphabet
}

constexpr uint32_t HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10u;
    return 0;
}

// A byte's value in a group: Base64Value's, or kGroupEnd for the "=" or
// zero byte that ends a group early. Looked up, not branched over: the
// bytes of a text come in no order a branch could guess.
constexpr uint8_t kGroupEnd = 64;

struct ByteTable {
    uint8_t of[256];
};

constexpr ByteTable kBase64Values = [] {
    ByteTable table{};
    for (uint32_t c = 0; c < 256; ++c)
        table.of[c] = c == '=' || c == 0
                          ? kGroupEnd
                          : static_cast<uint8_t>(Base64Value(static_cast<uint8_t>(c)));
    return table;
}();

constexpr ByteTable kHexDigitValues = [] {
    ByteTable table{};
    for (uint32_t c = 0; c < 256; ++c)
        table.of[c] = static_cast<uint8_t>(HexDigitValue(static_cast<uint8_t>(c)));
    return table;
}();

uint32_t PastBlanks(const uint8_t *value, uint32_t length, uint32_t at) {
    while (at < length && (value[at] == ' ' || value[at] == '\t')) ++at;
    return at;
}

}  // namespace

// The selected set is never restored after a word: plain bytes that follow
// go out under it, here and in later values, until another word selects.
//
// Writers split a long text over several words, and fold between them: the
// spaces and tabs between a word closed by its "?=" and the next word that
// parses are no part of the text and are not sent. Blanks before plain
// bytes or a rejected word, or after a word that a zero byte or the value's
// end cut short, are.
void DecodeHeaderValue(FilterInstance *instance, const uint8_t *value, uint32_t length) {
    if (value == nullptr) return;
    uint32_t p = 0;
    while (p < length) {
        EncodedWord word;
        if (value[p] != '=' || !ParseEncodedWord(value, length, p, &word)) {
            SendCode(instance, value[p]);
            ++p;
            continue;
        }
        for (;;) {
            // Out of memory ends the value silently; the caller closes the
            // field as usual.
            if (!SendEncodedWord(instance, value, word)) return;
            p = word.resume;
            if (!word.closed) break;
            uint32_t next = PastBlanks(value, length, p);
            if (next == p || !ParseEncodedWord(value, length, next, &word)) break;
            p = next;
        }
    }
}

// Output never overtakes input (a group of at least four input bytes
// writes at most three), so the work is done in place. Groups are not
// realigned after an early end: the next one starts five bytes on.
uint8_t *DecodeBase64InPlace(uint8_t *text, uint32_t length) {
    uint32_t i = 0;
    uint32_t o = 0;
    while (i < length) {
        if (length - i >= 4) {  // a whole group, most often of four values
            uint32_t a = kBase64Values.of[text[i]];
            uint32_t b = kBase64Values.of[text[i + 1]];
            uint32_t c = kBase64Values.of[text[i + 2]];
            uint32_t d = kBase64Values.of[text[i + 3]];
            if ((a | b | c | d) < kGroupEnd) {
                text[o++] = static_cast<uint8_t>(a * 4 + b / 16);
                text[o++] = static_cast<uint8_t>(b * 16 + c / 4);
                text[o++] = static_cast<uint8_t>(c * 64 + d);
                if (length - i == 4) break;
                i += 4;
                continue;
            }
        }
        uint32_t values[4] = {};
        uint32_t j = 0;
        bool endedEarly = false;
        while (j < 4 && j < length - i) {
            uint32_t value = kBase64Values.of[text[i + j]];
            if (value == kGroupEnd) {
                endedEarly = true;
                break;
            }
            values[j++] = value;
        }
        if (j >= 2) text[o++] = static_cast<uint8_t>(values[0] * 4 + values[1] / 16);
        if (j >= 3) text[o++] = static_cast<uint8_t>(values[1] * 16 + values[2] / 4);
        if (j == 4) text[o++] = static_cast<uint8_t>(values[2] * 64 + values[3]);
        uint32_t step = endedEarly ? 5 : 4;
        if (length - i <= step) break;
        i += step;
    }
    text[o] = 0;
    return text;
}

// An escape cut off by the end of the text takes 0 for each missing digit.
uint8_t *DecodeQInPlace(uint8_t *text, uint32_t length) {
    uint32_t i = 0;
    uint32_t o = 0;
    while (i < length) {
        uint8_t c = text[i];
        if (c == '=') {
            uint32_t left = length - i;
            uint32_t high = left > 1 ? kHexDigitValues.of[text[i + 1]] : 0;
            uint32_t low = left > 2 ? kHexDigitValues.of[text[i + 2]] : 0;
            text[o++] = static_cast<uint8_t>(high * 16 + low);
            i = left > 3 ? i + 3 : length;
        } else {
            text[o++] = c == '_' ? 0x20 : c;
            ++i;
        }
    }
    text[o] = 0;
    return text;
}
