// gen_mailbox: writes a deterministic synthetic mailbox for the benchmarks.
//
//     gen_mailbox --size 512M --seed 1 [--crlf] [-o FILE] [--stats]
//     gen_mailbox --size 512M --shape interleaved-chains|small-messages
//
// The same options give the same bytes. --stats prints what the mailbox
// holds (messages, Content-Length headers, encoded subjects) to stderr as
// key=value lines, so that a benchmark can check a reader's message count.
// The shapes other than mail are those of tests/support/mailbox_shapes.h,
// which try the parallel reading's memory bound: for them --stats prints
// the bytes and messages only.
#include "bench/mailbox_generator.h"
#include "tests/support/mailbox_shapes.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// "512M", "64m", "2G", "100000": bytes, with binary suffixes.
bool ParseSize(const std::string &text, uint64_t *bytes) {
    if (text.empty()) return false;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (...) {
        return false;
    }
    std::string suffix = text.substr(used);
    unsigned shift = 0;
    if (suffix == "K" || suffix == "k" || suffix == "KiB")
        shift = 10;
    else if (suffix == "M" || suffix == "m" || suffix == "MiB")
        shift = 20;
    else if (suffix == "G" || suffix == "g" || suffix == "GiB")
        shift = 30;
    else if (!suffix.empty())
        return false;
    *bytes = static_cast<uint64_t>(value) << shift;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Writes a deterministic synthetic mailbox."};
    std::string size = "64M";
    std::string output;
    xmbox_bench::GeneratorOptions options;
    bool stats = false;
    app.add_option("--size", size, "approximate size: bytes, or with K, M or G")
        ->capture_default_str();
    app.add_option("--seed", options.seed, "random seed")->capture_default_str();
    app.add_flag("--crlf", options.crlf, "end lines with CR LF instead of LF");
    app.add_option("-o,--output", output, "file to write (default: standard output)");
    app.add_flag("--stats", stats, "print what the mailbox holds to stderr");
    std::string shape = "mail";
    app.add_option("--shape", shape, "mail, interleaved-chains or small-messages")
        ->check(CLI::IsMember({"mail", "interleaved-chains", "small-messages"}))
        ->capture_default_str();
    int fillerLines = 20;
    app.add_option("--filler-lines", fillerLines, "interleaved-chains: lines of each filler")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    if (!ParseSize(size, &options.size)) {
        std::fprintf(stderr, "gen_mailbox: bad size \"%s\"\n", size.c_str());
        return 2;
    }

    std::FILE *out = output.empty() ? stdout : std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
        std::perror(output.c_str());
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    bool failed = false;
    xmbox_bench::MailboxStats s;
    auto write = [&](std::string_view piece) {
        if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
            failed = true;
        s.bytes += piece.size();
    };
    if (shape == "interleaved-chains") {
        s.messages = xmbox_test::InterleavedChains(options.size, fillerLines, write);
    } else if (shape == "small-messages") {
        s.messages = xmbox_test::SmallMessages(options.size, write);
    } else {
        s = xmbox_bench::GenerateMailbox(options, [&](std::string_view piece) {
            if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
                failed = true;
        });
    }
    if (std::fflush(out) != 0) failed = true;
    if (out != stdout && std::fclose(out) != 0) failed = true;
    if (failed) {
        std::perror("gen_mailbox: write");
        return 1;
    }
    if (stats) {
        std::fprintf(stderr,
                     "bytes=%llu\nmessages=%llu\ncontent_length=%llu\nencoded_subjects=%llu\n"
                     "quoted_from_lines=%llu\nbody_from_lines=%llu\n",
                     static_cast<unsigned long long>(s.bytes),
                     static_cast<unsigned long long>(s.messages),
                     static_cast<unsigned long long>(s.withContentLength),
                     static_cast<unsigned long long>(s.encodedSubjects),
                     static_cast<unsigned long long>(s.quotedFromLines),
                     static_cast<unsigned long long>(s.bodyFromLines));
    }
    return 0;
}
