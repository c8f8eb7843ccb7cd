#include "cli/render.h"

namespace xmbox_cli {

void Renderer::SelectCharset(uint32_t charsetId) {
    FlushSegment();
    charset_ = charsetId;
}

void Renderer::BeginField() {
    segment_.clear();
    text_.clear();
}

std::string Renderer::EndField() {
    FlushSegment();
    std::string text;
    text.swap(text_);
    return text;
}

void Renderer::FlushSegment() {
    if (segment_.empty()) return;
    CharsetInfo info = DescribeCharset(charset_);
    switch (info.kind) {
    case CharsetKind::kDefault: ShowDefaultSegment(); break;
    case CharsetKind::kWholeSegment: {
        std::string bytes;
        bool allBytes = true;
        for (uint32_t c : segment_) {
            allBytes = allBytes && c <= 0xFF;
            bytes.push_back(static_cast<char>(c));
        }
        if (allBytes) {
            converter_.AppendWhole(info.iconvName, bytes, &text_);
        } else {
            // Codes above 0xFF are no bytes of this set: each is U+FFFD,
            // and the bytes between them are converted as before.
            std::string run;
            for (uint32_t c : segment_) {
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
    default:
        for (uint32_t c : segment_) converter_.AppendCode(info, c, &text_);
        break;
    }
    segment_.clear();
}

void Renderer::ShowDefaultSegment() {
    bool sevenBit = true;
    for (uint32_t c : segment_) sevenBit = sevenBit && c < 0x80;
    if (sevenBit) {
        std::string bytes(segment_.begin(), segment_.end());
        if (bytes.find("\x1b$B") != std::string::npos ||
            bytes.find("\x1b$@") != std::string::npos) {
            converter_.AppendWhole("ISO-2022-JP", bytes, &text_);
            return;
        }
    }
    size_t i = 0, n = segment_.size();
    while (i < n) {
        uint32_t c = segment_[i];
        if (c < 0x80 || c > 0xFF) {
            AppendUtf8(c, &text_);
            ++i;
            continue;
        }
        size_t end = i;
        std::string run;
        while (end < n && segment_[end] >= 0x80 && segment_[end] <= 0xFF) {
            run.push_back(static_cast<char>(segment_[end]));
            ++end;
        }
        if (IsWellFormedUtf8(run)) {
            text_.append(run);
        } else {
            for (char b : run) converter_.AppendWindows1252(static_cast<uint8_t>(b), &text_);
        }
        i = end;
    }
}

}  // namespace xmbox_cli
