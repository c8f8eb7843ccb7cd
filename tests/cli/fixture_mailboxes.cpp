/*
 * Gathers the .mbox files lying directly in three source directories, adds each hand-made fixture
 * written out to a fresh directory, and returns them all as one list of names and paths.
 */
#include "fixture_mailboxes.h"

#include "fixtures.h"
#include "run_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace xmbox_test {

std::vector<Mailbox> FixtureMailboxes(const std::string &label) {
    std::vector<Mailbox> found;
    for (const char *dir : {XMBOX_TEST_DATA_DIR, XMBOX_SOURCE_DIR "/tests/cli/data",
                            XMBOX_SOURCE_DIR "/examples"}) {
        // With ec, a directory that cannot be opened adds nothing instead of throwing.
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec))
            if (entry.path().extension() == ".mbox")
                found.push_back({entry.path().stem().string(), entry.path().string()});
    }
    std::string dir = FreshDirectory(label);
    for (const Fixture &f : AllFixtures()) {
        std::string path = dir + "/" + f.name + ".mbox";
        WriteFile(path, f.Mailbox());
        found.push_back({"cli_" + f.name, path});
    }
    std::sort(found.begin(), found.end(),
              [](const Mailbox &a, const Mailbox &b) { return a.name < b.name; });
    // "cli_content-length" becomes "cli_content_length". The cast matters because isalnum is
    // undefined for negative char values, which UTF-8 bytes can be.
    for (Mailbox &m : found)
        for (char &c : m.name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return found;
}

}  // namespace xmbox_test
