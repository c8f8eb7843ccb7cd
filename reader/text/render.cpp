#include "reader/text/render.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace xmbox::internal {

namespace {

// A text longer than a string can be is as much out of memory as a failed
// allocation, and is reported as one.
template <typename F>
void Guarded(F &&show) {
    try {
        show();
    } catch (const std::length_error &) {
        throw std::bad_alloc();
    }
}

}  // namespace

// A field's text is built in text_ as its codes come, a piece of 4096 at
// a time, so that a field of n codes costs about its text and no copies
// of it: the codes are not kept, and neither are the segment's bytes
// except where a rule needs them, and then in text_ itself.
//
// Under the default set, text_[segmentStart_, end) is the segment shown
// so far, and while asciiOnly_ (every code below 0x80) it is the
// segment's bytes themselves. An ISO-2022-JP segment is only known at its
// end (a later code of 0x80 or more makes it none), so it is converted
// then, from those bytes.
//
// A run of codes 0x80 to 0xFF is shown as UTF-8 when the run as a whole is
// well-formed, else byte by byte as Windows-1252. Its bytes go into text_
// as they come, from runStart_ on, and runCheck_ follows them. Why that
// gives the text the rule asks for, without holding the run apart:
// - well-formed UTF-8 shows as its own bytes, so while no byte has been
//   refused, text_ holds what the run shows if it ends well-formed;
// - the checker refuses a byte exactly when the bytes up to it are the
//   start of no well-formed text, so a refusal means the whole run is not
//   well-formed, whatever follows; and a run that ends with a sequence
//   open is not either. Either way every byte of the run is shown as
//   Windows-1252: those already in text_ are rewritten where they stand
//   (ShowRunAs1252), and the later ones are shown as they come, since
//   Windows-1252 looks at one byte at a time;
// - a run that ends with nothing refused and nothing open is well-formed:
//   the checker takes exactly the well-formed texts.

void Renderer::SelectCharset(uint32_t charsetId) {
    ShowPiece();
    Guarded([this] { EndSegment(); });
    if (charsetId != charset_) {
        charset_ = charsetId;
        set_ = &converter_.Prepare(charsetId);
    }
}

void Renderer::BeginField() {
    length_ = 0;
    text_.clear();
    StartSegment();
}

std::string Renderer::EndField() {
    std::string text;
    EndField(&text);
    return text;
}

void Renderer::EndField(std::string *text) {
    ShowPiece();
    Guarded([this] { EndSegment(); });
    // Code 0, and U+0000 from any conversion, is no character to show.
    size_t zeros = 0;
    for (const char *p = text_.data(), *end = p + text_.size();
         (p = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)))) !=
         nullptr;
         ++p)
        ++zeros;
    if (zeros > 0) {
        // Each zero grows by two bytes.
        if (zeros > (text_.max_size() - text_.size()) / 2) throw std::bad_alloc();
        std::string shown;
        shown.reserve(text_.size() + 2 * zeros);
        for (char c : text_) {
            if (c == 0) {
                AppendUtf8(kReplacement, &shown);
            } else {
                shown.push_back(c);
            }
        }
        text_.swap(shown);
    }
    text->swap(text_);
    text_.clear();
    StartSegment();
}

void Renderer::ShowPiece() {
    if (length_ == 0) return;
    std::span<const uint32_t> codes(piece_.data(), length_);
    length_ = 0;
    Guarded([this, codes] { ShowCodes(codes); });
}

void Renderer::ShowCodes(std::span<const uint32_t> codes) {
    switch (set_->info.kind) {
    case CharsetKind::kDefault: ShowDefault(codes); break;
    case CharsetKind::kWholeSegment: ShowWhole(codes); break;
    case CharsetKind::kUtf8: ShowUtf8(codes); break;
    default: converter_.AppendCodes(*set_, codes, &text_); break;
    }
}

void Renderer::StartSegment() {
    segmentStart_ = text_.size();
    highSurrogate_ = 0;
    asciiOnly_ = true;
    escape_ = false;
    inRun_ = false;
    runCheck_.Reset();
    wholeOpen_ = false;
    bytes_.clear();
}

void Renderer::EndSegment() {
    switch (set_->info.kind) {
    case CharsetKind::kDefault: {
        if (highSurrogate_ != 0) AppendUtf8(kReplacement, &text_);  // its low half never came
        if (inRun_) EndRun();
        if (!asciiOnly_ || !escape_) break;
        std::string_view bytes = std::string_view(text_).substr(segmentStart_);
        if (bytes.find("\x1b$B") == std::string_view::npos &&
            bytes.find("\x1b$@") == std::string_view::npos)
            break;
        std::string converted;
        converter_.AppendWhole("ISO-2022-JP", bytes, &converted);
        text_.resize(segmentStart_);
        text_.append(converted);
        break;
    }
    case CharsetKind::kWholeSegment:
        if (!wholeOpen_) break;
        converter_.FeedWhole(&bytes_, &text_);
        converter_.EndWhole(&bytes_, &text_);
        break;
    case CharsetKind::kUtf8:
        if (runCheck_.open() != 0) {
            text_.resize(text_.size() - runCheck_.open());
            AppendUtf8(kReplacement, &text_);
        }
        break;
    default: break;
    }
    StartSegment();
}

