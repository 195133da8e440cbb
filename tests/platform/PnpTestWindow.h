// A window on its own thread that records the device-change broadcasts it gets.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace pnptest {

struct DeviceChange {
  WPARAM event = 0;
  DWORD threadId = 0;
  bool hasRecord = false;
  DWORD recordSize = 0;
  DWORD deviceType = 0;
  GUID interfaceClass{};
  std::string name;
  HANDLE handle = nullptr;
  HDEVNOTIFY notify = nullptr;
};

// How the window's thread behaves after it made the window.
enum class Pump { Messages, Stalled };

class TestWindow {
 public:
  // The window procedure is the recorder; the window is made by the factory
  // (SetFactory) on the window's own thread.
  TestWindow(const std::string& name, Pump pump = Pump::Messages);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  DWORD threadId() const { return threadId_; }
  std::vector<DeviceChange> Changes() const;
  std::vector<WPARAM> Events() const;
  // What the procedure answers to DBT_DEVICEQUERYREMOVE.
  void SetQueryRemoveAnswer(LRESULT answer);
  // A stalled thread starts pumping.
  void Release();

  // Creates the window on the calling thread; the default makes it directly.
  using Factory = HWND (*)(const char* name, WNDPROC proc);
  static void SetFactory(Factory factory);

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Record(WPARAM wParam, LPARAM lParam);

  std::string name_;
  Pump pump_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  mutable std::mutex lock_;
  std::vector<DeviceChange> changes_;
  LRESULT queryRemoveAnswer_ = TRUE;
};

}  // namespace pnptest
