// The Win32 side of system.h. Paths are UTF-8 inside the program and
// UTF-16 at the system's wide entry points.
#include "reader/system.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

namespace xmbox_cli::sys {

namespace {

// The first call only measures and the second fills. The length passed is the byte count, so n
// includes no terminator; the string supplies its own.
std::wstring Wide(const std::string &s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string Narrow(const wchar_t *w, int length) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, length, s.data(), n, nullptr, nullptr);
    return s;
}

// The system allocates the message buffer, so it is released with LocalFree once its text is
// copied. A code with no message gives "error " and the number.
std::string ErrorText(DWORD code) {
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string s = n > 0 ? Narrow(text, static_cast<int>(n)) : "error " + std::to_string(code);
    LocalFree(text);
    // System messages end in a period and a line break: "Access is denied.\r\n" becomes "Access is
    // denied", ready to stand inside a longer message.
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

std::string ExecutableDirectory() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    // A result equal to the buffer's size means the path was cut off, so it counts as a failure,
    // like 0.
    if (n == 0 || n >= 32768) return {};
    std::string s = Narrow(path, static_cast<int>(n));
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

bool IsTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int TerminalColumns() {
    // Standard error is tried second, so a width is still found when only standard output is
    // redirected.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(GetStdHandle(which), &info)) {
            // Both edges are inclusive: a window from column 0 to 119 is 120 wide.
            return info.srWindow.Right - info.srWindow.Left + 1;
        }
    }
    return 0;
}

void SetBinaryMode(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

// Gives 0 or an errno value. Reaching the end of the file is no error: 20 bytes asked for at
// offset 90 of a 100-byte file give 0 with *got at 10.
int ReadAt(std::FILE *stream, uint64_t offset, void *buffer, size_t size, size_t *got) {
    *got = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    if (_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0) return errno;
    // Cleared so that a value left by an earlier call is not taken for this read's; if fread sets
    // none, EIO stands in.
    errno = 0;
    *got = std::fread(buffer, 1, size, stream);
    if (*got < size && std::ferror(stream)) {
        std::clearerr(stream);
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

std::FILE *CreateExclusive(const std::string &path) {
    // The "x" makes the open fail when the file already exists.
    return _wfopen(Wide(path).c_str(), L"wbx");
}

std::FILE *CreateUnnamed(const std::string &) {
    errno = ENOSYS;
    return nullptr;
}

int LinkUnnamed(std::FILE *, const std::string &) { return ENOSYS; }

int RenameFile(const std::string &from, const std::string &to, bool replace) {
    // Without the flag an existing target makes the move fail, which is reported as EEXIST below.
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags)) return 0;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return EEXIST;
    if (code == ERROR_ACCESS_DENIED) return EACCES;
    if (code == ERROR_DISK_FULL) return ENOSPC;
    return EIO;
}

namespace {

// Two slots, so that a new path is written beside the current one and not over it; the slot number
// is -1 when there is nothing to delete.
wchar_t g_cleanupPaths[2][32768];
volatile LONG g_cleanupSlot = -1;

// Windows runs this on a thread of its own, at the same time as the rest of the program.
BOOL WINAPI OnConsoleControl(DWORD) {
    LONG slot = g_cleanupSlot;
    if (slot >= 0) DeleteFileW(g_cleanupPaths[slot]);
    return FALSE;  // let the default handler end the process
}

}  // namespace

void SetInterruptCleanup(const std::string &path) {
    std::wstring w = Wide(path);
    // The longest path taken is 32767 units, which leaves room for the terminator copied below.
    if (w.empty() || w.size() >= 32768) {
        InterlockedExchange(&g_cleanupSlot, -1);
        return;
    }
    LONG slot = g_cleanupSlot == 0 ? 1 : 0;
    std::wmemcpy(g_cleanupPaths[slot], w.c_str(), w.size() + 1);
    // Published only after the copy, so the handler never picks up a slot whose path is half
    // written.
    InterlockedExchange(&g_cleanupSlot, slot);
}

void RemoveCleanupFile() {
    // Taking the slot and clearing it are one step, so a second call finds -1 and deletes nothing.
    LONG slot = InterlockedExchange(&g_cleanupSlot, -1);
    if (slot >= 0) DeleteFileW(g_cleanupPaths[slot]);
}

void InstallSignalHandling() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace xmbox_cli::sys
