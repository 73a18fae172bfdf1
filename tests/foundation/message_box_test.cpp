/*
 * Checks that nkx::win::messageBox and messageBoxYesNo never wait for a user. Each call becomes
 * one log line tagged MessageBox and one "caption: text" line on stderr, with line feeds in the
 * text turned into spaces. Yes/no questions answer no unless an answerer is installed through
 * corvane::platform::ui, and the answer is appended to the log line.
 */
#include "foundation/nkx/win/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "platform/ui/message_box.h"

namespace {

TEST(MessageBoxTest, BecomesALogLineAndAStderrLineWithoutBlocking) {
  std::vector<std::string> lines;
  nkx::log::open({}, [&](const char* line) { lines.emplace_back(line); });
  testing::internal::CaptureStderr();
  // The line feed becomes a space, as both expected outputs show.
  nkx::win::messageBox("Corvane", "Corvane is already running.\nBye");
  const std::string err = testing::internal::GetCapturedStderr();
  nkx::log::close();

  EXPECT_EQ(err, "Corvane: Corvane is already running. Bye\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("MessageBox Corvane: Corvane is already running. Bye"), std::string::npos)
      << lines[0];
}

TEST(MessageBoxTest, QuestionsAnswerNoUnlessAnAnswererSaysYes) {
  std::vector<std::string> lines;
  nkx::log::open({}, [&](const char* line) { lines.emplace_back(line); });
  testing::internal::CaptureStderr();
  // With no answerer set the call returns false; each of the two line feeds becomes a space,
  // giving two spaces before Continue?.
  const bool unasked = nkx::win::messageBoxYesNo("Warning", "Corvane will stop\n\nContinue?");
  std::string asked;
  corvane::platform::ui::setAnswerer([&](std::string_view caption, std::string_view text) {
    asked = std::string(caption) + "|" + std::string(text);
    return true;
  });
  const bool answered = nkx::win::messageBoxYesNo("Warning", "Again?");
  // Cleared so the answerer, which captures locals by reference, is not left installed.
  corvane::platform::ui::setAnswerer({});
  const std::string err = testing::internal::GetCapturedStderr();
  nkx::log::close();

  EXPECT_FALSE(unasked);
  EXPECT_TRUE(answered);
  EXPECT_EQ(asked, "Warning|Again?");
  EXPECT_EQ(err, "Warning: Corvane will stop  Continue?\nWarning: Again?\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("MessageBox Warning: Corvane will stop  Continue? -> No"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("MessageBox Warning: Again? -> Yes"), std::string::npos) << lines[1];
}

}  // namespace
