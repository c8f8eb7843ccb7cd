// The process heap the module takes every block from.
//
// On Win32 these are kernel32's own functions, declared here rather than
// through <windows.h> so that the module's headers stay free of the
// Windows macros. Elsewhere the platform stand-in library provides them
// with the same contract: flags are always 0, a reallocation keeps the
// content up to the smaller size, and a failed reallocation leaves the old
// block allocated and unchanged.
#ifndef XMBOX_PLATFORM_PROCESS_HEAP_H
#define XMBOX_PLATFORM_PROCESS_HEAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define XMBOX_HEAP_API __declspec(dllimport)
#define XMBOX_HEAP_CALL __stdcall
typedef unsigned long HeapFlags;
typedef int HeapResult;
#else
#define XMBOX_HEAP_API __attribute__((visibility("default")))
#define XMBOX_HEAP_CALL
typedef uint32_t HeapFlags;
typedef int32_t HeapResult;
#endif

XMBOX_HEAP_API void *XMBOX_HEAP_CALL GetProcessHeap(void);
XMBOX_HEAP_API void *XMBOX_HEAP_CALL HeapAlloc(void *heap, HeapFlags flags, size_t bytes);
XMBOX_HEAP_API void *XMBOX_HEAP_CALL HeapReAlloc(void *heap, HeapFlags flags, void *block,
                                                 size_t bytes);
XMBOX_HEAP_API HeapResult XMBOX_HEAP_CALL HeapFree(void *heap, HeapFlags flags, void *block);

#ifdef __cplusplus
}
#endif

#endif
