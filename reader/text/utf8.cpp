#include "reader/text/utf8.h"

namespace xmbox::internal {

void AppendUtf8(uint32_t cp, std::string *out) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

Utf8Checker::Step Utf8Checker::Take(uint8_t b) {
    if (need_ == 0) {
        if (b < 0x80) return kComplete;
        // The lead byte fixes the length and the range of the first
        // continuation byte, which rules out overlong forms (E0, F0),
        // surrogates (ED) and code points above U+10FFFF (F4).
        low_ = 0x80, high_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            if (b == 0xE0) low_ = 0xA0;
            if (b == 0xED) high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            if (b == 0xF0) low_ = 0x90;
            if (b == 0xF4) high_ = 0x8F;
        } else {
            return kRefused;  // 80..C1, F5..FF start no sequence
        }
        taken_ = 1;
        return kTaken;
    }
    if (b < low_ || b > high_) {
        Reset();
        return kRefused;
    }
    low_ = 0x80, high_ = 0xBF;
    if (--need_ > 0) {
        ++taken_;
        return kTaken;
    }
    taken_ = 0;
    return kComplete;
}

bool IsWellFormedUtf8(std::string_view bytes) {
    Utf8Checker check;
    for (char c : bytes) {
        if (check.Take(static_cast<uint8_t>(c)) == Utf8Checker::kRefused) return false;
    }
    return check.open() == 0;
}

void AppendUtf8Text(std::string_view bytes, std::string *out) {
    Utf8Checker check;
    size_t from = 0;  // where the sequence in progress began
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<uint8_t>(bytes[i]);
        Utf8Checker::Step step = check.Take(b);
        if (step == Utf8Checker::kTaken) continue;
        if (step == Utf8Checker::kComplete) {
            out->append(bytes.substr(from, i + 1 - from));
        } else if (i > from) {
            // The subpart before this byte, which begins afresh.
            AppendUtf8(kReplacement, out);
            --i;
        } else {
            AppendUtf8(kReplacement, out);
        }
        from = i + 1;
    }
    if (check.open() != 0) AppendUtf8(kReplacement, out);
}

size_t Utf8PieceEnd(std::string_view text, size_t at) {
    auto continuation = [&](size_t i) {
        return (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
    };
    // A maximal subpart is a byte that is no continuation byte followed by
    // at most three continuation bytes: one cannot hold `at` when the byte
    // there is no continuation byte, or when the three before it all are.
    for (; at < text.size(); ++at) {
        if (!continuation(at)) return at;
        if (at >= 3 && continuation(at - 1) && continuation(at - 2) && continuation(at - 3))
            return at;
    }
    return text.size();
}

}  // namespace xmbox::internal
