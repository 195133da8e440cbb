// Scenario input from outside is read up to its limit and no further: a file one
// byte too large and a pipe that never ends are refused, and so is a folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ScenarioInput.h"
#include "ScenarioParser.h"

using namespace kstrsim;

namespace {

class KstrsimInput : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kstrsim-input-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::string remove = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = folder + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return path;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    return path;
  }
  std::string folder;
};

}  // namespace

TEST_F(KstrsimInput, AFileUpToTheLimitIsReadAndOneByteMoreIsRefused) {
  std::string text, what;
  std::string fits(kLargestScenarioFile, '#');
  EXPECT_TRUE(ReadScenarioFile(Write("fits.kss", fits), &text, &what)) << what;
  EXPECT_EQ(text.size(), kLargestScenarioFile);
  EXPECT_FALSE(ReadScenarioFile(Write("large.kss", fits + "#"), &text, &what));
  EXPECT_EQ(what, "is larger than a scenario can be (1 MiB)");
  EXPECT_TRUE(text.empty());
}

TEST_F(KstrsimInput, APipeThatNeverEndsStopsAtTheLimit) {
  std::string fifo = folder + "/endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer goes on until the reader closes its end.
  signal(SIGPIPE, SIG_IGN);
  std::thread writer([&fifo] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string block(65536, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  });
  std::string text, what;
  EXPECT_FALSE(ReadScenarioFile(fifo, &text, &what));
  EXPECT_EQ(what, "is larger than a scenario can be (1 MiB)");
  writer.join();
}

TEST_F(KstrsimInput, FoldersDevicesAndMissingFilesAreRefused) {
  const struct {
    std::string path;
    const char* what;
  } cases[] = {
      {folder, "is a folder, not a scenario file"},
      {"/dev/zero", "is a device, not a scenario file"},
      {"/dev/urandom", "is a device, not a scenario file"},
      {folder + "/missing.kss", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text, what;
    EXPECT_FALSE(ReadScenarioFile(c.path, &text, &what));
    EXPECT_EQ(what, c.what);
  }
}

TEST_F(KstrsimInput, StandardInputLinesAreBoundedToo) {
  std::string path = Write("lines", "init\n" + std::string(5000, 'x') + "\nlast");
  FILE* in = fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string line;
  EXPECT_EQ(ReadBoundedLine(in, kLongestScenarioLine, &line), LineRead::Line);
  EXPECT_EQ(line, "init");
  EXPECT_EQ(ReadBoundedLine(in, kLongestScenarioLine, &line), LineRead::Line);
  EXPECT_EQ(line.size(), kLongestScenarioLine + 1);  // too long for the parser, which says so
  EXPECT_EQ(ReadBoundedLine(in, kLongestScenarioLine, &line), LineRead::Line);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(ReadBoundedLine(in, kLongestScenarioLine, &line), LineRead::End);
  fclose(in);

  FILE* zeros = fopen("/dev/zero", "rb");
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(ReadBoundedLine(zeros, kLongestScenarioLine, &line), LineRead::Endless);
  EXPECT_LE(line.size(), kLongestScenarioLine + 1);
  fclose(zeros);
}
