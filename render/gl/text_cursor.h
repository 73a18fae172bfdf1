#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "render/gl/font.h"

namespace nkx::gl {

// Prints formatted texts one after another with a font: inline (the pen moves
// right by the text's width), as lines (back to the line start, one line
// down) or at a column measured from the line start. GL thread only.
struct TextCursor {
  Font* font = nullptr;
  float mvp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  float x = 0, y = 0;                    // the pen of the next print
  float lineStartX = 0, lineStartY = 0;
  float color[4] = {1, 1, 1, 1};
  float lineHeight = 0;                  // normally the font's pixel size

  TextCursor() = default;
  TextCursor(Font* f, const float matrix[16]);

  // Pen to (px, py); the line start stays.
  void moveTo(float px, float py) {
    x = px;
    y = py;
  }
  // Line start and pen to (px, py).
  void setLineStart(float px, float py) {
    lineStartX = x = px;
    lineStartY = y = py;
  }
  void setColor(float r, float g, float b, float a) {
    color[0] = r;
    color[1] = g;
    color[2] = b;
    color[3] = a;
  }

  // Draws at the pen, then moves it right by the text's width.
  void printInlineText(const std::string& text);
  // Draws at the pen, then goes to the start of the next line.
  void printLineText(const std::string& text);
  // Draws at line start x + column, then moves right by the text's width.
  void printAtText(float column, const std::string& text);

  template <typename... Args>
  void printInline(fmt::format_string<Args...> format, Args&&... args) {
    printInlineText(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void printLine(fmt::format_string<Args...> format, Args&&... args) {
    printLineText(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void printAt(float column, fmt::format_string<Args...> format, Args&&... args) {
    printAtText(column, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  // Draws the text at the pen; the font's box of it, or an empty box when
  // there is no font.
  Font::Box draw(const std::string& text);
};

}  // namespace nkx::gl
