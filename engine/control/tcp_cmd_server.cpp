/*
 * Serves line commands over TCP, each line being "command,composition,argument". start()
 * configures the staged server with takeInput as the intake, which cuts received bytes into lines,
 * and readCommands as the worker, which runs them through execute, run and runOnComposition and
 * sends any reply back. Status queries are answered from the Engine's published snapshot when it
 * knows the path. Every other composition command runs under the render lock and then republishes
 * the status.
 */
#include "engine/control/tcp_cmd_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "engine/control/control_lookup.h"
#include "engine/control/control_numbers.h"
#include "engine/control/tcp_line.h"
#include "engine/engine.h"
#include "engine/status/status_snapshot.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/eth/instance.h"
#include "network/eth/listen_list.h"
#include "network/eth/socket.h"
#include "project/composition.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/timeline.h"

namespace corvane::comm {

namespace {

// The first direct media of a cue list whose cue state is 1 (active), with
// its position among the direct media.
Obj* activeItem(const project::Composition& comp, int& position) {
  // position stays -1 when no media-ops cue state function exists or no item is active.
  position = -1;
  const project::e_media_ops& ops = project::mediaOps();
  if (ops.cueState == nullptr) return nullptr;
  const std::vector<Obj*> items = comp.getMedia(false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (ops.cueState(*items[i]) == 1) {
      position = static_cast<int>(i);
      return items[i];
    }
  }
  return nullptr;
}

// The lines one connection has sent, gathered by the intake.
struct e_command_lines : eth::e_intake_state {
  struct e_line {
    std::string text;
    bool dropped = false;  // grew past kMaxLine
  };
  TcpLineReader reader{TCPCmdServer::kMaxLine};  // cuts the bytes at CR
  std::deque<e_line> ready;
  bool ended = false;  // the peer closed its side
};

}  // namespace

std::string statusLineOf(project::Composition& comp) {
  const std::int32_t s = comp.state.load();
  // Example: a timeline playing at 2.5 s with current cue index 3 gives "1,2.5000,150,3,0". frame
  // is the time times 60, truncated, and duration stays 0 for a timeline.
  const int state = s == project::Composition::kPlaying ? 1 : s == project::Composition::kPaused ? 2 : 0;
  double time = comp.time.load();
  int frame = 0;
  int cue = 0;
  double duration = 0.0;
  if (auto* timeline = dynamic_cast<project::Timeline*>(&comp)) {
    frame = truncToInt(time * 60.0);
    cue = timeline->getCurrentCueIndex();
  } else if (dynamic_cast<project::CueList*>(&comp) != nullptr) {
    int position = -1;
    if (Obj* item = activeItem(comp, position)) {
      // For a cue list, the time, cue and duration come from the active item instead, and cue is
      // its 1-based position. With no active item, the time is the composition's and cue is 0.
      time = nkx::jpath::getDouble(item->values(), "play_time", 0.0);
      cue = position + 1;
      duration = nkx::jpath::getDouble(item->values(), "duration", 0.0);
    }
    frame = truncToInt(time * 60.0);
  }
  return fmt::format("{},{:.4f},{},{},{}", state, time, frame, cue, duration);
}

bool statusFromSnapshot(Engine& engine, const std::string& path, std::string& reply) {
  const std::shared_ptr<const e_status> status = engine.statusSnapshot();
  bool known = false;
  const e_comp_status* comp = status->findComposition(path, known);
  // False means the snapshot does not know the path, and the caller falls back to a live read. A
  // known path without a composition status answers with an empty line.
  if (!known) return false;
  reply = comp != nullptr ? comp->line : std::string();
  return true;
}

TCPCmdServer::TCPCmdServer(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
  registerRestart();
}

TCPCmdServer::~TCPCmdServer() {
  stop();
}

void TCPCmdServer::registerRestart() {
  static std::once_flag once;
  std::call_once(once, [] {
    config::Comm::setListenerStart(kTypeName, [](Obj& o) { return static_cast<TCPCmdServer&>(o).start(); });
  });
}

Engine* TCPCmdServer::engine() const {
  return engine_;
}

bool TCPCmdServer::start() {
  ScopeLog scope(this, "start()");
  Engine* e = findEngineAbove(*this);
  std::vector<std::string> hosts;
  std::string text;
  if (e != nullptr) {
    if (auto* net = e->findByPath<eth::Instance>("comm.eth-instance"))
      for (const eth::e_addr& a : net->hostAddresses()) hosts.push_back(a.address);
    if (const Config* config = getConfig(e))
      if (const config::Comm* c = config->getComm()) text = c->getString("tcp-listen", "");
  }
  // Host addresses and "tcp-listen" are read first, and engine_ is written only after the running
  // server was stopped. Without an Engine both stay empty.
  stop();
  engine_ = e;
  eth::e_intake intake;
  intake.feed = [](e_conn& c, const uint8_t* data, std::size_t n) { return takeInput(c, data, n); };
  intake.waitingLimit = kWaitingLimit;
  intake.evicted = [this](const e_conn& c) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &c.connection->peerAddress().sin_addr, ip, sizeof ip);
    log("Too many idle TCP Control connections: closed the one idle longest ({})", ip);
  };
  server_.setStaged(std::move(intake), [this](e_conn& c) { readCommands(c); }, kWorkers, kWorkers);
  // A listen address that cannot be served is logged and skipped; start returns true regardless.
  for (const eth::e_listen& l : eth::parseListenList(text, hosts)) {
    if (server_.start(l.host, l.port))
      log("[OK] TCP Control serving on ({}:{})", l.host, l.port);
    else
      error("Cannot serve TCP Control on ({}:{})", l.host, l.port);
  }
  return true;
}

