/*
 * Loads the module, asks it for information answers 1 to 13, then has it fill a second, marked
 * entry table and names the words by comparing addresses with its exports. Loading comes first, so
 * a module that fails to load throws before the output object is made. Lines are written as they
 * are made, and a failed write is told only at the end.
 */
#include "reader/module/module_info.h"

#include "reader/errors.h"
#include "reader/input/decompress.h"
#include "reader/module/entry_names.h"
#include "reader/module/module.h"
#include "reader/system/system.h"

#include <cstdio>

namespace xmbox::internal {

namespace {

// Indexed by information type. Slot 0 is not printed, as the types asked for start at 1; an empty
// string leaves the value without a meaning after it.
const char *kInfoMeaning[14] = {
    "",
    "size of the save data in bytes",
    "",
    "",
    "",
    "",
    "",
    "filter number",
    "build date",
    "build time",
    "size of the save data in bytes",
    "",
    "",
    "",
};

std::string InfoValue(const Module &module, uint16_t type) {
    unsigned char answer[64] = {};
    uint32_t answered = module.getInfo(answer, type);
    if (answered == 0) return "(no answer)";
    if (type == 8 || type == 9) {
        // Ends the text even when the answer fills the whole buffer.
        answer[sizeof answer - 1] = 0;
        return std::string("\"") + reinterpret_cast<const char *>(answer) + "\"";
    }
    if (type == 12 || type == 13) {
        // Low byte first: 78 56 34 12 gives 0x12345678. The top byte is widened before its shift,
        // as 0x80 or more would overflow an int.
        uint32_t word = static_cast<uint32_t>(answer[0] | answer[1] << 8 | answer[2] << 16 |
                                              static_cast<uint32_t>(answer[3]) << 24);
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", word);
        return text;
    }
    // The other types are 16-bit, low byte first: 34 12 gives 4660.
    return std::to_string(answer[0] | answer[1] << 8);
}

// What a word of the table holds, by the export at that address.
std::string WordName(const Module &module, size_t word, void *value, const void *marker) {
    if (value == marker) return "(not written)";
    if (value == nullptr) return "null";
    // The word's own name is tried before the full list, so that an address exported under several
    // names is told by the expected one.
    const char *expected = kEntryWords[word].name;
    if (expected[0] != '\0' && sys::FindSymbol(module.library, expected) == value)
        return expected;
    for (const char *name : kEntryPointNames) {
        if (sys::FindSymbol(module.library, name) == value) return name;
    }
    return "(an address no export has)";
}

}  // namespace

void DescribeModule(const std::string &path, WriteTarget target) {
    Module module;
    LoadChosenModule(path, &module);
    OutputFile out(target, "");
    auto line = [&](const std::string &text) {
        std::string l = text + "\n";
        uint32_t written = 0;
        out.io()->write(out.io(), l.data(), static_cast<uint32_t>(l.size()), &written);
    };
    char text[128];
    std::snprintf(text, sizeof text, "%-12s", "module");
    line(text + module.path);
    for (uint16_t type = 1; type <= 13; ++type) {
        std::string label = "info " + std::to_string(type);
        std::string meaning = kInfoMeaning[type];
        std::snprintf(text, sizeof text, "%-12s", label.c_str());
        line(text + InfoValue(module, type) + (meaning.empty() ? "" : "  " + meaning));
    }
    // The table once more, with every word marked beforehand, to show
    // what the module wrote and what it left alone.
    static const char marker = 0;
    // Separate from module.table, so the entry points taken at loading stay as they are.
    std::array<void *, ENTRY_TABLE_WORDS> table;
    table.fill(const_cast<char *>(&marker));
    module.getRtns(table.data(), ENTRY_TABLE_VERSION);
    line("entry table version " + std::to_string(ENTRY_TABLE_VERSION));
    for (size_t word = 0; word < table.size(); ++word) {
        std::snprintf(text, sizeof text, "  %2zu  ", word);
        line(text + WordName(module, word, table[word], &marker));
    }
    // What the library reads besides plain mailboxes, and what that does
    // to offsets.
    std::string formats = CompressionsBuilt();
    std::snprintf(text, sizeof text, "%-12s", "compressed");
    line(text + (formats.empty() ? std::string("none read")
                                 : formats + ": read decompressed; offsets, sizes and "
                                             "ranges count the decompressed bytes"));
    // Flushed before the check, so that a failure in writing the last lines is told too.
    out.Flush();
    out.ThrowIfFailed();
}

}  // namespace xmbox::internal
