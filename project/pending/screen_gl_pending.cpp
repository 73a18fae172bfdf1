// The screen's GL side is not built yet: nothing is drawn. These run every
// frame, so they stay silent and only answer false.

#include "project/screen.h"

namespace corvane::project {

bool Screen::render() { return false; }

bool Screen::present(void*, int, int) { return false; }

void Screen::renderOverlayMessage() {}

void Screen::renderGuides(const std::vector<Obj*>&) {}

}  // namespace corvane::project