bool TCPCmdServer::stop() {
  ScopeLog scope(this, "stop()");
  server_.stop();
  return true;
}

eth::e_verdict TCPCmdServer::takeInput(e_conn& conn, const uint8_t* data, std::size_t n) {
  // The line state is created on a connection's first input, which is also when its send timeout
  // is set.
  if (!conn.state) {
    conn.state = std::make_unique<e_command_lines>();
    if (conn.connection) conn.connection->setSendTimeout(kSendTimeoutMs);
  }
  auto& s = static_cast<e_command_lines&>(*conn.state);
  if (n == 0) s.ended = true;
  s.reader.feed(reinterpret_cast<const char*>(data), n, [&s](const std::string& line, bool overlong) {
    s.ready.push_back({line, overlong});
    return true;
  });
  // Lines already cut are returned as Ready even after the peer closed. Close is given only when
  // none are pending.
  if (!s.ready.empty()) return {eth::e_verdict::Ready, {}};
  return {s.ended ? eth::e_verdict::Close : eth::e_verdict::Wait, {}};
}

bool TCPCmdServer::runLines(e_conn& conn) {
  auto* s = dynamic_cast<e_command_lines*>(conn.state.get());
  if (s == nullptr) return true;
  while (!s->ready.empty()) {
    const e_command_lines::e_line line = std::move(s->ready.front());
    s->ready.pop_front();
    // A line that grew past kMaxLine is logged and skipped without a reply, and the lines after it
    // still run.
    if (line.dropped) {
      log("tcp cmd line over {} bytes dropped", kMaxLine);
      continue;
    }
    if (!execute(line.text, conn)) return false;
  }
  return !s->ended;
}

void TCPCmdServer::readCommands(e_conn& conn) {
  if (!conn.connection) return;
  if (conn.state) {
    conn.keep = runLines(conn);
    return;
  }
  // Called on a connection of its own (no reception): reads until it ends.
  std::uint8_t buffer[4096];
  for (;;) {
    // A receive of zero or an error counts as the peer's end. That makes runLines false and ends
    // the loop once the last lines have run.
    const int n = conn.connection->receive(buffer, sizeof buffer);
    takeInput(conn, buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!runLines(conn)) return;
  }
}

bool TCPCmdServer::execute(const std::string& line, e_conn& conn) {
  std::string reply;
  const bool keep = run(line, reply);
  // A reply that cannot go out (the client stopped reading) ends the
  // connection instead of holding the worker.
  if (!reply.empty() && conn.connection && conn.connection->sendLine(reply) <= 0) return false;
  return keep;
}

