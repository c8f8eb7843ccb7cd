// The built module as a host meets it: the names it exports and the entry
// table it hands out, seen through nm and the dynamic loader only.
#include "reader/module/entry_names.h"
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names between "global:" and "local:" of the linker version script.
std::set<std::string> ExportListNames() {
    std::ifstream file(XMBOX_EXPORT_MAP);
    EXPECT_TRUE(file) << "cannot read " << XMBOX_EXPORT_MAP;
    std::set<std::string> names;
    bool inGlobal = false;
    std::string word;
    while (file >> word) {
        if (word == "global:") {
            inGlobal = true;
        } else if (word == "local:") {
            inGlobal = false;
        } else if (inGlobal && word.size() > 1 && word.back() == ';') {
            names.insert(word.substr(0, word.size() - 1));
        }
    }
    return names;
}

// Defined dynamic symbols of the module: name to address text.
std::map<std::string, std::string> DefinedDynamicSymbols() {
    std::string command =
        std::string("'") + XMBOX_NM + "' -D --defined-only '" + XMBOX_MODULE_PATH + "'";
    std::map<std::string, std::string> symbols;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        name = name.substr(0, name.find('@'));  // a version suffix, if any
        symbols[name] = address;
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

using xmbox::internal::kEmptyRoutineNameCount;
using xmbox::internal::kEntryPointNames;

// The module's whole surface, as the reader library looks it up: twenty
// functions under 23 names.
const std::set<std::string> kEntryPointSet(std::begin(kEntryPointNames),
                                           std::end(kEntryPointNames));
// The empty routine's four names.
const std::vector<std::string> kEmptyRoutineNames(std::end(kEntryPointNames) -
                                                      kEmptyRoutineNameCount,
                                                  std::end(kEntryPointNames));

// The list names exactly the entry points; the next test holds the module
// to the list.
TEST(ExportList, HoldsTheTwentyThreeEntryPointNames) {
    ASSERT_EQ(kEntryPointSet.size(), 23u);
    EXPECT_EQ(ExportListNames(), kEntryPointSet);
}

TEST(ExportList, IsExactlyWhatTheModuleExports) {
    std::set<std::string> listed = ExportListNames();
    std::map<std::string, std::string> defined = DefinedDynamicSymbols();
    ASSERT_FALSE(defined.empty());
    for (const auto &[name, address] : defined)
        EXPECT_EQ(listed.count(name), 1u) << name << " is exported but not in the list";
    for (const std::string &name : listed)
        EXPECT_EQ(defined.count(name), 1u) << name << " is listed but not exported";
}

TEST(ExportList, EmptyRoutineNamesShareOneAddress) {
    std::map<std::string, std::string> defined = DefinedDynamicSymbols();
    ASSERT_EQ(defined.count("SODummy"), 1u);
    for (const std::string &name : kEmptyRoutineNames) {
        ASSERT_EQ(defined.count(name), 1u) << name;
        EXPECT_EQ(defined[name], defined["SODummy"]) << name;
    }
}

class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(XMBOX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    void *Symbol(const char *name) const { return dlsym(handle_, name); }

    void *handle_ = nullptr;
};

TEST_F(LoadedModule, EntryTableWordsAreTheExportedAddresses) {
    auto getRtns = reinterpret_cast<void (*)(void **, uint16_t)>(Symbol("VwGetRtns"));
    ASSERT_NE(getRtns, nullptr);
    void *table[ENTRY_TABLE_WORDS + 2];
    for (void *&word : table) word = &table;  // no entry point has this address
    getRtns(table, ENTRY_TABLE_VERSION);
    for (const xmbox::internal::EntryWord &w : xmbox::internal::kEntryWords) {
        if (w.name[0] == '\0') {
            EXPECT_EQ(table[w.word], nullptr) << "word " << w.word;
            continue;
        }
        void *address = Symbol(w.name);
        EXPECT_NE(address, nullptr) << w.name;
        EXPECT_EQ(table[w.word], address) << "word " << w.word << ", " << w.name;
    }
    EXPECT_EQ(table[ENTRY_TABLE_WORDS], &table) << "a word past the table was written";
    EXPECT_EQ(table[ENTRY_TABLE_WORDS + 1], &table) << "a word past the table was written";
}

TEST_F(LoadedModule, EmptyRoutineNamesResolveToOneFunction) {
    void *dummy = Symbol("SODummy");
    ASSERT_NE(dummy, nullptr);
    for (const std::string &name : kEmptyRoutineNames)
        EXPECT_EQ(Symbol(name.c_str()), dummy) << name;
}

}  // namespace
