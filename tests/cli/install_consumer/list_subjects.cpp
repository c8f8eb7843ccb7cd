// examples/list_subjects.c in C++, against the installed xmbox/reader.hpp
// built as C++17: the same lines, then message N's bytes.
#include <xmbox/reader.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: list_subjects_cpp MAILBOX [N]\n";
        return 2;
    }
    try {
        // From memory, through the pointer-and-size and string_view opens.
        std::ifstream in(argv[1], std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        xmbox::Reader reader = xmbox::Reader::openMemory(std::string_view(bytes), argv[1]);
        for (const xmbox::Message &m : reader)
            // A message without a Subject line shows an empty cell, as TSV does.
            std::cout << m.number << '\t' << m.date << '\t'
                      << (m.subjectMissing ? "" : m.subject) << '\n';
        if (argc > 2) std::cout << reader.messageBytes(std::strtoull(argv[2], nullptr, 10));
        xmbox::Reader moved = std::move(reader);
        (void)moved;
        try {
            reader.count();
            return 1;
        } catch (const xmbox::Error &e) {
            // A moved-from reader says so.
            if (std::string_view(e.what()).find("moved from") == std::string_view::npos)
                return 1;
        }
    } catch (const xmbox::Error &e) {
        std::cerr << "list_subjects_cpp: " << e.what() << '\n';
        return e.exitCode();
    }
    return std::cout.flush() ? 0 : 1;
}
