/*
 * Checks the GLSL support code: InfoLog's parsing of driver compile logs, Shader's stage names,
 * and the Program lifecycle. In that lifecycle, addShader queues each stage and Link compiles all
 * of them, links them and caches uniform locations. Failures are written through nkx::log, and
 * LogCapture intercepts that log so tests can compare exact output lines. Program tests first
 * create a headless GlContext, because compiling, linking and drawing need a current context.
 */
#include "render/glsl/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "platform/gl/gl.h"
#include "render/glsl/info_log.h"
#include "render/glsl/shader.h"
#include "render/glsl/shader_text.h"
#include "support/gl_context.h"

namespace {

using nkx::glsl::InfoLog;
using nkx::glsl::Program;
using nkx::glsl::Shader;

// Collects the log lines written while it lives (without their time prefix).
class LogCapture {
 public:
  // Installs a line sink for the lifetime of the object; the destructor closes the log again.
  LogCapture() {
    nkx::log::open({}, [this](const char* line) {
      std::string s(line);
      // Drops everything up to and including the first space after the leading spaces. A line with
      // no such space is kept whole.
      const auto space = s.find(' ', s.find_first_not_of(' '));
      s = space == std::string::npos ? s : s.substr(space + 1);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      lines.push_back(s);
    });
  }
  ~LogCapture() { nkx::log::close(); }
  // Needs an exact match of the whole stripped line, not a substring.
  bool has(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  std::vector<std::string> lines;
};

// gl_VertexID 0..3 gives the corners (0,0), (1,0), (0,1), (1,1): a unit square drawn as a
// four-vertex triangle strip and moved by shift.
constexpr const char* kVertex = R"(#version 330 core
uniform vec2 shift;
uniform float unused_here;
void main() {
  vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(c + shift, 0.0, 1.0);
}
)";

constexpr const char* kFragment = R"(#version 330 core
uniform vec4 tint;
uniform float declared_but_unused;
out vec4 color;
void main() { color = tint; }
)";

constexpr const char* kBrokenFragment = R"(#version 330 core
out vec4 color;
void main() {
  color = undefined_thing;
}
)";

// entries is the expected count after parsing; source, line and kind describe only the first
// entry.
struct LogCase {
  const char* name;
  std::string text;
  std::size_t entries;
  int source, line, kind;  // of the first entry
};

TEST(InfoLog, ParsesDriverLines) {
  const std::string longTail(560, 'x');
  // The cases show that a final line without a newline is not recorded, that the first kind word
  // wins and is matched in upper case too, and that a kind word is found only within the first 511
  // characters.
  const LogCase cases[] = {
      {"nvidia_form", "0(12) : error C1008: undefined variable \"foo\"\n", 1, 0, 12, InfoLog::kError},
      {"mesa_form", "0:3(23): error: `foo' undeclared\n", 1, 0, 3, InfoLog::kError},
      {"mesa_other_source", "2:41(5): error: syntax error\n", 1, 2, 41, InfoLog::kError},
      {"warning", "0(7) : warning C7533: global variable is deprecated\n", 1, 0, 7, InfoLog::kWarning},
      {"first_kind_wins", "0(2) : WARNING: an error follows\n", 1, 0, 2, InfoLog::kWarning},
      {"no_location", "error: linking failed\n", 1, 0, 0, InfoLog::kNone},
      {"no_final_newline", "0(12) : error C1008: undefined variable", 0, 0, 0, 0},
      {"last_line_without_newline", "0(1) : error A\n0(2) : error B", 1, 0, 1, InfoLog::kError},
      {"empty_line", "\n", 1, 0, 0, InfoLog::kNone},
      {"kind_beyond_511_chars", "0(9) : " + longTail + " error here\n", 1, 0, 9, InfoLog::kNone},
      {"kind_inside_511_chars", "0(9) : error " + longTail + "\n", 1, 0, 9, InfoLog::kError},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    InfoLog log;
    log.parse(c.text);
    // ASSERT inside the loop ends the whole test at the first wrong count, skipping the later
    // cases.
    ASSERT_EQ(log.count(), c.entries);
    EXPECT_EQ(log.raw(), c.text);
    if (c.entries == 0) continue;
    const auto& e = log.entries().front();
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.kind, c.kind);
    // The entry keeps the full text of the line, without its newline.
    EXPECT_EQ(e.text, c.text.substr(0, c.text.find('\n')));  // recorded whole
  }
}

TEST(Shader, StageNames) {
  const struct {
    GLenum stage;
    const char* name;
  } cases[] = {
      {0, "None"},
      {GL_VERTEX_SHADER, "Vertex"},
      {GL_FRAGMENT_SHADER, "Fragment"},
      {GL_GEOMETRY_SHADER, "Geometry"},
      {GL_TESS_CONTROL_SHADER, "Tessellation Control"},
      {GL_TESS_EVALUATION_SHADER, "Tessellation Evaluation"},
      {GL_COMPUTE_SHADER, "Compute"},
      {0x1234, "None"},
  };
  // Both stage 0 and an enum missing from the list map to "None".
  for (const auto& c : cases) EXPECT_STREQ(Shader::stageName(c.stage), c.name) << c.stage;
}

