#include "reader/input/mailbox_start.h"

#include <cstdio>

namespace xmbox::internal {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kMarkBytes = 3;
// Enough of a line to tell it and to show it.
constexpr size_t kShownBytes = 40;

bool BeginsAsSeparator(const std::string &line) {
    static constexpr char kFrom[] = "from ";
    if (line.size() < 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kFrom[i]) return false;
    }
    return true;
}

}  // namespace

void StartCheck::Decide(bool mailbox) {
    mailbox_ = mailbox;
    phase_ = kDecided;
}

bool StartCheck::Feed(const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    for (size_t i = 0; i < size && phase_ != kDecided; ++i, ++offset_) {
        char c = p[i];
        if (phase_ == kMark) {
            if (c == kByteOrderMark[mark_.size()]) {
                mark_.push_back(c);
                if (mark_.size() < kMarkBytes) continue;
                start_ = offset_ + 1;
                phase_ = kBlank;
                continue;
            }
            // Not a mark after all: what was taken for one is the line's.
            phase_ = mark_.empty() ? kBlank : kLine;
            line_ = mark_;
        }
        if (phase_ == kBlank) {
            if (c == '\n' || c == '\r') {
                start_ = offset_ + 1;
                continue;
            }
            phase_ = kLine;
        }
        if (c == '\n' || c == '\r') {
            Decide(BeginsAsSeparator(line_));
            break;
        }
        if (line_.size() == kShownBytes) {
            lineCut_ = true;
            Decide(BeginsAsSeparator(line_));
            break;
        }
        line_.push_back(c);
        // "From " decides it at once; anything else is shown up to its end.
        if (line_.size() == 5 && BeginsAsSeparator(line_)) Decide(true);
    }
    return phase_ == kDecided;
}

void StartCheck::Finish() {
    if (phase_ == kDecided) return;
    if (phase_ == kMark && !mark_.empty()) line_ = mark_;
    // Nothing but a mark and empty lines: a mailbox of no messages.
    Decide(line_.empty() || BeginsAsSeparator(line_));
}

std::string StartCheck::Begins() const {
    std::string out = "\"";
    for (char ch : line_) {
        auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (b >= 0x20 && b <= 0x7E) {
            out.push_back(ch);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out.append(hex);
        }
    }
    out.push_back('"');
    if (lineCut_) out.append("...");
    return out;
}

}  // namespace xmbox::internal
