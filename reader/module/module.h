// reader/module: the library's side of the module's interface. Loading
// the module (this header), a filtering job over it (session.h), the
// host's input and output objects (host_io.h), the module's own
// description (module_info.h) and the host that traces its calls
// (trace.h). It knows nothing of windows, of the parallel reading or of
// files written to disk.
//
// The module as the library sees it: a shared library loaded at run time
// whose entry points come from one VwGetRtns call, never from its
// internals.
#ifndef XMBOX_READER_MODULE_MODULE_H
#define XMBOX_READER_MODULE_MODULE_H

#include "reader/module/entry_names.h"
#include "xmbox/xmbox.h"

#include <array>
#include <string>
#include <vector>

namespace xmbox::internal {

using GetRtnsFn = void (*)(void **, uint16_t);
using GetInfoFn = uint32_t (*)(void *, uint16_t);
using AllocProcFn = FilterInstance *(*)(void);
using FreeProcFn = void (*)(FilterInstance *);
using LocalUpFn = void (*)(HostIO *, InputContext **, FilterInstance *);
using LocalDownFn = void (*)(InputContext *, HostIO **);
using SetSoRtnFn = void (*)(int16_t, SoRoutine, FilterInstance *);
using SetUserFn = void (*)(uint32_t, uint32_t, FilterInstance *);
using StreamOpenFn = uint16_t (*)(InputContext *, uint32_t, uint32_t, uint32_t,
                                  FilterInstance *);
using StreamFn = uint16_t (*)(InputContext *, FilterInstance *);
using StreamCloseFn = void (*)(InputContext *, FilterInstance *);
using DoSpecialFn = uint16_t (*)(InputContext *, const ExtractRequest *, ExtractProgress,
                                 uint32_t, uint16_t *, uint32_t, FilterInstance *);
using GetDataFn = void (*)(void *, FilterInstance *);
using SetDataFn = void (*)(const void *, FilterInstance *);

struct Module {
    std::string path;
    void *library = nullptr;
    // The table as VwGetRtns(table, ENTRY_TABLE_VERSION) left it.
    std::array<void *, ENTRY_TABLE_WORDS> table{};

    GetRtnsFn getRtns = nullptr;
    StreamOpenFn streamOpen = nullptr;
    StreamFn streamSection = nullptr;
    StreamFn streamRead = nullptr;
    StreamFn streamTell = nullptr;
    StreamFn streamSeek = nullptr;
    GetInfoFn getInfo = nullptr;
    GetDataFn getData = nullptr;
    SetDataFn setData = nullptr;
    LocalUpFn localUp = nullptr;
    LocalDownFn localDown = nullptr;
    AllocProcFn allocProc = nullptr;
    FreeProcFn freeProc = nullptr;
    SetUserFn setUser = nullptr;
    SetSoRtnFn setSoRtn = nullptr;
    StreamCloseFn streamClose = nullptr;
    DoSpecialFn doSpecial = nullptr;

    Module() = default;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module();
};

// The place the module was installed to, as the install recorded it in
// this library (the configured one in a build that was not installed).
std::string InstalledModulePath();

// Where the module is looked for when no path is given, in order and each
// once: beside this library (or the program it is linked into, libraryDir),
// then, for a program in bin/, in the library folder beside it, then the
// installed place.
std::vector<std::string> ModulePlaces(const std::string &libraryDir,
                                      const std::string &installed);

// Loads the module and takes its entry points. Throws Failure
// (XMBOX_MODULE) naming the path and the reason: it cannot be loaded,
// has no VwGetRtns, or leaves an entry point the host drives null.
void LoadModule(const std::string &path, Module *module);
// The same, with origin (" (named by ...)") told after "cannot load the
// module" when it cannot be loaded.
void LoadModuleFrom(const std::string &path, const std::string &origin, Module *module);

// Loads the module at path; when path is empty, the one the environment
// variable XMBOX_MODULE names, when it is set and not empty, else the first
// of ModulePlaces() that exists. A module found nowhere fails with every
// place looked in, in order.
void LoadChosenModule(const std::string &path, Module *module);
// Loads the first of places that exists; one that exists and fails to
// load is told with the places before it.
void LoadFirstModule(const std::vector<std::string> &places, Module *module);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_MODULE_MODULE_H
