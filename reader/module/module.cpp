#include "reader/module/module.h"

#include "reader/errors.h"
#include "reader/system/system.h"

#include <mutex>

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

}  // namespace

std::string DefaultModulePath() {
    const std::string name = sys::ModuleFileName();
    std::string dir = sys::LibraryDirectory();
    if (!dir.empty()) {
        std::string beside = dir + "/" + name;
        if (Exists(beside)) return beside;
#ifdef XMBOX_INSTALLED_MODULE_DIR
        // A program in bin/ with the library linked in: the module is in
        // the library folder beside it.
        std::string relative = dir + "/" XMBOX_INSTALLED_MODULE_DIR "/" + name;
        if (Exists(relative)) return relative;
#endif
    }
#ifdef XMBOX_INSTALLED_MODULE_PATH
    return XMBOX_INSTALLED_MODULE_PATH;
#else
    return dir.empty() ? name : dir + "/" + name;
#endif
}

namespace {

template <typename Fn>
Fn Word(const Module &m, int word) {
    // The table holds function addresses as data words; POSIX and Win32
    // both guarantee the round trip.
    return reinterpret_cast<Fn>(m.table[static_cast<size_t>(word)]);
}

}  // namespace

void LoadModule(const std::string &path, Module *m) {
    std::string why;
    m->path = path;
    {
        std::lock_guard<std::mutex> guard(LoaderLock());
        m->library = sys::OpenLibrary(path, &why);
    }
    if (m->library == nullptr)
        throw Failure(XMBOX_MODULE, path, "cannot load the module: " + why);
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

}  // namespace xmbox::internal
