// kernel32: heap, last error, kernel objects and waits, threads, time, libraries,
// debugger output, files and sections.
#pragma once
#include "kwin32/types.h"

// Heap
KWIN32_API HANDLE WINAPI GetProcessHeap(void);
// The result must be checked for null. The memory is zeroed only when dwFlags has
// HEAP_ZERO_MEMORY.
KWIN32_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
KWIN32_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

// Last error (per thread)
KWIN32_API DWORD WINAPI GetLastError(void);
KWIN32_API void WINAPI SetLastError(DWORD dwErrCode);

// Kernel objects and waits
KWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject);
// Failure is null here, not INVALID_HANDLE_VALUE as with CreateFileA. An auto-reset event
// (bManualReset FALSE) releases one waiter and resets itself; a manual-reset one stays signalled
// until ResetEvent.
KWIN32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCSTR lpName);
KWIN32_API BOOL WINAPI SetEvent(HANDLE hEvent);
KWIN32_API BOOL WINAPI ResetEvent(HANDLE hEvent);
KWIN32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCSTR lpName);
KWIN32_API BOOL WINAPI ReleaseMutex(HANDLE hMutex);
KWIN32_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Without bWaitAll the result carries the index of the object that ended the wait: WAIT_OBJECT_0 +
// 2 means lpHandles[2]. At most MAXIMUM_WAIT_OBJECTS handles fit in one call.
KWIN32_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);

// Interlocked operations (on shared memory; full barriers)
KWIN32_API LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
KWIN32_API LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
KWIN32_API LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
// Returns the value found before the call, so the exchange took place exactly when the result
// equals Comparand. With 5 stored, Exchange 9 and Comparand 5 store 9 and return 5.
KWIN32_API LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                  LONG Comparand);

// Threads and processes
KWIN32_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId);
// The thread is only marked and parks at its next entry into the layer, so code that makes no
// layer call runs on. Tests use WaitThreadParked to learn when it has stopped.
KWIN32_API BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
// Reports STILL_ACTIVE (259) for a running thread, so a thread that itself exits with 259 looks
// alive; a wait on the handle settles it.
KWIN32_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
KWIN32_API DWORD WINAPI GetCurrentThreadId(void);
KWIN32_API DWORD WINAPI GetCurrentProcessId(void);
KWIN32_API void WINAPI ExitThread(DWORD dwExitCode);

// Time
KWIN32_API DWORD WINAPI GetTickCount(void);
// The time scale of testing.h applies here as it does to wait limits and GetTickCount, so the
// ratio between them holds when tests run faster.
KWIN32_API void WINAPI Sleep(DWORD dwMilliseconds);
KWIN32_API void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Libraries
KWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
KWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
KWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// Debugger output
KWIN32_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

// Sections (paging-file backed; named ones are visible to other processes)
#define PAGE_READONLY 0x02u
// Page protections and view access rights are separate sets with clashing values: PAGE_READWRITE
// equals FILE_MAP_READ (4) and PAGE_READONLY equals FILE_MAP_WRITE (2). Passing one where the
// other belongs compiles and asks for the wrong access.
#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
// The size is 64 bits in two halves, high first: 0x100000000 bytes is high 1, low 0.
KWIN32_API HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes,
                                            DWORD flProtect, DWORD dwMaximumSizeHigh,
                                            DWORD dwMaximumSizeLow, LPCSTR lpName);
KWIN32_API HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
KWIN32_API LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                       DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                       SIZE_T dwNumberOfBytesToMap);
KWIN32_API BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
