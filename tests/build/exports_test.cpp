// The built module as a host meets it: the names it exports and the entry
// table it hands out, seen through nm and the dynamic loader only.
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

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

const char *const kEmptyRoutineNames[] = {"SODummy", "VwStreamReadRecord",
                                          "VwGetSectionDataFunc", "VwSetSectionDataFunc"};

// The module's whole surface: twenty functions under 23 names.
const std::set<std::string> kEntryPointNames = {
    "VwGetRtns",
    "VwGetInfo",
    "VwAllocProc",
    "VwFreeProc",
    "VwLocalUp",
    "VwLocalDown",
    "VwSetSoRtn",
    "VwSetUser",
    "VwStreamOpen",
    "VwStreamSection",
    "VwStreamRead",
    "VwStreamTell",
    "VwStreamSeek",
    "VwStreamClose",
    "VwDoSpecial",
    "VwGetData",
    "VwSetData",
    "AllocateMBOXBuffer",
    "FreeMBOXBuffer",
    "SODummy",
    "VwStreamReadRecord",
    "VwGetSectionDataFunc",
    "VwSetSectionDataFunc",
};

// The list names exactly the entry points; the next test holds the module
// to the list.
TEST(ExportList, HoldsTheTwentyThreeEntryPointNames) {
    ASSERT_EQ(kEntryPointNames.size(), 23u);
    EXPECT_EQ(ExportListNames(), kEntryPointNames);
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
    for (const char *name : kEmptyRoutineNames) {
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

// The name of each word VwGetRtns(30) fills with an entry point.
const std::map<int, const char *> kWordNames = {
    {0, "VwStreamOpen"}, {1, "VwStreamSection"}, {2, "VwStreamRead"},   {3, "VwStreamTell"},
    {4, "VwStreamSeek"}, {5, "VwGetInfo"},       {6, "VwGetData"},      {7, "VwSetData"},
    {8, "VwLocalUp"},    {9, "VwLocalDown"},     {10, "VwAllocProc"},   {11, "VwFreeProc"},
    {12, "VwSetUser"},   {13, "VwSetSoRtn"},     {14, "VwStreamClose"}, {17, "SODummy"},
    {18, "VwDoSpecial"},
};

TEST_F(LoadedModule, EntryTableWordsAreTheExportedAddresses) {
    auto getRtns = reinterpret_cast<void (*)(void **, uint16_t)>(Symbol("VwGetRtns"));
    ASSERT_NE(getRtns, nullptr);
    void *table[ENTRY_TABLE_WORDS + 2];
    for (void *&word : table) word = &table;  // no entry point has this address
    getRtns(table, ENTRY_TABLE_VERSION);
    for (int i = 0; i < ENTRY_TABLE_WORDS; ++i) {
        auto named = kWordNames.find(i);
        if (named == kWordNames.end()) {
            EXPECT_EQ(table[i], nullptr) << "word " << i;
            continue;
        }
        void *address = Symbol(named->second);
        EXPECT_NE(address, nullptr) << named->second;
        EXPECT_EQ(table[i], address) << "word " << i << ", " << named->second;
    }
    EXPECT_EQ(table[ENTRY_TABLE_WORDS], &table) << "a word past the table was written";
    EXPECT_EQ(table[ENTRY_TABLE_WORDS + 1], &table) << "a word past the table was written";
}

TEST_F(LoadedModule, EmptyRoutineNamesResolveToOneFunction) {
    void *dummy = Symbol("SODummy");
    ASSERT_NE(dummy, nullptr);
    for (const char *name : kEmptyRoutineNames) EXPECT_EQ(Symbol(name), dummy) << name;
}

}  // namespace
