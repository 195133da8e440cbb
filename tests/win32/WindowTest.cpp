// Window classes and windows.
#include <gtest/gtest.h>

#include <algorithm>

#include "LayerTestUtil.h"
#include "WindowTestUtil.h"
#include "Objects.h"

using namespace layertest;

TEST(WindowClass, ASecondRegistrationOfTheSameNameFails) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &RecordingProc;
  wc.lpszClassName = "KwTestClassOnce";
  // This registration has to succeed for the next refusal to mean a duplicate name and not some
  // other fault in the class.
  ASSERT_NE(RegisterClassA(&wc), 0);
  wc.lpszClassName = "KWTESTCLASSONCE";  // class names ignore case
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

  HWND window = CreateWindowExA(0, "KwTestClassOnce", "w", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // A class cannot be removed while a window of it exists. The same call succeeds once the window
  // is destroyed, and a further one finds no class.
  EXPECT_FALSE(UnregisterClassA("KwTestClassOnce", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClassA("KwTestClassOnce", nullptr));
  EXPECT_FALSE(UnregisterClassA("KwTestClassOnce", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));
  wc.lpszClassName = "KwTestClassOnce";
  EXPECT_NE(RegisterClassA(&wc), 0);  // free again
  // Classes last as long as the process, so the name is given back; otherwise running the test
  // again in one process would fail at its first registration.
  UnregisterClassA("KwTestClassOnce", nullptr);
}

TEST(WindowClass, BadClassesAreRefused) {
  WNDCLASSA noName{};
  noName.lpfnWndProc = &RecordingProc;
  WNDCLASSA noProcedure{};
  noProcedure.lpszClassName = "KwTestNoProc";
  WNDCLASSA emptyName{};
  emptyName.lpfnWndProc = &RecordingProc;
  emptyName.lpszClassName = "";
  // noName and noProcedure each fill one of the two fields and leave the other null, so either
  // refusal can be put down to a single missing field. The null entry checks the pointer itself.
  const WNDCLASSA* bad[] = {nullptr, &noName, &noProcedure, &emptyName};
  for (const WNDCLASSA* wc : bad) {
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(CreateWindowExA(0, "KwTestNeverRegistered", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST(Window, CreationSendsWMCreateAndMinusOneRefusesTheWindow) {
  RegisterTestClass();
  Recorder& rec = TheRecorder();
  // The recorder is shared by the whole process, so messages from earlier tests are dropped before
  // the count and order below are checked.
  rec.Clear();
  // Only the address matters: it has to reach WM_CREATE unchanged as lpCreateParams.
  int parameter = 7;
  HWND window = CreateWindowExA(0, kTestClass, "made", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, &parameter);
  ASSERT_NE(window, nullptr);
  // This is a copy, so the Clear further down does not affect it.
  std::vector<Recorder::Entry> seen = rec.Entries();
  ASSERT_EQ(seen.size(), 5u);
  const UINT order[] = {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, order[i]) << i;
  // Index 2 is WM_CREATE in the order above, the one message for which RecordingProc fills in
  // createParam and createName.
  EXPECT_EQ(seen[2].createParam, &parameter);
  EXPECT_EQ(seen[2].createName, "made");
  DestroyWindow(window);

  // A refusal in WM_CREATE destroys the window as any window is destroyed.
  rec.Clear();
  rec.SetCreateAnswer(-1);
  EXPECT_EQ(CreateWindowExA(0, kTestClass, "refused", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Put back at once, because the answer outlives Clear and would refuse every later window of
  // this class.
  rec.SetCreateAnswer(0);
  seen = rec.Entries();
  // Again five, but a different five: WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE, then the two
  // destruction messages. WM_SIZE and WM_MOVE are not sent to a refused window.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].message, WM_DESTROY);
  EXPECT_EQ(seen[4].message, WM_NCDESTROY);
  // CreateWindowExA returned null, so the handle the window briefly had is known only from the
  // recorded messages.
  EXPECT_FALSE(IsWindow(seen[0].hwnd));
}

TEST(Window, KeepsStylesSizeAndVisibility) {
  RegisterTestClass();
  HWND hidden = CreateWindowExA(WS_EX_TOOLWINDOW, kTestClass, "hidden one", WS_POPUP, 0, 0, 120, 40, nullptr,
                                nullptr, nullptr, nullptr);
  HWND shown = CreateWindowExA(0, kTestClass, "shown", WS_OVERLAPPED | WS_VISIBLE, 0, 0, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(hidden && shown);
  kwin32::WindowState a = kwin32::WindowInfo(hidden);
  EXPECT_TRUE(a.exists);
  EXPECT_EQ(a.className, kTestClass);
  EXPECT_EQ(a.title, "hidden one");
  // Compared for equality, so style bits added by the layer would fail the test as much as lost
  // ones.
  EXPECT_EQ(a.style, WS_POPUP);
  EXPECT_EQ(a.exStyle, WS_EX_TOOLWINDOW);
  EXPECT_EQ(a.width, 120);
  EXPECT_EQ(a.height, 40);
  EXPECT_FALSE(a.visible);
  EXPECT_EQ(a.ownerThread, GetCurrentThreadId());
  EXPECT_TRUE(kwin32::WindowInfo(shown).visible);

  // ShowWindow returns whether the window was visible before the call, not whether the call
  // worked, so FALSE is the right answer here.
  EXPECT_FALSE(ShowWindow(hidden, SW_SHOW));  // was hidden
  EXPECT_TRUE(kwin32::WindowInfo(hidden).visible);
  EXPECT_TRUE(ShowWindow(hidden, SW_HIDE));  // was visible
  EXPECT_FALSE(kwin32::WindowInfo(hidden).visible);
  DestroyWindow(hidden);
  DestroyWindow(shown);
  EXPECT_FALSE(kwin32::WindowInfo(hidden).exists);
}

TEST(Window, BelongsToTheThreadThatCreatedIt) {
  RegisterTestClass();
  HWND window = nullptr;
  DWORD creator = 0;
  Body body{[&] {
    window = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    creator = GetCurrentThreadId();
    return DWORD(0);
  }};
  HANDLE thread = Start(body);
  ASSERT_TRUE(Signalled(thread));
  // The creator ended, and its window with it.
  EXPECT_FALSE(IsWindow(window));

  HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The first thread has ended, so the body can be given new work. This time the creator stays
  // alive, because its window would vanish with it.
  body.run = [&] {
    window = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    creator = GetCurrentThreadId();
    SetEvent(made);
    WaitForSingleObject(done, Limit());
    return DWORD(0);
  };
  CloseHandle(thread);
  thread = Start(body);
  // Waiting for this event also orders the memory accesses: window and creator are written before
  // SetEvent and read only after the wait.
  ASSERT_TRUE(Signalled(made));
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &process), creator);
  EXPECT_EQ(process, GetCurrentProcessId());
  EXPECT_EQ(kw::WindowThreadId(window), creator);
  // Only the owner may destroy it.
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Lets the creator return. Its thread must be finished before the handles and the locals it
  // captured go away.
  SetEvent(done);
  ASSERT_TRUE(Signalled(thread));
  for (HANDLE h : {thread, made, done}) CloseHandle(h);
}

TEST(Window, CloseThroughDefWindowProcDestroysTheWindow) {
  RegisterTestClass();
  HWND window = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  Recorder& rec = TheRecorder();
  rec.Clear();
  // Posted rather than sent, so nothing reaches the procedure until this thread takes the message
  // out and dispatches it.
  ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // RecordingProc passes WM_CLOSE on to DefWindowProcA, which destroys the window. The two
  // destruction messages are therefore recorded inside this one call.
  DispatchMessageA(&msg);
  std::vector<UINT> order;
  for (const auto& e : rec.Entries()) order.push_back(e.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(window));
}

TEST(Window, CallsOnADestroyedWindowFailCleanly) {
  RegisterTestClass();
  HWND window = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(DestroyWindow(window));
  // The calls run while the array is initialised, from top to bottom; the loop below only reports
  // them. SendMessageA needs the last error as well, since 0 is also a valid answer from a window
  // procedure.
  struct Case {
    const char* call;
    bool failed;
  } cases[] = {
      {"PostMessageA", PostMessageA(window, WM_USER, 0, 0) == FALSE},
      {"SendMessageA", (SetLastError(0), SendMessageA(window, WM_USER, 0, 0) == 0 &&
                                              GetLastError() == ERROR_INVALID_WINDOW_HANDLE)},
      {"SendMessageTimeoutA", SendMessageTimeoutA(window, WM_USER, 0, 0, SMTO_NORMAL, 100, nullptr) == 0},
      {"ShowWindow", ShowWindow(window, SW_SHOW) == FALSE},
      {"DestroyWindow", DestroyWindow(window) == FALSE},
      {"GetWindowThreadProcessId", GetWindowThreadProcessId(window, nullptr) == 0},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.failed) << c.call;
  SetLastError(0);
  PostMessageA(window, WM_USER, 0, 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  MSG stale{};
  stale.hwnd = window;
  stale.message = WM_USER;
  EXPECT_EQ(DispatchMessageA(&stale), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Window, OnlyTopLevelWindowsAreListedForBroadcasts) {
  RegisterTestClass();
  HWND top = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // The parent argument alone makes this a child for the layer; the style is 0, without WS_CHILD.
  HWND child = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  HWND messageOnly = CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && child && messageOnly);
  std::vector<HWND> listed = kw::TopLevelWindows();
  auto has = [&](HWND h) { return std::find(listed.begin(), listed.end(), h) != listed.end(); };
  EXPECT_TRUE(has(top));
  EXPECT_FALSE(has(child));
  EXPECT_FALSE(has(messageOnly));
  // Destroying the parent takes the child along.
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child));
  DestroyWindow(messageOnly);
}

TEST(Window, InjectedFaults) {
  RegisterTestClass();
  // Arms one failure of the named function with the given error. The arguments below are valid, so
  // the failure can only come from the injection.
  kwin32::FailNext("CreateWindowExA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  WNDCLASSA wc{};
  wc.lpfnWndProc = &RecordingProc;
  wc.lpszClassName = "KwTestFaultClass";
  kwin32::FailNext("RegisterClassA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The same call now succeeds: the single fault is used up, and the failed attempt left no class
  // behind under that name.
  EXPECT_NE(RegisterClassA(&wc), 0);
  UnregisterClassA("KwTestFaultClass", nullptr);
}