TEST(Program, EmptyAndUnlinkedPrograms) {
  auto gl = corvane::test::GlContext::create(16, 16);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  LogCapture log;
  Program empty;
  // Linking with no shaders fails without writing any log line.
  EXPECT_FALSE(empty.Link());
  EXPECT_TRUE(log.lines.empty()) << log.all();
  // -1, not 0: location 0 is a real uniform of whatever program is bound.
  EXPECT_EQ(empty.getUniformLocation("anything"), -1);
  EXPECT_EQ(empty.program(), 0u);

  Program noStage;
  // A stage of 0 is still accepted and stored, but nothing is created for it, so the later Link
  // fails.
  EXPECT_TRUE(noStage.addShader("ignored", 0));
  ASSERT_EQ(noStage.shaders().size(), 1u);
  EXPECT_EQ(noStage.shaders()[0]->storage(), nullptr);
  EXPECT_FALSE(noStage.Link());
}

TEST(Program, LinksAndCachesUniforms) {
  auto gl = corvane::test::GlContext::create(16, 16);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  Program p;
  EXPECT_TRUE(p.addShader(kVertex, GL_VERTEX_SHADER));
  EXPECT_TRUE(p.addShader(kFragment, GL_FRAGMENT_SHADER));
  ASSERT_TRUE(p.Link());
  ASSERT_NE(p.program(), 0u);
  EXPECT_EQ(p.cachedUniformCount(), 2u);  // shift and tint; the unused ones are optimised away
  // The cached location must equal what GL reports for the same program object.
  EXPECT_EQ(p.getUniformLocation("shift"), glGetUniformLocation(p.program(), "shift"));
  EXPECT_GE(p.getUniformLocation("tint"), 0);
  // Repeated lookups of cached names do not grow the cache.
  EXPECT_EQ(p.cachedUniformCount(), 2u);

  EXPECT_EQ(p.getUniformLocation("declared_but_unused"), -1);
  EXPECT_EQ(p.cachedUniformCount(), 3u);  // the miss is cached too

  // Linking again recompiles and replaces the program object.
  const GLuint first = p.program();
  // After relinking, the old object is deleted and the cache holds only the two active uniforms;
  // the cached miss is gone.
  ASSERT_TRUE(p.Link());
  EXPECT_NE(p.program(), 0u);
  EXPECT_EQ(glIsProgram(first), GL_FALSE);
  EXPECT_EQ(p.cachedUniformCount(), 2u);

  // The program draws: tint reaches the frame buffer.
  glUseProgram(p.program());
  // A shift of (-1, -1) moves the unit square to the lower-left quarter of clip space, x and y in
  // [-1, 0].
  glUniform2f(p.getUniformLocation("shift"), -1.0f, -1.0f);
  glUniform4f(p.getUniformLocation("tint"), 0.0f, 1.0f, 0.0f, 1.0f);
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(gl->pixel(4, 12), (corvane::test::Rgba{0, 255, 0, 255}));
  glDeleteVertexArrays(1, &vao);
}

TEST(Program, BrokenFragmentShaderReportsAndOtherStagesStillCompile) {
  auto gl = corvane::test::GlContext::create(16, 16);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  LogCapture log;
  Program p;
  // Fragment first, so the check below shows that a failed stage does not stop later stages from
  // compiling.
  p.addShader(kBrokenFragment, GL_FRAGMENT_SHADER);
  p.addShader(kVertex, GL_VERTEX_SHADER);
  EXPECT_FALSE(p.Link());
  EXPECT_EQ(p.program(), 0u);
  EXPECT_EQ(p.getUniformLocation("shift"), -1);

  EXPECT_TRUE(log.has("[ERROR] Compile (Fragment) (file=)")) << log.all();
  EXPECT_TRUE(log.has("[ERROR] Program::Link> Not all shaders compiled")) << log.all();
  const Shader& fragment = *p.shaders()[0];
  const Shader& vertex = *p.shaders()[1];
  EXPECT_EQ(fragment.shader(), 0u);
  EXPECT_NE(vertex.shader(), 0u);  // compiled although the stage before it failed
  ASSERT_NE(fragment.compileLog(), nullptr);
  ASSERT_GE(fragment.compileLog()->count(), 1u);
  const auto& e = fragment.compileLog()->entries().front();
  EXPECT_EQ(e.kind, InfoLog::kError);
  EXPECT_EQ(e.line, 4);  // the line of undefined_thing
  char expected[600];
  // Matches the log's entry line: the index in a three-wide field, then source, the line number in
  // a four-wide field, and the quoted text.
  std::snprintf(expected, sizeof expected, "     (  1) [%d:%4d] \"%s\"", e.source, e.line,
                e.text.c_str());
  EXPECT_TRUE(log.has(expected)) << log.all();
}

TEST(Program, LinkFailureListsTheStages) {
  auto gl = corvane::test::GlContext::create(16, 16);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  LogCapture log;
  // Two vertex stages that both define main do not link.
  Program p;
  // Adding the same vertex source twice gives two stages that each compile on their own and clash
  // only at link time.
  p.addShader(kVertex, GL_VERTEX_SHADER);
  p.addShader(kVertex, GL_VERTEX_SHADER);
  p.addShader(kFragment, GL_FRAGMENT_SHADER);
  EXPECT_FALSE(p.Link());
  EXPECT_EQ(p.program(), 0u);
  EXPECT_TRUE(log.has("[ERROR] Program::Link: (3)")) << log.all();
  EXPECT_TRUE(log.has("[ERROR] Link failed")) << log.all();
  EXPECT_TRUE(log.has("        Sh()")) << log.all();
  EXPECT_GE(p.linkLog().count(), 1u);
}

}  // namespace
