/*
 * Comm holds the network settings and restarts a listener when its address setting changes.
 * onValueChange queues "osc-listen" or "tcp-listen" in pendingRestarts_ while setValues holds
 * lock_. afterValuesWritten takes the queue under lock_ and, outside the lock, calls the restart
 * function registered for that listener's type through setListenerStart. So each restart happens
 * after the whole write, once per changed setting.
 */
#include "foundation/config/comm.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/config/known_types.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::config {

namespace {

std::mutex g_startsLock;  // guards starts()
std::map<std::string, Comm::ListenerStart>& starts() {
  // The table is a function-local static, so it exists at its first use, whatever the order of
  // static initialisation.
  static std::map<std::string, Comm::ListenerStart> table;
  return table;
}

struct e_listener {
  const char* setting;
  const char* objectPath;
  const char* typeText;
};
// Pairs each listener setting with its object path below the Engine and the exact type that must
// be found there before a restart.
constexpr e_listener kListeners[] = {
    {"osc-listen", "comm.osc-listener", types::kOscListener},
    {"tcp-listen", "comm.tcp-cmd-server", types::kTcpCmdServer},
};

// Compact JSON text for the log; bad UTF-8 becomes U+FFFD instead of throwing.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Comm::Comm(Obj* parent, std::string name) : ConfigObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "url", "*:8123");
  nkx::jpath::set(values_, "osc-prefix", "corvane");
  nkx::jpath::set(values_, "osc-listen", "*:8000");
  nkx::jpath::set(values_, "osc-send", "");
  nkx::jpath::set(values_, "tcp-listen", "*:8100");
}

void Comm::setListenerStart(const std::string& typeText, ListenerStart start) {
  std::lock_guard<std::mutex> g(g_startsLock);
  // An empty function unregisters the type. A second registration for the same type replaces the
  // first.
  if (start)
    starts()[typeText] = std::move(start);
  else
    starts().erase(typeText);
}

json Comm::getLayout() {
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "edit-multiline", "path": "url",
      "params": {"title": "URL", "height": "50px"}})"));
  widget::append(layout, widget::fromText(R"({"type": "edit", "path": "osc-prefix",
      "label": "OSC Prefix", "params": {"max": 50, "min": 1, "disabled": false}})"));
  widget::append(layout, widget::fromText(R"({"type": "edit-multiline", "path": "osc-listen",
      "params": {"title": "OSC Listen", "height": "50px"}})"));
  widget::append(layout, widget::fromText(R"({"type": "edit-multiline", "path": "osc-send",
      "params": {"title": "OSC Clients", "height": "50px"}})"));
  widget::append(layout, widget::fromText(R"({"type": "edit-multiline", "path": "tcp-listen",
      "params": {"title": "TCP Listen", "height": "50px"}})"));
  return layout;
}

// Runs inside setValues, with lock_ held.
bool Comm::onValueChange(const std::string& path, json& target, const json& value) {
  log("Changing {} from {} to {}", path, compact(target),
      compact(value));
  // Every changed path is stored and logged, but only the two listener settings are queued for a
  // restart.
  target = value;
  // A setting changed twice before afterValuesWritten is queued only once, so its listener
  // restarts once.
  for (const e_listener& l : kListeners)
    if (path == l.setting &&
        std::find(pendingRestarts_.begin(), pendingRestarts_.end(), path) == pendingRestarts_.end())
      pendingRestarts_.push_back(path);
  return true;
}

void Comm::afterValuesWritten() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Swapping empties the queue under the lock, so a write that arrives during the restarts below
    // queues fresh paths for its own call.
    paths.swap(pendingRestarts_);
  }
  if (paths.empty()) return;
  Obj* engine = types::findEngine(this);
  // Without an Engine, the queued paths are dropped, since the queue has already been emptied.
  if (engine == nullptr) return;
  for (const std::string& path : paths) {
    for (const e_listener& l : kListeners) {
      if (path != l.setting) continue;
      Obj* listener = engine->findByPath(l.objectPath);
      // A listener that is missing or of another type is skipped without logging an error.
      if (!types::isExactly(listener, l.typeText)) continue;
      ListenerStart start;
      {
        std::lock_guard<std::mutex> g(g_startsLock);
        const auto it = starts().find(l.typeText);
        // The start function is copied under g_startsLock and called outside it, so a restart
        // never holds the lock while it runs.
        if (it != starts().end()) start = it->second;
      }
      if (start)
        start(*listener);
      else
        error("No way to restart {} after {} changed", l.objectPath, path);
    }
  }
}

}  // namespace corvane::config
