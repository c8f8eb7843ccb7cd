// The Win32 side of system.h. Paths are UTF-8 inside the program and
// UTF-16 at the system's wide entry points.
#define _CRT_RAND_S  // rand_s, from <stdlib.h>: before any header includes it
#include "reader/system/system.h"

#include "reader/system/interrupt.h"
#include "reader/system/utf16_win32.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cwchar>

namespace xmbox::internal::sys {

namespace {

// Turns a Win32 error code into one line of text that a caller can embed in its own sentence. A
// code the system has no message for comes out as its number, so 126 would read "error 126".
std::string ErrorText(DWORD code) {
    wchar_t *text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast. Ignoring
    // inserts leaves placeholders such as %1 as they stand, since no arguments are passed to fill
    // them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s = n > 0 ? Narrow(text, static_cast<int>(n)) : "error " + std::to_string(code);
    // The buffer came from FormatMessageW, so it goes back through LocalFree; after a failure text
    // is still null, which LocalFree accepts.
    LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}

}  // namespace

const char *ModuleFileName() { return "xmbox.dll"; }

void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE library = LoadLibraryW(Wide(path).c_str());
    if (library == nullptr && error != nullptr) *error = ErrorText(GetLastError());
    return reinterpret_cast<void *>(library);
}

void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string LibraryDirectory() {
    // The file that holds this very function: the DLL, or the program when
    // the library is linked in statically.
    HMODULE self = nullptr;
    // The address stands in for a module name, and the reference count is left alone, so no
    // FreeLibrary is owed for self.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LibraryDirectory), &self))
        return {};
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(self, path, 32768);
    // A path too long for the buffer is cut and answered with the buffer's size, so 32768 counts
    // as not found.
    if (n == 0 || n >= 32768) return {};
    std::string s = Narrow(path, static_cast<int>(n));
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

int ReadAt(std::FILE *stream, uint64_t offset, void *buffer, size_t size, size_t *got) {
    *got = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    // Goes through the stream itself, so its position moves, and seek and read are two steps:
    // threads sharing one stream must take turns.
    if (_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0) return errno;
    // fread need not set errno, so an older value is cleared first; a failure that leaves it 0 is
    // reported as EIO.
    errno = 0;
    *got = std::fread(buffer, 1, size, stream);
    if (*got < size && std::ferror(stream)) {
        // The error mark stays on the stream until cleared, and would make a later short read at
        // the end of the file look like a failure.
        std::clearerr(stream);
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

std::FILE *DuplicateDescriptor(int fd, bool *regular, uint64_t *size, int *error) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        *error = errno;
        return nullptr;
    }
    if ((st.st_mode & _S_IFDIR) != 0) {
        *error = EISDIR;
        return nullptr;
    }
    int copy = _dup(fd);
    if (copy < 0) {
        *error = errno;
        return nullptr;
    }
    // In text mode the runtime would translate line ends and take Ctrl-Z for the end of the file,
    // so the bytes would not be the file's own.
    _setmode(copy, _O_BINARY);
    std::FILE *stream = _fdopen(copy, "rb");
    if (stream == nullptr) {
        *error = errno;
        // A failed _fdopen does not take the descriptor over, so it is closed here; after success,
        // fclose closes it.
        _close(copy);
        return nullptr;
    }
    *regular = (st.st_mode & _S_IFREG) != 0;
    *size = *regular ? static_cast<uint64_t>(st.st_size) : 0;
    return stream;
}

// Windows: the waits are the system's own, which an interrupt does not
// end; the flag is looked at between pieces.
int WriteAll(int fd, const void *data, size_t size, bool) {
    const char *from = static_cast<const char *>(data);
    while (size > 0) {
        // Pieces written before the interrupt stay written; ECANCELED does not say how many.
        if (Interrupted()) return ECANCELED;
        // _write answers with an int, so a piece is at most 1 GiB; 2.5 GiB takes at least three
        // rounds.
        unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        int n = _write(fd, from, piece);
        if (n < 0) return errno;
        from += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Makes a single _read, so fewer bytes than asked for is no sign of the end; the interrupt is
// looked at only before it.
int ReadSome(int fd, void *buffer, size_t size, size_t *got) {
    *got = 0;
    if (Interrupted()) return ECANCELED;
    unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    int n = _read(fd, buffer, piece);
    if (n < 0) return errno;
    *got = static_cast<size_t>(n);
    return 0;
}

bool DescriptorPosition(int fd, uint64_t *position) {
    __int64 at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *position = static_cast<uint64_t>(at);
    return true;
}

TemporaryFolder TemporaryFolderInUse() {
    wchar_t folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    // When the buffer is too small the call answers the size it needs, hence the upper check. The
    // empty path makes CreateTemporary fail with ENOENT.
    if (n == 0 || n > MAX_PATH) return {"", ""};
    // GetTempPath ends the folder with a separator.
    while (n > 1 && (folder[n - 1] == L'\\' || folder[n - 1] == L'/')) --n;
    const char *variable = "";
    // The folder is already settled; this only finds the name to report, trying TMP before TEMP as
    // GetTempPathW does. The name is a literal, so the pointer outlives this call.
    for (const char *name : {"TMP", "TEMP"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            variable = name;
            break;
        }
    }
    return {Narrow(folder, static_cast<int>(n)), variable};
}

bool FreeSpace(const std::string &folder, uint64_t *bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

std::FILE *CreateTemporary(const std::string &folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    wchar_t name[MAX_PATH + 1];
    // With 0 as the number the system picks an unused name and creates the empty file at once,
    // which _wfopen then reopens.
    if (GetTempFileNameW(Wide(folder).c_str(), L"xmb", 0, name) == 0) {
        DWORD code = GetLastError();
        errno = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT
                : code == ERROR_DISK_FULL                                    ? ENOSPC
                                                                             : EACCES;
        return nullptr;
    }
    // "D": deleted when closed.
    std::FILE *stream = _wfopen(name, L"w+bD");
    // The file exists already, and without a stream nothing would delete it on closing.
    if (stream == nullptr) DeleteFileW(name);
    return stream;
}

// Neither _O_CREAT nor _O_TRUNC is given, so a missing path is an error and existing content is
// not cut. On failure *fd is left at -1.
int OpenInPlace(const std::string &path, int *fd) {
    if (Interrupted()) return ECANCELED;
    *fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_BINARY);
    return *fd < 0 ? errno : 0;
}

int StandardOutputDescriptor() {
    // Holds for the whole process from here on: "\n" written to descriptor 1 is no longer expanded
    // to "\r\n".
    _setmode(1, _O_BINARY);
    return 1;
}

uint64_t RandomNumber() {
    static std::atomic<uint64_t> calls{0};
    unsigned int high = 0, low = 0;
    // If either half fails both are dropped, and the clock, the process id and the counter alone
    // vary the result.
    if (rand_s(&high) != 0 || rand_s(&low) != 0) high = low = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t z = ((static_cast<uint64_t>(high) << 32) | low) ^
                 ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) ^
                 (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
                 (calls.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    // Each of these steps can be undone, so two different values of z never end up the same.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string HostName() {
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(host, &length) || length == 0) return "localhost";
    return Narrow(host, static_cast<int>(length));
}

// ------------------------------------------------------------ interrupt

namespace {

// Only the flag itself passes between threads and no other data depends on it, so relaxed order is
// enough.
std::atomic<int> g_interrupted{0};

}  // namespace

void Interrupt() { g_interrupted.store(1, std::memory_order_relaxed); }
void ClearInterrupt() { g_interrupted.store(0, std::memory_order_relaxed); }
bool Interrupted() { return g_interrupted.load(std::memory_order_relaxed) != 0; }

// Looks before sleeping, so that a raised flag costs no wait, and again after, so that one raised
// meanwhile is told without another slice.
int WaitASlice() {
    if (Interrupted()) return ECANCELED;
    Sleep(kWaitSliceMs);
    return Interrupted() ? ECANCELED : 0;
}

void KeepSignalsAway() {}

UniqueNameParts UniqueName() {
    UniqueNameParts parts;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 100-nanosecond steps since 1601 to microseconds since 1970.
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Ten steps make a microsecond: 15000000 steps past 1970 give 1500000, which splits into 1
    // second and 500000 microseconds.
    uint64_t micro = (ticks - 116444736000000000ull) / 10;
    parts.seconds = micro / 1000000;
    parts.microseconds = static_cast<uint32_t>(micro % 1000000);
    parts.process = GetCurrentProcessId();
    parts.host = HostName();
    return parts;
}

}  // namespace xmbox::internal::sys
