// The media's value and command hooks and its cue actions.

#include "media/media.h"

namespace corvane {

bool Media::onValueChange(const std::string&, json& target, const json& value) {
  target = value;
  return true;
}
bool Media::onCommand(const std::string&) { return true; }
bool Media::runActions(int) { return true; }
Media* Media::getNextCue(const std::string&) { return nullptr; }
double Media::fadeInTime() const { return 0.0; }
double Media::fadeOutTime() const { return 0.0; }

}  // namespace corvane
