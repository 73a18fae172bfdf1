// The media's inspector layout and status.

#include "media/media.h"

namespace corvane {

json Media::getStatus() { return json::object(); }
json Media::getInspectorLayout() { return json::array(); }
void Media::addLayoutItems(json&) {}
void Media::getExtraLayout(json&, json&) {}

}  // namespace corvane
