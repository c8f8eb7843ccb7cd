// Deterministic synthetic mailboxes for the benchmarks.
//
// The same seed, size and line end give the same bytes on every machine:
// the generator has its own random numbers (no std:: distributions, whose
// results differ between standard libraries) and converts its non-ASCII
// phrases with glibc iconv, whose tables are fixed for the sets used here.
//
// What a message looks like, in proportions taken from ordinary personal
// and list mail: an envelope line (mostly user@host, now and then a
// hyphenated system sender), Received lines folded over two or three lines,
// the usual headers, a Subject that is an RFC 2047 encoded word in about
// 30% of messages (B or Q, in UTF-8, ISO-8859-x, Windows-125x, KOI8-R,
// Shift_JIS, GBK, EUC-KR or Big5, long ones folded over several words),
// display names that are sometimes encoded too, a correct Content-Length in
// one message of five, and a body of paragraphs, quotations, ">From "
// quoted lines and unquoted "From " lines that do not start a message:
// text-like ones anywhere, separator-like ones only after a text line or
// inside a body that the Content-Length jumps over. Messages average about
// 2.6 KB, so 512 MiB holds about 200,000 of them.
#ifndef XMBOX_BENCH_MAILBOX_GENERATOR_H
#define XMBOX_BENCH_MAILBOX_GENERATOR_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmbox_bench {

struct GeneratorOptions {
    uint64_t seed = 1;
    // The mailbox stops before the message that would take it past this
    // many bytes (it always holds at least one message).
    uint64_t size = 64u << 20;
    bool crlf = false;
};

struct MailboxStats {
    uint64_t bytes = 0;
    uint64_t messages = 0;
    uint64_t withContentLength = 0;
    uint64_t encodedSubjects = 0;
    uint64_t quotedFromLines = 0;  // ">From " lines in bodies
    uint64_t bodyFromLines = 0;    // unquoted "From " lines in bodies
};

// Writes the mailbox in pieces (one message at a time) to sink.
MailboxStats GenerateMailbox(const GeneratorOptions &options,
                             const std::function<void(std::string_view)> &sink);

// The whole mailbox in memory.
std::string GenerateMailboxString(const GeneratorOptions &options,
                                  MailboxStats *stats = nullptr);

}  // namespace xmbox_bench

#endif
