// Mailboxes of the shapes that try the parallel reading's bound, made to
// any size, in pieces or whole: for the tests, the fuzz seeds and the
// benchmark generator (bench/gen_mailbox --shape).
//
// Interleaved chains: two chains of messages whose Content-Lengths each
// jump over the other chain's separator line. The mailbox begins with the
// first chain, which the reading follows to the end; every separator line
// of the second follows an empty line and every one of the first a text
// line, so the cuts, which are guessed after empty lines first, all land
// on the second chain, whose reading never meets the first one's. Read in
// order, it is an ordinary mailbox of messages "A 00000000", "A 00000001",
// ... and a last one.
//
// Small messages: a separator line, a Subject and the empty line, 64
// bytes each, so that a chunk of a few MiB holds tens of thousands.
#ifndef XMBOX_TESTS_SUPPORT_MAILBOX_SHAPES_H
#define XMBOX_TESTS_SUPPORT_MAILBOX_SHAPES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmbox_test {

using PieceSink = std::function<void(std::string_view)>;

namespace shapes_detail {

// n in decimal, with zeros in front to digits digits.
inline std::string Numbered(uint64_t n, size_t digits) {
    std::string text = std::to_string(n);
    return text.size() < digits ? std::string(digits - text.size(), '0') + text : text;
}

inline std::string Filler(const char *chain, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += std::string(chain) + " chain line " + Numbered(uint64_t(i), 2) +
                " of the filler text\n";
    return text;
}

// A message's head: its separator line, Subject (a number of fixed width)
// and Content-Length, then the empty line that ends the header.
inline std::string Head(char chain, uint64_t number, size_t length) {
    std::string separator = chain == 'A' ? "From a@chain.example Mon Jan  1 10:00:00 2024\n"
                                         : "From b@chain.example Tue Jan  2 11:00:00 2024\n";
    return separator + "Subject: " + std::string(1, chain) + " " + Numbered(number, 8) +
           "\nContent-Length: " + std::to_string(length) + "\n\n";
}

}  // namespace shapes_detail

// Interleaved chains of about size bytes (at least one period), each
// chain's filler fillerLines lines long (a period is about 90 bytes a line
// of filler and 160 more).
inline uint64_t InterleavedChains(uint64_t size, int fillerLines, const PieceSink &sink) {
    using namespace shapes_detail;
    // A's body: its filler, an empty line, B's head and B's filler; B's
    // body: B's filler, A's next head, A's filler and the empty line. The
    // lengths have as many digits in every period, so both are fixed.
    const std::string fillA = Filler("first", fillerLines) + "\n";
    const std::string fillB = Filler("second", fillerLines);
    size_t bodyA = fillA.size() + Head('B', 0, 0).size() + fillB.size();
    size_t bodyB = fillB.size() + Head('A', 0, 0).size() + fillA.size();
    for (int pass = 0; pass < 2; ++pass) {
        bodyA = fillA.size() + Head('B', 0, bodyB).size() + fillB.size();
        bodyB = fillB.size() + Head('A', 0, bodyA).size() + fillA.size();
    }
    uint64_t period = Head('A', 0, bodyA).size() + bodyA;
    uint64_t written = 0, messages = 0;
    for (uint64_t i = 0; i == 0 || written + period <= size; ++i, ++messages) {
        std::string piece = Head('A', i, bodyA) + fillA + Head('B', i, bodyB) + fillB;
        sink(piece);
        written += piece.size();
    }
    sink("From a@chain.example Mon Jan  1 10:00:00 2024\nSubject: A last\n\nthe end\n");
    return messages + 1;
}

// Small messages to about size bytes (at least one).
inline uint64_t SmallMessages(uint64_t size, const PieceSink &sink) {
    uint64_t written = 0, messages = 0;
    for (; messages == 0 || written + 64 <= size; ++messages) {
        std::string m = "From s@small.example Mon Jan  1 10:00:00 2024\nSubject: " +
                        shapes_detail::Numbered(messages % 10000000, 7) + "\n\n";
        sink(m);
        written += m.size();
    }
    return messages;
}

// The same, whole.
inline std::string InterleavedChainsText(uint64_t size, int fillerLines, uint64_t *messages) {
    std::string text;
    uint64_t n = InterleavedChains(size, fillerLines, [&](std::string_view p) { text += p; });
    if (messages != nullptr) *messages = n;
    return text;
}

inline std::string SmallMessagesText(uint64_t size, uint64_t *messages) {
    std::string text;
    uint64_t n = SmallMessages(size, [&](std::string_view p) { text += p; });
    if (messages != nullptr) *messages = n;
    return text;
}

}  // namespace xmbox_test

#endif  // XMBOX_TESTS_SUPPORT_MAILBOX_SHAPES_H
