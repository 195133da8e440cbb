// Window classes belong to (name, instance) pairs, and window creation and
// destruction send what the platform sends, in its order. The same source runs
// on the Linux layer and on Windows (under Wine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace {

// Module instances to register classes with.
HINSTANCE Instance(int which) {
#ifdef _WIN32
  // Modules of the system, so that none is the program's own (which a null
  // instance stands for).
  const char* const modules[] = {"kernel32.dll", "ntdll.dll", "user32.dll"};
  return GetModuleHandleA(modules[which]);
#else
  return reinterpret_cast<HINSTANCE>(ULONG_PTR(0x10000000) + ULONG_PTR(which) * 0x10000);
#endif
}

LRESULT CALLBACK FirstProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
LRESULT CALLBACK SecondProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The program's own instance, for windows.
HINSTANCE OwnInstance() {
#ifdef _WIN32
  return GetModuleHandleA(nullptr);
#else
  return reinterpret_cast<HINSTANCE>(ULONG_PTR(0x20000000));
#endif
}

ATOM Register(const char* name, HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  return RegisterClassA(&wc);
}

TEST(WindowBehaviour, ClassesBelongToTheirInstance) {
  const char* name = "KestrelBehaviourClass";
  ASSERT_NE(Register(name, Instance(0), &FirstProcedure), 0);
  SetLastError(0);
  EXPECT_EQ(Register(name, Instance(0), &FirstProcedure), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
  // Another instance may have a class of the same name.
  ASSERT_NE(Register(name, Instance(1), &SecondProcedure), 0);

  WNDCLASSA found{};
  ASSERT_TRUE(GetClassInfoA(Instance(1), name, &found));
  EXPECT_EQ(found.lpfnWndProc, &SecondProcedure);
  ASSERT_TRUE(GetClassInfoA(Instance(0), name, &found));
  EXPECT_EQ(found.lpfnWndProc, &FirstProcedure);
  // Without an instance only the system's classes are found.
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoA(nullptr, name, &found));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(GetClassInfoA(nullptr, "Button", &found));

  // Unregistering needs the instance that registered it.
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassA(name, Instance(2)));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(UnregisterClassA(name, Instance(1)));
  EXPECT_FALSE(GetClassInfoA(Instance(1), name, &found));
  EXPECT_TRUE(GetClassInfoA(Instance(0), name, &found));
  EXPECT_TRUE(UnregisterClassA(name, Instance(0)));
}

// What a window procedure saw, and how it answers creation.
struct Script {
  bool ncCreate = true;  // false: WM_NCCREATE answers FALSE
  LRESULT create = 0;
  bool destroyAgainInDestroy = false;
  BOOL againResult = -1;
  std::vector<UINT> seen;
};
Script* g_script = nullptr;

LRESULT CALLBACK ScriptedProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const UINT watched[] = {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_DESTROY, WM_NCDESTROY};
  for (UINT m : watched)
    if (m == message && g_script) g_script->seen.push_back(message);
  if (g_script && message == WM_NCCREATE && !g_script->ncCreate) return FALSE;
  if (g_script && message == WM_CREATE) return g_script->create;
  if (g_script && message == WM_DESTROY && g_script->destroyAgainInDestroy) {
    g_script->destroyAgainInDestroy = false;
    g_script->againResult = DestroyWindow(hwnd);
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class WindowCreation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Register(kClass, OwnInstance(), &ScriptedProcedure), 0); }
  void TearDown() override {
    g_script = nullptr;
    UnregisterClassA(kClass, OwnInstance());
  }
  HWND Create(Script& script) {
    g_script = &script;
    return CreateWindowExA(0, kClass, "scripted", WS_POPUP, 5, 6, 30, 20, nullptr, nullptr, OwnInstance(), nullptr);
  }
  static constexpr const char* kClass = "KestrelBehaviourScripted";
};

TEST_F(WindowCreation, MessagesComeInThePlatformsOrder) {
  Script script;
  HWND hwnd = Create(script);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(script.seen, (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  script.seen.clear();
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(script.seen, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WindowCreation, RefusedCreationGivesNoWindow) {
  Script refusedEarly;
  refusedEarly.ncCreate = false;
  EXPECT_EQ(Create(refusedEarly), nullptr);
  EXPECT_EQ(refusedEarly.seen, (std::vector<UINT>{WM_NCCREATE, WM_NCDESTROY}));

  Script refusedLate;
  refusedLate.create = -1;
  EXPECT_EQ(Create(refusedLate), nullptr);
  // The window goes before CreateWindowExA returns (whether WM_DESTROY comes
  // first is not the same everywhere).
  ASSERT_GE(refusedLate.seen.size(), 4u);
  EXPECT_EQ(std::vector<UINT>(refusedLate.seen.begin(), refusedLate.seen.begin() + 3),
            (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
  EXPECT_EQ(refusedLate.seen.back(), (UINT)WM_NCDESTROY);
}

TEST_F(WindowCreation, DestroyOnceAndItsPostedMessagesGoWithIt) {
  Script script;
  HWND hwnd = Create(script);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 7, 1, 2));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 8, 3, 4));  // a thread message stays
  script.destroyAgainInDestroy = true;
  EXPECT_TRUE(DestroyWindow(hwnd));
  // A procedure that destroys its window again while it goes is told yes; once it
  // is gone, no.
  EXPECT_EQ(script.againResult, TRUE);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(hwnd));
  MSG msg;
  std::vector<UINT> left;
  while (PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 100, PM_REMOVE)) left.push_back(msg.message);
  EXPECT_EQ(left, (std::vector<UINT>{WM_USER + 8}));
}

TEST_F(WindowCreation, FoundByClassAndTitleLetterCaseAside) {
  Script script;
  HWND hwnd = Create(script);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowA(kClass, "scripted"), hwnd);
  EXPECT_EQ(FindWindowA("kestrelbehaviourSCRIPTED", "SCRIPTED"), hwnd);
  EXPECT_EQ(FindWindowA(kClass, nullptr), hwnd);
  EXPECT_EQ(FindWindowA(kClass, "another title"), nullptr);
  EXPECT_EQ(FindWindowA("KestrelBehaviourNoSuchClass", nullptr), nullptr);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(FindWindowA(kClass, "scripted"), nullptr) << "a destroyed window is not found";
}

}  // namespace
