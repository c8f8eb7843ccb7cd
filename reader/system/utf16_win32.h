// Windows only: paths are UTF-8 inside the program and UTF-16 at the
// system's wide entry points.
#ifndef XMBOX_READER_SYSTEM_UTF16_WIN32_H
#define XMBOX_READER_SYSTEM_UTF16_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace xmbox::internal::sys {

inline std::wstring Wide(const std::string &s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string Narrow(const wchar_t *w, int length) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, length, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace xmbox::internal::sys

#endif  // XMBOX_READER_SYSTEM_UTF16_WIN32_H
