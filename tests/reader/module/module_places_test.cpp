// Where the library looks for the module when no path is given: the
// environment variable XMBOX_MODULE first, then beside the library (or the
// program it is linked into), the library folder beside bin/, the
// installed place; a module found nowhere is told with every place looked
// in, in order.
#include "reader/errors.h"
#include "reader/module/module.h"
#include "reader/system/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace xmbox::internal {
namespace {

// Sets an environment variable for one test and puts back what it was.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = std::string(old);
        Set(value);
    }
    ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

  private:
    void Set(const char *value) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

std::string Name() { return sys::ModuleFileName(); }

// The message a load fails with, "" when it loads.
template <typename LoadFn>
std::string FailureOf(LoadFn load) {
    try {
        load();
    } catch (const Failure &f) {
        EXPECT_EQ(f.status(), XMBOX_MODULE);
        return f.what();
    }
    return "";
}

struct PlacesCase {
    const char *label;
    std::string libraryDir;
    std::string installed;
    std::vector<std::string> places;
};

void PrintTo(const PlacesCase &c, std::ostream *os) { *os << c.label; }

class ModulePlacesTest : public ::testing::TestWithParam<PlacesCase> {};

TEST_P(ModulePlacesTest, InOrderEachOnce) {
    const PlacesCase &c = GetParam();
    EXPECT_EQ(ModulePlaces(c.libraryDir, c.installed), c.places);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ModulePlacesTest,
    ::testing::Values(PlacesCase{"a program outside the prefix",
                                 "/home/u/app",
                                 "/opt/x/lib/" + Name(),
                                 {"/home/u/app/" + Name(), "/home/u/app/../lib/" + Name(),
                                  "/opt/x/lib/" + Name()}},
                      PlacesCase{"the shared library in the prefix's library folder",
                                 "/opt/x/lib",
                                 "/opt/x/lib/" + Name(),
                                 {"/opt/x/lib/" + Name(), "/opt/x/lib/../lib/" + Name()}},
                      PlacesCase{"where the library lives is unknown",
                                 "",
                                 "/opt/x/lib/" + Name(),
                                 {"/opt/x/lib/" + Name()}}));

TEST(InstalledModulePath, IsTheConfiguredPlaceUntilInstalled) {
    // The install writes its own prefix's place over it (the install test
    // runs programs on the installed copies).
    EXPECT_EQ(InstalledModulePath(), XMBOX_CONFIGURED_MODULE);
}

TEST(LoadFirstModule, FoundNowhereListsEveryPlaceInOrder) {
    Module m;
    const std::string dir = std::string(XMBOX_TEST_WORK_DIR) + "/no-such-dir";
    EXPECT_EQ(FailureOf([&] {
                  LoadFirstModule({dir + "/a/" + Name(), dir + "/b/" + Name(), dir + "/c"}, &m);
              }),
              "cannot load the module: no " + Name() +
                  " in any of the places looked in, in order: " + dir + "/a/" + Name() + ", " +
                  dir + "/b/" + Name() + ", " + dir + "/c (XMBOX_MODULE names another)");
}

TEST(LoadFirstModule, TakesTheFirstThatIsThere) {
    Module m;
    const std::string absent = std::string(XMBOX_TEST_WORK_DIR) + "/no-such-dir/" + Name();
    LoadFirstModule({absent, XMBOX_MODULE_FILE, absent + ".2"}, &m);
    EXPECT_EQ(m.path, XMBOX_MODULE_FILE);
    EXPECT_NE(m.getRtns, nullptr);
}

TEST(LoadFirstModule, OneThereThatFailsIsToldNotPassedOver) {
    // A file that is no shared library comes before a good module.
    Module m;
    const std::string absent = std::string(XMBOX_TEST_WORK_DIR) + "/no-such-dir/" + Name();
    const std::string notALibrary = std::string(XMBOX_SOURCE_DIR) + "/examples/sample.mbox";
    std::string what = FailureOf([&] {
        LoadFirstModule({absent, notALibrary, XMBOX_MODULE_FILE}, &m);
    });
    EXPECT_EQ(what.rfind(notALibrary +
                             ": cannot load the module (not found before it: " + absent + "): ",
                         0),
              0u)
        << what;
}

TEST(LoadChosenModule, XmboxModuleNamesTheModule) {
    ScopedEnvironment env("XMBOX_MODULE", XMBOX_MODULE_FILE);
    Module m;
    LoadChosenModule("", &m);
    EXPECT_EQ(m.path, XMBOX_MODULE_FILE);
}

TEST(LoadChosenModule, XmboxModuleIsTheOnlyPlaceLookedIn) {
    // The module beside this program is not taken in its stead.
    const std::string absent = std::string(XMBOX_TEST_WORK_DIR) + "/no-such-dir/" + Name();
    ScopedEnvironment env("XMBOX_MODULE", absent.c_str());
    Module m;
    EXPECT_EQ(FailureOf([&] {
                  LoadChosenModule("", &m);
              }).rfind(absent + ": cannot load the module (named by XMBOX_MODULE): ", 0),
              0u);
}

TEST(LoadChosenModule, APathGivenComesBeforeXmboxModule) {
    const std::string absent = std::string(XMBOX_TEST_WORK_DIR) + "/no-such-dir/" + Name();
    ScopedEnvironment env("XMBOX_MODULE", absent.c_str());
    Module m;
    LoadChosenModule(XMBOX_MODULE_FILE, &m);
    EXPECT_EQ(m.path, XMBOX_MODULE_FILE);
}

TEST(LoadChosenModule, WithoutXmboxModuleTheOneBesideTheProgram) {
    // These tests link the library in, and the module is built beside them.
    ScopedEnvironment env("XMBOX_MODULE", nullptr);
    Module m;
    LoadChosenModule("", &m);
    EXPECT_EQ(m.path, sys::LibraryDirectory() + "/" + Name());
    EXPECT_NE(m.getRtns, nullptr);
}

TEST(LoadChosenModule, AnEmptyXmboxModuleIsNotSet) {
    ScopedEnvironment env("XMBOX_MODULE", "");
    Module m;
    LoadChosenModule("", &m);
    EXPECT_EQ(m.path, sys::LibraryDirectory() + "/" + Name());
}

}  // namespace
}  // namespace xmbox::internal
