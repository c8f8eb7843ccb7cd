/*
 * Turns routine calls into text lines, each a decimal routine number followed by its arguments in
 * hex or a quoted name. Lines pass through Put, which leaves the write's outcome unchecked until
 * Finish.
 */
#include "reader/module/trace.h"

#include "reader/errors.h"

#include <cstdio>

namespace xmbox::internal {

// Keeps a name on one line of printable ASCII: a tab becomes \x09, a quote \". The text must not
// be null.
std::string TraceQuote(const char *text) {
    std::string out = "\"";
    for (const char *p = text; *p != '\0'; ++p) {
        auto b = static_cast<uint8_t>(*p);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b >= 0x20 && b <= 0x7E) {
            out.push_back(static_cast<char>(b));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out.append(hex);
        }
    }
    out.push_back('"');
    return out;
}

void TraceHandler::Line(int routine, std::initializer_list<uint32_t> numbers) {
    // Room for four numbers, each at most 11 characters (" 0xffffffff"). The newline replaces the
    // terminator, so the length is passed on.
    char buffer[16 + 12 * 4];
    int n = std::snprintf(buffer, sizeof buffer, "%d", routine);
    for (uint32_t v : numbers) {
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), " 0x%x", v);
    }
    buffer[n++] = '\n';
    Put(buffer, static_cast<size_t>(n));
}

uint16_t TraceHandler::Break(uint32_t kind, uint32_t zero) {
    Line(5, {kind, zero});
    if (kind == BREAK_END_OF_INPUT) ended_ = true;
    // Zero after each message keeps the reading going without a pause.
    return 0;
}

void TraceHandler::SectionName(const char *name) {
    // A null name and an empty one give the same line.
    std::string line = "19 " + TraceQuote(name != nullptr ? name : "") + "\n";
    Put(line.data(), line.size());
}

void TraceHandler::Put(const char *text, size_t length) {
    uint32_t written = 0;
    out_.io()->write(out_.io(), text, static_cast<uint32_t>(length), &written);
}

// The line is out before the reading is abandoned.
void TraceHandler::FatalError(uint32_t code) {
    Line(20, {code});
    out_.Flush();
}

void TraceHandler::Finish() {
    out_.Flush();
    out_.ThrowIfFailed();
}

}  // namespace xmbox::internal