// ------------------------------------------------------ the default set

namespace {

constexpr bool IsHighSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

constexpr uint32_t JoinSurrogates(uint32_t high, uint32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

// A high surrogate waits in highSurrogate_ for the next code, also across
// pieces: a low one completes the character, anything else (a code, the
// segment's end) leaves it alone, a U+FFFD where it stood.
void Renderer::ShowDefault(std::span<const uint32_t> codes) {
    size_t i = 0, n = codes.size();
    while (i < n) {
        uint32_t c = codes[i];
        if (highSurrogate_ != 0) {
            uint32_t high = highSurrogate_;
            highSurrogate_ = 0;
            if (IsLowSurrogate(c)) {
                AppendUtf8(JoinSurrogates(high, c), &text_);
                ++i;
                continue;
            }
            AppendUtf8(kReplacement, &text_);
        }
        if (c < 0x80) {
            if (inRun_) EndRun();
            i = AppendAsciiCodes(codes, i, &text_, &escape_);
            continue;
        }
        asciiOnly_ = false;
        if (c <= 0xFF) {
            if (!inRun_) {
                inRun_ = true;
                runIs1252_ = false;
                runStart_ = text_.size();
                runCheck_.Reset();
            }
            TakeRunByte(static_cast<uint8_t>(c));
        } else {
            if (inRun_) EndRun();
            if (IsHighSurrogate(c))
                highSurrogate_ = c;
            else
                AppendUtf8(c, &text_);  // a lone low surrogate is U+FFFD
        }
        ++i;
    }
}

void Renderer::TakeRunByte(uint8_t byte) {
    if (runIs1252_) {
        converter_.AppendWindows1252(byte, &text_);
        return;
    }
    text_.push_back(static_cast<char>(byte));
    if (runCheck_.Take(byte) == Utf8Checker::kRefused) ShowRunAs1252();
}

void Renderer::EndRun() {
    if (!runIs1252_ && runCheck_.open() != 0) ShowRunAs1252();
    inRun_ = false;
}

// Rewrites the run's bytes in text_ as Windows-1252, in place from the
// back: each byte of 0x80 to 0xFF becomes two or three, so the write
// position, which starts `grown` bytes beyond the read position, never
// falls behind it, and no byte is overwritten before it is read.
void Renderer::ShowRunAs1252() {
    size_t length = text_.size() - runStart_;
    size_t grown = 0;
    for (size_t i = runStart_; i < text_.size(); ++i)
        grown += converter_.Windows1252(static_cast<uint8_t>(text_[i])).size() - 1;
    // grown is at most twice the run, which cannot wrap: a string holds
    // at most PTRDIFF_MAX bytes, half of what a size_t counts.
    if (grown > text_.max_size() - text_.size()) throw std::bad_alloc();
    text_.resize(text_.size() + grown);
    size_t from = runStart_ + length, to = text_.size();
    while (from > runStart_) {
        const std::string &shown = converter_.Windows1252(static_cast<uint8_t>(text_[--from]));
        to -= shown.size();
        std::memcpy(&text_[to], shown.data(), shown.size());
    }
    runIs1252_ = true;
}

// ---------------------------------------------------- the other sets

// A segment's bytes go through the conversion's own state piece by piece.
// Codes above 0xFF are no bytes of the set: each is U+FFFD, and the bytes
// on either side are converted apart.
void Renderer::ShowWhole(std::span<const uint32_t> codes) {
    const char *name = set_->info.iconvName;
    if (!wholeOpen_) {
        converter_.BeginWhole(name);
        wholeOpen_ = true;
    }
    for (uint32_t c : codes) {
        if (c <= 0xFF) {
            bytes_.push_back(static_cast<char>(c));
            continue;
        }
        converter_.FeedWhole(&bytes_, &text_);
        converter_.EndWhole(&bytes_, &text_);
        AppendUtf8(kReplacement, &text_);
        converter_.BeginWhole(name);
    }
    converter_.FeedWhole(&bytes_, &text_);
}

// The bytes of the sequence in progress (runCheck_.open() of them) stand
// at text_'s end until the sequence is complete or refused.
void Renderer::ShowUtf8(std::span<const uint32_t> codes) {
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t c = codes[i];
        if (c > 0xFF) {
            if (runCheck_.open() != 0) {
                text_.resize(text_.size() - runCheck_.open());
                AppendUtf8(kReplacement, &text_);
                runCheck_.Reset();
            }
            AppendUtf8(kReplacement, &text_);
            continue;
        }
        unsigned open = runCheck_.open();
        switch (runCheck_.Take(static_cast<uint8_t>(c))) {
        case Utf8Checker::kTaken:
        case Utf8Checker::kComplete: text_.push_back(static_cast<char>(c)); break;
        case Utf8Checker::kRefused:
            if (open != 0) {
                // The subpart before this code is bad; the code begins afresh.
                text_.resize(text_.size() - open);
                AppendUtf8(kReplacement, &text_);
                --i;
            } else {
                AppendUtf8(kReplacement, &text_);
            }
            break;
        }
    }
}

}  // namespace xmbox::internal
