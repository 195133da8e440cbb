#include "DebugCapture.h"

#include <cstdio>
#include <cstdlib>

namespace winetest {

namespace {

// The event holds an address in the other process, so the text has to be copied over. A failed
// read gives an empty string, which still takes its place in the list of lines.
std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  if (info.nDebugStringLength == 0 || info.lpDebugStringData == nullptr) return std::string();
  if (info.fUnicode) {
    std::wstring wide(info.nDebugStringLength, L'\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, wide.data(), wide.size() * sizeof(wchar_t), &got))
      return std::string();
    // Cut to what was really read; the terminating zeros counted in the length are then stripped.
    wide.resize(got / sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    std::string narrow;
    // Code units from 0x80 up become '?', one each, so ASCII searches still work on the narrow
    // text.
    for (wchar_t c : wide) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
  }
  std::string text(info.nDebugStringLength, '\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &got)) return std::string();
  text.resize(got);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

DebuggedRun RunUnderDebugger(const std::string& commandLine, const std::string& workingDir, DWORD limitMs) {
  DebuggedRun run;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcessA takes a writable command line, so the caller's const string is copied.
  std::string mutableLine = commandLine;
  // Handle inheritance is on so that the standard handles set above work in the child.
  // DEBUG_ONLY_THIS_PROCESS keeps processes it starts itself out of this loop.
  if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &process)) {
    fprintf(stderr, "CreateProcessA(%s) failed, error %lu\n", commandLine.c_str(), GetLastError());
    return run;
  }
  run.bStarted = true;

  for (;;) {
    DEBUG_EVENT event = {};
    if (!WaitForDebugEvent(&event, limitMs)) {
      fprintf(stderr, "no debug event within %lu ms; terminating the program\n", limitMs);
      TerminateProcess(process.hProcess, 0xDEAD);
      // Let the debuggee go so that the termination completes.
      DebugActiveProcessStop(process.dwProcessId);
      break;
    }
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger receives its own file handle with this event, and with each DLL load, and
        // must close it or it leaks.
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        run.lines.push_back(ReadDebugString(process.hProcess, event.u.DebugString));
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        // The loader's breakpoint at the start is the debugger's to swallow; any
        // other exception goes back to the program, and one it does not handle
        // (second chance) is a crash.
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT && event.u.Exception.dwFirstChance) break;
        continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        // A first-chance exception may still be handled by the program, so only the second chance
        // is kept as the crash code.
        if (!event.u.Exception.dwFirstChance) run.dwCrashCode = record.ExceptionCode;
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        run.dwExitCode = event.u.ExitProcess.dwExitCode;
        run.bEnded = true;
        break;
      default:
        break;
    }
    // Needed after the exit event too: the process stays suspended until its last event is
    // continued, so the check for the end comes afterwards.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    if (run.bEnded) break;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

// For a running "C:\t\run.exe" and the name "a.exe" this gives "C:\t\a.exe". Without a separator
// in the path the bare name is returned.
std::string SiblingProgram(const char* fileName) {
  char path[MAX_PATH] = {};
  DWORD len = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string self(path, len);
  size_t slash = self.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + fileName;
}

std::string MakeTempFolder(const char* prefix) {
  char base[MAX_PATH] = {};
  GetTempPathA(sizeof(base), base);
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    char folder[MAX_PATH];
    snprintf(folder, sizeof(folder), "%s%s-%lu-%u", base, prefix, GetCurrentProcessId(), attempt);
    // CreateDirectoryA fails on an existing name, so success means the folder is new. Prefix "x"
    // in process 42 tries x-42-0, then x-42-1 and so on; after 1000 failures the result is empty.
    if (CreateDirectoryA(folder, nullptr)) return folder;
  }
  return std::string();
}

void RemoveFolder(const std::string& folder) {
  // MakeTempFolder returns an empty string on failure, and the pattern below would then be "\*",
  // the root of the current drive.
  if (folder.empty()) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Following these two entries would recurse into the folder itself and its parent.
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolder(path);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    // Closed before the folder is removed, since an open search keeps it in use. RemoveDirectoryA
    // also needs the folder empty, hence contents first.
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

std::string ReadWholeFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// A negative start counts as 0, and one past the end finds nothing. Passing the last hit plus 1
// continues a search.
long FindLine(const std::vector<std::string>& lines, const std::string& text, long from) {
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
  return -1;
}

// "NAME <123> text" gives 123: strtoul stops at the first character that is not a digit. Text
// without a number after the bracket gives 0 as well.
DWORD TraceLineThread(const std::string& line) {
  size_t open = line.find('<');
  if (open == std::string::npos) return 0;
  return static_cast<DWORD>(strtoul(line.c_str() + open + 1, nullptr, 10));
}

}  // namespace winetest
