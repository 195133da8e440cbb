// user32: window classes, windows and per-thread message queues.
#pragma once
#include "kwin32/types.h"

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_NCCALCSIZE 0x0083u
#define WM_DEVICECHANGE 0x0219u
// Messages from here up to 0x7FFF are private to a window class and those from WM_APP to 0xBFFF to
// an application, so the system's own stay below 0x0400.
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// This style is zero, so a bit test against it is always false.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_VISIBLE 0x10000000u
#define WS_EX_TOOLWINDOW 0x00000080u
#define SIZE_RESTORED 0
#define SW_HIDE 0
#define SW_SHOW 5
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define CW_USEDEFAULT ((int)0x80000000)
// The cast through LONG_PTR sign-extends -3 to pointer width, giving 0xFFFFFFFFFFFFFFFD on a
// 64-bit build. Passed as the parent, it asks for a message-only window.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define HWND_BROADCAST ((HWND)0xFFFF)

// What WM_CREATE's lParam points to.
typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  // Size comes before position and each pair is reversed against CreateWindowExA, which takes X,
  // Y, nWidth, nHeight; an initialiser written in that order would mix them up.
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;
// Four 8-byte pointers put cy at 32, four 4-byte ints put style at 48, and 4 bytes of padding
// after style put lpszName at 56. dwExStyle then lands at 72, and tail padding rounds 76 up to 80.
// A build with 4-byte pointers stops here.
static_assert(sizeof(CREATESTRUCTA) == 80);
static_assert(offsetof(CREATESTRUCTA, cy) == 32);
static_assert(offsetof(CREATESTRUCTA, style) == 48);
static_assert(offsetof(CREATESTRUCTA, lpszName) == 56);
static_assert(offsetof(CREATESTRUCTA, dwExStyle) == 72);

KWIN32_API ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass);
KWIN32_API BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
KWIN32_API BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, WNDCLASSA* lpWndClass);
KWIN32_API HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                       DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                       HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                       LPVOID lpParam);
KWIN32_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
KWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd);
KWIN32_API BOOL WINAPI IsWindow(HWND hWnd);
KWIN32_API LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
KWIN32_API BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
KWIN32_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Despite the BOOL type there are three outcomes on Windows: 0 for WM_QUIT, -1 for an error and
// another value for a message, so a loop should test for more than 0.
KWIN32_API BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
KWIN32_API BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg);
KWIN32_API BOOL WINAPI TranslateMessage(const MSG* lpMsg);
KWIN32_API LRESULT WINAPI DispatchMessageA(const MSG* lpMsg);
KWIN32_API void WINAPI PostQuitMessage(int nExitCode);
KWIN32_API DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// The first top-level window of this class name and title (NULL matches any), both
// compared without regard to case; NULL when there is none.
KWIN32_API HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
// The window procedure's answer goes to lpdwResult; the return value only tells whether the call
// succeeded, with 0 for a failure or timeout.
KWIN32_API LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                              UINT uTimeout, PDWORD_PTR lpdwResult);

// The keyboard repeat (typematic) speed: 0 (slowest) to 31 (fastest).
#define SPI_GETKEYBOARDSPEED 0x000Au
#define SPI_SETKEYBOARDSPEED 0x000Bu
#define SPIF_UPDATEINIFILE 0x0001u
#define SPIF_SENDCHANGE 0x0002u
KWIN32_API BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
