// The composition's status reports and the cue list's operations
// are not built yet. The tick runs every frame, so these stay silent and
// answer false, null or empty.

#include "project/composition.h"
#include "project/cue_list.h"

namespace corvane::project {

json Composition::getStatus() { return nullptr; }

std::string Composition::getStatusLine() { return {}; }

bool Composition::broadcastStatus() { return false; }

bool CueList::executeScript(const std::string& text) {
  if (Composition::executeScript(text)) return true;
  log("executeScript({})", text);
  return false;
}

bool CueList::broadcastStatus() { return false; }
std::vector<Obj*> CueList::getMediaList() { return getMedia(true); }
bool CueList::onPlay(const std::string&) { return false; }
bool CueList::onStop() { return false; }
bool CueList::onPause() { return false; }
void CueList::getStatusExtra(json&) {}
bool CueList::gotoCue(Obj*) { return error("gotoCue() : cue lists are not built yet"); }

}  // namespace corvane::project
