// ASCII letter case, for the names of header fields and of the command's
// columns: the locale never reaches them (a Turkish locale's I is no i
// here), and bytes beyond ASCII stay as they are.
#ifndef XMBOX_READER_TEXT_ASCII_H
#define XMBOX_READER_TEXT_ASCII_H

#include <string>
#include <string_view>

namespace xmbox::internal {

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowercase(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = AsciiLower(c);
    return out;
}

}  // namespace xmbox::internal

#endif  // XMBOX_READER_TEXT_ASCII_H
