/*
 * Moves a TextCursor's pen after each print using the box Font::drawText leaves in box(): inline
 * and column prints advance by its width, and line prints return to lineStartX and step down by
 * the larger of its height and lineHeight.
 */
#include "render/gl/text_cursor.h"

#include <algorithm>
#include <cstring>

namespace nkx::gl {

TextCursor::TextCursor(Font* f, const float matrix[16]) : font(f) {
  if (matrix != nullptr) std::memcpy(mvp, matrix, sizeof mvp);
  if (font != nullptr) lineHeight = static_cast<float>(font->pixelSize());
}

Font::Box TextCursor::draw(const std::string& text) {
  if (font == nullptr) return Font::Box{};
  font->drawText(mvp, color, x, y, 0, 0, text);
  return font->box();
}

void TextCursor::printInlineText(const std::string& text) {
  const Font::Box box = draw(text);
  x += box.width();
}

void TextCursor::printLineText(const std::string& text) {
  const Font::Box box = draw(text);
  x = lineStartX;
  y += std::max(box.height(), lineHeight);
}

void TextCursor::printAtText(float column, const std::string& text) {
  x = lineStartX + column;
  const Font::Box box = draw(text);
  x += box.width();
}

}  // namespace nkx::gl
