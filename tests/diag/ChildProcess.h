// A helper process started by a test, with a pipe to its standard input (closing it
// is the "go on" signal) and one from its standard output (its reports).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace diagtest {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits (within the limit) until the child has written this line.
  bool WaitForLine(const std::string& line, int limitMs);
  // Waits (within the limit) until the child has written a line containing this text.
  bool WaitForText(const std::string& text, int limitMs);
  const std::string& Output() const { return output_; }
  // Lets a child that waits on its standard input go on.
  void Release();
  // Waits (within the limit) until the child has ended; its exit code, or -1.
  int WaitForExit(int limitMs);
  void Kill();

 private:
  bool ReadSome(int limitMs);  // false on end of output or limit
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string output_;
};

// The helper executable of this suite.
std::string HelperPath();

}  // namespace diagtest
