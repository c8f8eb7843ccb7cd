/*
 * Turns the character codes of a field into UTF-8 text. Codes gather in a segment that belongs to
 * one character set; selecting a set or ending the field flushes it, and FlushSegment picks the
 * conversion by the set's kind. BeginField drops what was left of the field before, and EndField
 * hands over the finished text.
 */
#include "cli/render.h"

namespace xmbox_cli {

void Renderer::SelectCharset(uint32_t charsetId) {
    // The codes waiting belong to the old set, so they are converted before set_ changes.
    FlushSegment();
    if (charsetId != charset_) {
        charset_ = charsetId;
        set_ = &converter_.Prepare(charsetId);
    }
}

void Renderer::Grow(uint32_t code) {
    // segment_.size() is the room and length_ the codes in use, so only length_ says where the
    // segment ends.
    segment_.resize(segment_.empty() ? 256 : segment_.size() * 2);
    segment_[length_++] = code;
}

void Renderer::BeginField() {
    length_ = 0;
    text_.clear();
}

std::string Renderer::EndField() {
    std::string text;
    EndField(&text);
    return text;
}

void Renderer::EndField(std::string *text) {
    FlushSegment();
    // The swap gives the text away without copying and takes the caller's old buffer, which is
    // emptied for the next field.
    text->swap(text_);
    text_.clear();
}

void Renderer::FlushSegment() {
    if (length_ == 0) return;
    const size_t shownBefore = text_.size();
    std::span<const uint32_t> segment(segment_.data(), length_);
    const CharsetInfo &info = set_->info;
    switch (info.kind) {
    case CharsetKind::kDefault: ShowDefaultSegment(segment); break;
    case CharsetKind::kWholeSegment: {
        std::string bytes;
        bool allBytes = true;
        for (uint32_t c : segment) {
            allBytes = allBytes && c <= 0xFF;
            bytes.push_back(static_cast<char>(c));
        }
        if (allBytes) {
            converter_.AppendWhole(info.iconvName, bytes, &text_);
        } else {
            // Codes above 0xFF are no bytes of this set: each is U+FFFD,
            // and the bytes between them are converted as before.
            std::string run;
            // The codes 0x41, 0x3042, 0x42 give the byte 41 converted, one U+FFFD, then the byte
            // 42 converted.
            for (uint32_t c : segment) {
                if (c <= 0xFF) {
                    run.push_back(static_cast<char>(c));
                    continue;
                }
                converter_.AppendWhole(info.iconvName, run, &text_);
                run.clear();
                AppendUtf8(kReplacement, &text_);
            }
            converter_.AppendWhole(info.iconvName, run, &text_);
        }
        break;
    }
    default: converter_.AppendCodes(*set_, segment, &text_); break;
    }
    length_ = 0;
    ReplaceZeros(shownBefore);
}

// A zero is never shown as a character, whatever set or conversion made
// it: a host would cut the text there.
void Renderer::ReplaceZeros(size_t from) {
    size_t zero = text_.find('\0', from);
    while (zero != std::string::npos) {
        text_.replace(zero, 1, "\xEF\xBF\xBD");
        // Goes on behind the three bytes just put in.
        zero = text_.find('\0', zero + 3);
    }
}

void Renderer::ShowDefaultSegment(std::span<const uint32_t> segment) {
    uint32_t above = 0;  // the bits of every code beyond 7
    bool escape = false;
    for (uint32_t c : segment) {
        above |= c & ~0x7Fu;
        escape = escape || c == 0x1B;
    }
    // Pure 7-bit text with the escape sequence that switches to a Japanese double-byte set is
    // ISO-2022-JP. Other 7-bit text is taken as it is.
    if (above == 0 && escape) {
        std::string bytes(segment.begin(), segment.end());
        if (bytes.find("\x1b$B") != std::string::npos ||
            bytes.find("\x1b$@") != std::string::npos) {
            converter_.AppendWhole("ISO-2022-JP", bytes, &text_);
            return;
        }
    }
    if (above == 0) {
        AppendBytes(segment, &text_);
        return;
    }
    size_t i = 0, n = segment.size();
    while (i < n) {
        uint32_t c = segment[i];
        // Only 0x80 to 0xFF can be bytes of an encoding; other codes are characters already.
        if (c < 0x80 || c > 0xFF) {
            AppendUtf8(c, &text_);
            ++i;
            continue;
        }
        size_t end = i;
        std::string run;
        while (end < n && segment[end] >= 0x80 && segment[end] <= 0xFF) {
            run.push_back(static_cast<char>(segment[end]));
            ++end;
        }
        // The run is judged as a whole: C3 A9 is well-formed and stays "é", while E9 alone is not
        // and becomes "é" by Windows-1252.
        if (IsWellFormedUtf8(run)) {
            text_.append(run);
        } else {
            for (char b : run) converter_.AppendWindows1252(static_cast<uint8_t>(b), &text_);
        }
        i = end;
    }
}

}  // namespace xmbox_cli
