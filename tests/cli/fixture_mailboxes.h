// Every fixture mailbox the command's end-to-end tests read alike: the
// module's, the command's own files, the sample, and the hand-made
// fixtures of fixtures.h written out.
#ifndef XMBOX_TESTS_CLI_FIXTURE_MAILBOXES_H
#define XMBOX_TESTS_CLI_FIXTURE_MAILBOXES_H

#include <ostream>
#include <string>
#include <vector>

namespace xmbox_test {

struct Mailbox {
    std::string name;  // a test name: letters, digits and '_'
    std::string path;
};

inline void PrintTo(const Mailbox &m, std::ostream *os) { *os << m.name; }

// Sorted by name; the hand-made fixtures are written into a fresh
// directory named for label, their names prefixed "cli_".
std::vector<Mailbox> FixtureMailboxes(const std::string &label);

}  // namespace xmbox_test

#endif  // XMBOX_TESTS_CLI_FIXTURE_MAILBOXES_H
