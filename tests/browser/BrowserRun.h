// Running the programs of the browser test: kstrsim, and headless Chromium with
// the flags that keep it off the network and out of the user's profile.
#pragma once
#include <string>
#include <vector>

namespace browsertest {

// Runs the program with these arguments; its standard output goes to `outPath`
// ("" leaves it alone) and its standard error to `errPath`. The exit status, or -1
// when it could not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath);

// The browser: KESTREL_CHROMIUM when set, else "chromium" or "chromium-browser" on
// PATH; "" when there is none.
std::string FindChromium();

// The arguments of one headless run in a new empty profile folder, which the caller
// removes afterwards (--no-sandbox only for root, whom Chromium refuses otherwise).
std::vector<std::string> HeadlessChromium(const std::string& chromium, const std::string& profile);

// A new empty folder under `parent`; "" when it cannot be made.
std::string NewFolder(const std::string& parent, const std::string& stem);

std::string ReadFile(const std::string& path);

}  // namespace browsertest
