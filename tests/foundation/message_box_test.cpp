#include "foundation/nkx/win/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nkx/log.h"

namespace {

TEST(MessageBoxTest, BecomesALogLineAndAStderrLineWithoutBlocking) {
  std::vector<std::string> lines;
  nkx::log::open({}, [&](const char* line) { lines.emplace_back(line); });
  testing::internal::CaptureStderr();
  nkx::win::messageBox("Corvane", "Corvane is already running.\nBye");
  const std::string err = testing::internal::GetCapturedStderr();
  nkx::log::close();

  EXPECT_EQ(err, "Corvane: Corvane is already running. Bye\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("MessageBox Corvane: Corvane is already running. Bye"), std::string::npos)
      << lines[0];
}

}  // namespace
