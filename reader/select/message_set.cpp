/*
 * Turns the text of a message set into parts, then into sorted, separate spans that a binary
 * search can answer from. Add checks the syntax and keeps each end as written, with two reserved
 * values for the last message and an open end, because the mailbox's count is not known yet. Check
 * or CheckedWithoutCount must follow the last Add, since they build the spans that Contains reads.
 */
#include "reader/select/message_set.h"

#include "reader/errors.h"

#include <algorithm>

namespace xmbox::internal {

namespace {

[[noreturn]] void NoSet(std::string_view part, const std::string &why) {
    throw Failure(XMBOX_USAGE, "",
                  "'" + std::string(part) + "' is no part of a message set: " + why);
}

// One end of a part: decimal digits, or "$" where allowed.
uint64_t End(std::string_view text, std::string_view part, uint64_t last) {
    // The caller picks what "$" stands for: kLast when it is the whole part, kOpen when it is an
    // end of a range.
    if (text == "$") return last;
    if (text.empty()) NoSet(part, "give N, N-M, N- or $ (the last message), joined by commas");
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            NoSet(part, "give N, N-M, N- or $ (the last message), joined by commas");
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, so value cannot wrap. The largest number let through
        // is UINT64_MAX - 2, which keeps digits from ever colliding with kOpen or kLast.
        if (value > (UINT64_MAX - 2 - digit) / 10) NoSet(part, "the number is too large");
        value = value * 10 + digit;
    }
    return value;
}

std::string Messages(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " message" : " messages");
}

}  // namespace

void MessageSet::Add(std::string_view text) {
    if (text.empty()) NoSet(text, "it is empty");
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        std::string_view part = text.substr(
            at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        Part p;
        p.text = std::string(part);
        size_t dash = part.find('-');
        if (dash == std::string_view::npos) {
            p.first = p.last = End(part, part, kLast);
        } else {
            p.first = End(part.substr(0, dash), part, kOpen);
            // Digits cannot produce kOpen, so here it means that the part starts with "$", as in
            // "$-5".
            if (p.first == kOpen)
                NoSet(part, "$ (the last message) ends a part, or stands alone");
            std::string_view tail = part.substr(dash + 1);
            // End refuses empty text, so the open end of "12-" has to be settled before calling
            // it.
            p.last = tail.empty() || tail == "$" ? kOpen : End(tail, part, kOpen);
            if (p.last < p.first)
                NoSet(part, "it is backwards: its end comes before its start");
        }
        if (p.first == 0) {
            throw Failure(
                XMBOX_RANGE, "",
                p.last == 0
                    ? "message 0 is out of range (messages are numbered from 1)"
                    : "part " + p.text + " is out of range (messages are numbered from 1)");
        }
        parts_.push_back(std::move(p));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
        if (at == text.size()) NoSet(text, "it ends with a comma");
    }
    // Spans resolved earlier do not cover the new parts; the set has to be checked again.
    spans_.clear();
}

bool MessageSet::NamesLast() const {
    return std::any_of(parts_.begin(), parts_.end(),
                       [](const Part &p) { return p.first == kLast; });
}

uint64_t MessageSet::Highest() const {
    uint64_t highest = 0;
    for (const Part &p : parts_) {
        if (p.first == kLast) {
            // "$" only needs the mailbox to hold some message, so it asks for no more than message
            // 1.
            highest = std::max<uint64_t>(highest, 1);
        } else {
            highest = std::max(highest, p.last == kOpen ? p.first : p.last);
        }
    }
    return highest;
}

void MessageSet::Check(uint64_t count, const std::string &mailbox) {
    for (const Part &p : parts_) {
        bool inside = p.first == kLast
                          ? count > 0
                          : p.first <= count && (p.last == kOpen || p.last <= count);
        if (inside) continue;
        if (p.first == p.last) {
            throw Failure(
                XMBOX_RANGE, mailbox,
                "message " + p.text + " is out of range (it has " + Messages(count) + ")");
        }
        throw Failure(XMBOX_RANGE, mailbox,
                      "part " + p.text + " is out of range (it has " + Messages(count) + ")");
    }
    Prepare(count);
}

// The count is used only to resolve "$", so with no such part the 0 reaches no span.
void MessageSet::CheckedWithoutCount() { Prepare(0); }

void MessageSet::Prepare(uint64_t count) {
    spans_.clear();
    for (const Part &p : parts_) {
        uint64_t first = p.first == kLast ? count : p.first;
        uint64_t last = p.last == kLast ? count : p.last == kOpen ? UINT64_MAX : p.last;
        spans_.emplace_back(first, last);
    }
    std::sort(spans_.begin(), spans_.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto &s : spans_) {
        // Spans that overlap or touch become one: 1-5 and 6-9 join because 6 <= 5 + 1, giving 1-9.
        // The open end is tested first, as adding 1 to UINT64_MAX would wrap to 0.
        if (!joined.empty() &&
            (joined.back().second == UINT64_MAX || s.first <= joined.back().second + 1)) {
            joined.back().second = std::max(joined.back().second, s.second);
        } else {
            joined.push_back(s);
        }
    }
    spans_ = std::move(joined);
    bound_ = spans_.empty() ? UINT64_MAX : spans_.back().second;
}

bool MessageSet::Contains(uint64_t number) const {
    if (parts_.empty()) return true;
    // Finds the first span that starts after number; only the one before it can hold number. With
    // spans 1-5 and 9-9, number 7 stops at 9-9, steps back to 1-5 and fails, as 7 > 5.
    auto it = std::upper_bound(
        spans_.begin(), spans_.end(), number,
        [](uint64_t n, const std::pair<uint64_t, uint64_t> &s) { return n < s.first; });
    if (it == spans_.begin()) return false;
    --it;
    return number <= it->second;
}

}  // namespace xmbox::internal
