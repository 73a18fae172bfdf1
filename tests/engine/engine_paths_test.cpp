// Path variables and the background colour text.

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Each case expands its input and compares with the expected text. A variable is replaced only
// when the path starts with it, and only in lower case: "$[VIDEOS]" and "x/$[videos]" stay as
// written, and so do unknown names such as zsys, custom_target or live_feed. "audios" maps to
// musicFolder, and "targets" maps to the work folder plus "/target". After an expansion,
// backslashes become '/' and quotes around a part are dropped. Without an expansion, backslashes
// are kept.
TEST(EnginePaths, ExpandPath) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  // The three media folders are set by hand, so the expected paths do not depend on the machine.
  e.videosFolder = "/media/videos";
  e.picturesFolder = "/media/pictures";
  e.musicFolder = "/media/music";
  const std::wstring work = box.work.wstring();
  const std::wstring docs = box.documents.wstring();

  struct Case {
    const char* name;
    std::wstring in;
    std::wstring out;
  };
  const Case cases[] = {
      {"empty", L"", L""},
      {"videos, '/'", L"$[videos]/a/b.mov", L"/media/videos/a/b.mov"},
      {"videos, '\\'", L"$[videos]\\a\\b.mov", L"/media/videos/a/b.mov"},
      {"pictures", L"$[pictures]/x.png", L"/media/pictures/x.png"},
      {"audios", L"$[audios]/song.wav", L"/media/music/song.wav"},
      {"work folder", L"$[corvane]/default.zpp", work + L"/default.zpp"},
      {"targets", L"$[targets]/x.zwf", work + L"/target/x.zwf"},
      {"documents alone", L"$[documents]", docs},
      {"documents and '/'", L"$[documents]/", docs},
      {"empty middle part kept", L"$[videos]/a//b", L"/media/videos/a//b"},
      {"quoted part", L"$[videos]/\"a/b\"/c", L"/media/videos/a/b/c"},
      {"capitals", L"$[VIDEOS]/a/b.mov", L"$[VIDEOS]/a/b.mov"},
      {"second element", L"x/$[videos]/a", L"x/$[videos]/a"},
      {"display path", L"$[zsys]/[display]/1", L"$[zsys]/[display]/1"},
      {"custom target", L"$[custom_target]/set/t1", L"$[custom_target]/set/t1"},
      {"live feed", L"$[live_feed]/screen", L"$[live_feed]/screen"},
      {"absolute path", L"/home/show/clip.mov", L"/home/show/clip.mov"},
      {"backslashes kept when no variable", L"a\\b", L"a\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(e.expandPath(c.in), c.out) << c.name;
}

// Text is accepted only as '#' followed by three or six characters. Each channel is read as hex,
// and any non-hex character counts as 0, so "#zz00ff" gives r=0, g=0, b=1. In the three-digit form
// each digit is doubled: "#f80" gives g = 0x88 = 136, so g = 136/255.
TEST(EnginePaths, ParseColor) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    float r, g, b;
  };
  const Case cases[] = {
      {"#RRGGBB", "#FF8000", true, 1.0f, 128.0f / 255, 0.0f},
      {"#RGB doubles each digit", "#f80", true, 1.0f, 136.0f / 255, 0.0f},
      {"lower case", "#ff8000", true, 1.0f, 128.0f / 255, 0.0f},
      {"other characters count 0", "#zz00ff", true, 0.0f, 0.0f, 1.0f},
      {"black", "#000", true, 0.0f, 0.0f, 0.0f},
      {"name", "red", false, 0.5f, 0.5f, 0.5f},
      {"five digits", "#12345", false, 0.5f, 0.5f, 0.5f},
      {"too short", "#12", false, 0.5f, 0.5f, 0.5f},
      {"no hash", "FF8000", false, 0.5f, 0.5f, 0.5f},
      {"empty", "", false, 0.5f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    // The colour starts as grey 0.5 with alpha 0.25, so a refused text can be seen to leave r, g
    // and b unchanged.
    Engine::e_color color{0.5f, 0.5f, 0.5f, 0.25f};
    EXPECT_EQ(e.parseColor(c.text, color), c.accepted) << c.name;
    EXPECT_FLOAT_EQ(color.r, c.r) << c.name;
    EXPECT_FLOAT_EQ(color.g, c.g) << c.name;
    EXPECT_FLOAT_EQ(color.b, c.b) << c.name;
    EXPECT_FLOAT_EQ(color.a, 0.25f) << c.name;  // alpha is never touched
  }
}

}  // namespace
}  // namespace corvane