bool TCPCmdServer::run(const std::string& line, std::string& reply) {
  reply.clear();
  std::vector<std::string> pieces;
  nkx::str::split(line, pieces, ',');
  const auto piece = [&pieces](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
  const std::string command = piece(0);
  log("tcp cmd [{}]", line);

  Engine* e = engine();
  // get:status first tries the snapshot. Only a path the snapshot does not know, or any other
  // command with a second piece, takes the render lock. Lines with one piece, such as "hello",
  // never touch a composition.
  if (pieces.size() >= 2 && e != nullptr && !(command == "get:status" && statusFromSnapshot(*e, piece(1), reply))) {
    std::lock_guard<nkx::FifoMutex> lock(e->renderLock);
    if (Project* project = findProjectOf(*e)) {
      if (project::Composition* comp = findComposition(*project, piece(1))) {
        reply = runOnComposition(*comp, command, piece(2));
        // A status read right after this command sees what it did.
        if (!command.starts_with("get:")) e->publishStatus();
      }
    }
  }

  // hello and get:ver replace any reply the composition step gave; without an Engine, get:ver
  // answers "Corvane,".
  if (command == "hello") reply = "hallo";
  else if (command == "get:ver") reply = fmt::format("Corvane,{}", e != nullptr ? e->versionText : std::string());
  // exit and quit return false after any reply is sent, so runLines stops with later lines unrun
  // and the connection is not kept.
  return command != "exit" && command != "quit";
}

std::string TCPCmdServer::runOnComposition(project::Composition& comp, const std::string& command,
                                           const std::string& argument) {
  if (command == "play") {
    log("TCP> play");
    comp.play("");
  } else if (command == "pause") {
    log("TCP> pause");
    comp.pause();
  } else if (command == "stop") {
    log("TCP> stop");
    comp.stop();
  } else if (command == "set:cuetime") {
    // Text that readFloat turns into NaN or infinity, such as "nan" or "1e40", is ignored.
    // Unreadable text reads as 0 and seeks to 0.
    const float t = readFloat(argument);
    if (!std::isfinite(t)) {
      log("TCP> cuetime ignored ({})", argument);
      return {};
    }
    log("TCP> cuetime ({:.2f})", t);
    comp.seek(t, 0);
  } else if (command == "set:vol") {
    const float v = readFloat(argument);
    if (!std::isfinite(v)) return {};
    // Likewise, "abc" sets the volume to 0 and "250" sets it to 100.
    nkx::jpath::set(comp.values(), "audio.volume", static_cast<double>(std::clamp(v, 0.0f, 100.0f)));
  } else if (command == "get:vol") {
    // The reply is the stored volume truncated toward zero, or 0 when unset.
    return fmt::format("{}", truncToInt(nkx::jpath::getDouble(comp.values(), "audio.volume", 0.0)));
  } else if (command == "get:status") {
    return statusLineOf(comp);
  } else if (command == "set:cue") {
    // Cue numbers are 1-based: "set:cue,main,2" picks a timeline's second Cue child, seeks to its
    // "time-offset" and fires it. Numbers outside 1..count do nothing for a timeline.
    const std::int32_t n = readInt(argument);
    if (auto* timeline = dynamic_cast<project::Timeline*>(&comp)) {
      log("TCP> timeline cue ({})", static_cast<std::int64_t>(n) - 1);
      const std::vector<project::Cue*> cues = timeline->getChildrenExact<project::Cue>(false);
      if (n >= 1 && static_cast<std::size_t>(n) <= cues.size()) {
        project::Cue* cue = cues[static_cast<std::size_t>(n - 1)];
        comp.seek(nkx::jpath::getDouble(cue->values(), "time-offset", 0.0), 0);
        cue->fire(0);
      }
    } else if (auto* list = dynamic_cast<project::CueList*>(&comp)) {
      // For a cue list, the number indexes the direct media as n-1, and a number below 1 passes
      // null to gotoCue.
      list->gotoCue(n >= 1 ? comp.getMedia(static_cast<std::int64_t>(n) - 1) : nullptr);
    }
  }
  return {};
}

}  // namespace corvane::comm
