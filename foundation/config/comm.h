#pragma once

// corvane::config::Comm ("comm", config_comm.json): HTTP, OSC and TCP
// listen addresses, the OSC prefix and the OSC status targets.
//
// A changed "osc-listen" or "tcp-listen" restarts the Engine's listener
// ("comm.osc-listener", "comm.tcp-cmd-server") when it exists and is
// exactly the listener class. The listener classes live in the network
// library; each registers how it is restarted:
//
//   corvane::config::Comm::setListenerStart(TCPCmdServer::kTypeName,
//       [](corvane::Obj& o) { return static_cast<TCPCmdServer&>(o).start(); });
//
// A change of "url" restarts nothing (the HTTP listeners keep their
// addresses until the next start).
//
// Two settings have no default and are written into config_comm.json by
// hand: "file-roots" (folders the web API may reach besides the user's,
// one per line) and "http-hosts" (names the player is reached under besides
// this machine's own, one per line; a request naming any other is refused).

#include <functional>
#include <string>
#include <vector>

#include "foundation/config_obj.h"

namespace corvane::config {

class Comm : public ConfigObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::config::Comm", "class corvane::ConfigObj")
  CORVANE_OBJ_CLASS_TAG("config_comm")

  using ListenerStart = std::function<bool(Obj& listener)>;

  Comm(Obj* parent, std::string name);

  const char* fileName() const override { return "config_comm.json"; }
  json getLayout() override;
  // Logs "Changing <path> from <old> to <new>" (compact JSON), stores the
  // value and, for the two listen paths, queues the listener's restart,
  // which runs once the write is done. Always true.
  bool onValueChange(const std::string& path, json& target, const json& value) override;

  // Process-wide: how the listener with this type text is restarted. An
  // empty function removes the entry.
  static void setListenerStart(const std::string& typeText, ListenerStart start);

 protected:
  void afterValuesWritten() override;

 private:
  std::vector<std::string> pendingRestarts_;  // listen paths written; guarded by lock_
};

}  // namespace corvane::config
