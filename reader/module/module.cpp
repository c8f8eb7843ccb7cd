#include "reader/module/module.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace xmbox::internal {

namespace {

// Loading and unloading one at a time: the loader locks itself, but with a
// lock ThreadSanitizer cannot see, and readers in several threads come and
// go at once.
std::mutex &LoaderLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

Module::~Module() {
    std::lock_guard<std::mutex> guard(LoaderLock());
    sys::CloseLibrary(library);
}

namespace {

bool Exists(const std::string &path) {
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) return false;
    std::fclose(probe);
    return true;
}

// The module's installed place. The build writes the configured place
// after the marker; `cmake --install` writes the place it installs to over
// it in the installed copies (cmake/RecordModulePlace.cmake), the static
// library's among them, so that a program that links the library in finds
// the module wherever the tree was installed. volatile: read at run time,
// never folded into the code, so the bytes read are the ones the install
// wrote.
volatile const char kInstalledModule[sizeof(XMBOX_PLACE_MARKER) - 1 + XMBOX_PLACE_CAPACITY] =
    XMBOX_PLACE_MARKER XMBOX_INSTALLED_MODULE_PATH;

std::string JoinedPlaces(const std::vector<std::string> &places) {
    std::string text;
    for (const std::string &place : places) text += (text.empty() ? "" : ", ") + place;
    return text;
}

}  // namespace

std::string InstalledModulePath() {
    std::string path;
    for (size_t i = sizeof(XMBOX_PLACE_MARKER) - 1;
         i < sizeof kInstalledModule && kInstalledModule[i] != '\0'; ++i)
        path += kInstalledModule[i];
    return path;
}

std::vector<std::string> ModulePlaces(const std::string &libraryDir,
                                      const std::string &installed) {
    const std::string name = sys::ModuleFileName();
    std::vector<std::string> places;
    auto add = [&](const std::string &place) {
        if (place.empty()) return;
        for (const std::string &p : places) {
            if (p == place) return;
        }
        places.push_back(place);
    };
    if (!libraryDir.empty()) {
        add(libraryDir + "/" + name);
        // A program in bin/ with the library linked in: the module is in
        // the library folder beside it.
        add(libraryDir + "/" XMBOX_INSTALLED_MODULE_DIR "/" + name);
    }
    add(installed);
    return places;
}

namespace {

template <typename Fn>
Fn Word(const Module &m, int word) {
    // The table holds function addresses as data words; POSIX and Win32
    // both guarantee the round trip.
    return reinterpret_cast<Fn>(m.table[static_cast<size_t>(word)]);
}

}  // namespace

void LoadModule(const std::string &path, Module *m) { LoadModuleFrom(path, "", m); }

void LoadModuleFrom(const std::string &path, const std::string &origin, Module *m) {
    std::string why;
    m->path = path;
    {
        std::lock_guard<std::mutex> guard(LoaderLock());
        m->library = sys::OpenLibrary(path, &why);
    }
    if (m->library == nullptr)
        throw Failure(XMBOX_MODULE, path, "cannot load the module" + origin + ": " + why);
    m->getRtns = reinterpret_cast<GetRtnsFn>(sys::FindSymbol(m->library, "VwGetRtns"));
    if (m->getRtns == nullptr) {
        throw Failure(XMBOX_MODULE, path, "not an xmbox module: it exports no VwGetRtns");
    }
    m->table.fill(nullptr);
    m->getRtns(m->table.data(), ENTRY_TABLE_VERSION);

    m->streamOpen = Word<StreamOpenFn>(*m, 0);
    m->streamSection = Word<StreamFn>(*m, 1);
    m->streamRead = Word<StreamFn>(*m, 2);
    m->streamTell = Word<StreamFn>(*m, 3);
    m->streamSeek = Word<StreamFn>(*m, 4);
    m->getInfo = Word<GetInfoFn>(*m, 5);
    m->getData = Word<GetDataFn>(*m, 6);
    m->setData = Word<SetDataFn>(*m, 7);
    m->localUp = Word<LocalUpFn>(*m, 8);
    m->localDown = Word<LocalDownFn>(*m, 9);
    m->allocProc = Word<AllocProcFn>(*m, 10);
    m->freeProc = Word<FreeProcFn>(*m, 11);
    m->setUser = Word<SetUserFn>(*m, 12);
    m->setSoRtn = Word<SetSoRtnFn>(*m, 13);
    m->streamClose = Word<StreamCloseFn>(*m, 14);
    m->doSpecial = Word<DoSpecialFn>(*m, 18);

    for (const EntryWord &w : kEntryWords) {
        if (w.name[0] == '\0' || w.word == 17) continue;  // the empty routine is not driven
        if (m->table[static_cast<size_t>(w.word)] == nullptr) {
            throw Failure(XMBOX_MODULE, path,
                          std::string("the module lacks the entry point ") + w.name);
        }
    }
}

void LoadChosenModule(const std::string &path, Module *m) {
    if (!path.empty()) return LoadModule(path, m);
    const char *named = std::getenv("XMBOX_MODULE");
    if (named != nullptr && named[0] != '\0')
        return LoadModuleFrom(named, " (named by XMBOX_MODULE)", m);
    LoadFirstModule(ModulePlaces(sys::LibraryDirectory(), InstalledModulePath()), m);
}

void LoadFirstModule(const std::vector<std::string> &places, Module *m) {
    for (size_t i = 0; i < places.size(); ++i) {
        if (!Exists(places[i])) continue;
        // The first that is there is the one: a module that fails to load
        // is told, not passed over for another install's.
        std::vector<std::string> before(places.begin(), places.begin() + i);
        return LoadModuleFrom(
            places[i],
            before.empty() ? "" : " (not found before it: " + JoinedPlaces(before) + ")", m);
    }
    throw Failure(XMBOX_MODULE, "",
                  std::string("cannot load the module: no ") + sys::ModuleFileName() +
                      " in any of the places looked in, in order: " + JoinedPlaces(places) +
                      " (XMBOX_MODULE names another)");
}

}  // namespace xmbox::internal
