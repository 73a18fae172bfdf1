/*
 * Receives OSC datagrams and turns them into transport commands. start() reads "osc-listen", opens
 * one UDP socket per parsed address and gives each a thread running its receive loop. Every
 * datagram goes through onPacket, which walks its messages under dispatch_ and hands each one to
 * onMessage. onMessage matches the address against "osc-prefix", acts on the named composition
 * under the Engine's render lock, then publishes the status. stop() and start() both tear down the
 * listeners under listenersLock_.
 */
#include "engine/control/osc_listener.h"

#include <cmath>
#include <exception>

#include "engine/control/control_lookup.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/eth/instance.h"
#include "network/eth/listen_list.h"
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet_walk.h"
#include "project/composition.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/project.h"
#include "project/timeline.h"

namespace corvane::comm {

OSCListener::OSCListener(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
  registerRestart();
}

OSCListener::~OSCListener() {
  stop();
}

void OSCListener::registerRestart() {
  // The restart hook is registered once per process, however many listeners are built; it lets
  // configuration changes call start() again.
  static std::once_flag once;
  std::call_once(once, [] {
    config::Comm::setListenerStart(kTypeName, [](Obj& o) { return static_cast<OSCListener&>(o).start(); });
  });
}

bool OSCListener::start() {
  ScopeLog scope(this, "start()");
  Engine* e = findEngineAbove(*this);
  if (e == nullptr) return false;
  auto* net = e->findByPath<eth::Instance>("comm.eth-instance");
  if (net == nullptr) return error("no netinst");
  const Config* config = getConfig(e);
  const config::Comm* comm = config != nullptr ? config->getComm() : nullptr;
  if (comm == nullptr) return false;
  const std::string text = comm->getString("osc-listen", "");
  std::vector<std::string> hosts;
  for (const eth::e_addr& a : net->hostAddresses()) hosts.push_back(a.address);

  // The configuration and host addresses are read before the lock. The old listeners are stopped
  // before engine_ changes, so no receive thread reads engine_ while it is written.
  std::lock_guard<std::mutex> lock(listenersLock_);
  stopLocked();
  engine_ = e;
  for (const eth::e_listen& l : eth::parseListenList(text, hosts)) {
    auto listener = std::make_unique<Listener>();
    listener->socket = std::make_unique<eth::Socket>();
    // A socket that fails to open is logged and skipped, and start still returns true, even with
    // no listener open.
    if (!listener->socket->openUDP(l.host, l.port)) {
      error("Cannot listen OSC on ({}:{})", l.host, l.port);
      continue;
    }
    log("[OK] OSC Listening on ({}:{})", l.host, l.port);
    eth::Socket* socket = listener->socket.get();
    // The thread keeps a raw socket pointer. The Listener holding both stays in listeners_ until
    // stopLocked has joined the thread.
    listener->thread = std::thread([this, socket] {
      socket->receiveLoop([this](const std::byte* data, int length, const sockaddr_in&) {
        onPacket(data, static_cast<std::size_t>(length));
      });
    });
    listeners_.push_back(std::move(listener));
  }
  return true;
}

bool OSCListener::stop() {
  ScopeLog scope(this, "stop()");
  std::lock_guard<std::mutex> lock(listenersLock_);
  stopLocked();
  return true;
}

void OSCListener::stopLocked() {
  // Closing wakes each receive thread out of its recvfrom.
  for (auto& l : listeners_) l->socket->shutdown();
  for (auto& l : listeners_)
    if (l->thread.joinable()) l->thread.join();
  // Sockets are closed only after every join, so no receive loop still uses a socket being closed.
  for (auto& l : listeners_) l->socket->close();
  listeners_.clear();
}

std::vector<std::pair<std::string, int>> OSCListener::listenAddresses() const {
  std::lock_guard<std::mutex> lock(listenersLock_);
  std::vector<std::pair<std::string, int>> out;
  for (const auto& l : listeners_) out.emplace_back(l->socket->hostText(), l->socket->hostPort());
  return out;
}

bool OSCListener::onPacket(const void* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(dispatch_);
  try {
    OSCPP::Server::walkPacket(data, size, [this](std::string_view address, OSCPP::Server::ArgReader& args) {
      onMessage(address, args);
    });
  } catch (const std::exception& ex) {
    // The rest of the datagram is dropped; what was handled stays done.
    log("OSC datagram of {} bytes dropped: {}", size, ex.what());
  }
  return true;
}

void OSCListener::onMessage(std::string_view address, OSCPP::Server::ArgReader& args) {
  // Only one leading slash is removed, and none from "/" alone.
  if (address.size() > 1 && address.front() == '/') address.remove_prefix(1);
  Engine* e = engine_;
  if (e == nullptr) return;
  const Config* config = getConfig(e);
  const config::Comm* comm = config != nullptr ? config->getComm() : nullptr;
  if (comm == nullptr) return;
  const std::string prefix = comm->getString("osc-prefix", "");

  std::vector<std::string> pieces;
  // Example with osc-prefix "show": "/show/main/play" splits into show, main, play, giving
  // compPath "main" and command "play". Without a prefix, "/main/play" gives the same. Missing
  // pieces read as "".
  nkx::str::split(std::string(address), pieces, '/');
  const auto piece = [&pieces](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
  std::size_t first = 0;
  if (!prefix.empty()) {
    if (piece(0) != prefix) return;
    first = 1;
  }
  const std::string compPath = piece(first);
  const std::string command = piece(first + 1);

  // Unknown commands return before the render lock is taken.
  if (command != "play" && command != "pause" && command != "stop" && command != "cuetime" &&
      command != "cue")
    return;

  std::lock_guard<nkx::FifoMutex> tree(e->renderLock);
  Project* project = findProjectOf(*e);
  if (project == nullptr) return;
  project::Composition* comp = findComposition(*project, compPath);
  if (comp == nullptr) return;

  // A malformed argument throws out of the walk before anything changed.
  float seconds = 0.0f;
  std::int32_t number = 0;
  if (command == "cuetime") {
    seconds = args.float32();
    if (!std::isfinite(seconds)) return;
  } else if (command == "cue") {
    number = args.int32();
  }

  if (command == "play") {
    log("OSC> play");
    comp->play("");
  } else if (command == "pause") {
    log("OSC> pause");
    comp->pause();
  } else if (command == "stop") {
    log("OSC> stop");
    comp->stop();
  } else if (command == "cuetime") {
    log("OSC> seek({:.2f}", seconds);
    comp->stampSeek();
    comp->seek(seconds, 0);
  } else if (command == "cue") {
    // In a timeline, each Cue child whose name's first integer equals the number is sought to and
    // fired. With several matches, each one seeks and fires in turn.
    if (auto* timeline = dynamic_cast<project::Timeline*>(comp)) {
      log("OSC> timeline cue ({})", number);
      for (project::Cue* cue : timeline->getChildrenExact<project::Cue>(false)) {
        if (nkx::str::firstInt(cue->name()) != number) continue;
        comp->seek(nkx::jpath::getDouble(cue->values(), "time-offset", 0.0), 0);
        cue->fire(0);
      }
    } else if (auto* list = dynamic_cast<project::CueList*>(comp)) {
      // In a cue list, every direct media item whose name's first integer matches is passed to
      // gotoCue, in media order.
      for (Obj* item : comp->getMedia(false))
        if (nkx::str::firstInt(item->name()) == number) list->gotoCue(item);
    }
  }
  // A status read right after this command sees what it did.
  e->publishStatus();
}

}  // namespace corvane::comm
