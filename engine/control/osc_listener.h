#pragma once

// corvane::comm::OSCListener: the comm child "osc-listener". Receives OSC on
// every "osc-listen" address (one UDP socket and receive thread each) and
// turns messages addressed /<osc-prefix>/<composition>/<command> into
// transport commands: play, pause, stop, cuetime <seconds>, cue <number>.
//
// Datagrams from all sockets are handled one at a time; the composition
// work runs under the Engine's render lock. A malformed datagram ends its
// own handling only.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/obj.h"
#include "network/eth/socket.h"

namespace OSCPP::Server {
class ArgReader;
}

namespace corvane {
class Engine;
}

namespace corvane::comm {

class OSCListener : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::comm::OSCListener", "class corvane::Obj")

  OSCListener(Obj* parent, std::string name);
  ~OSCListener() override;

  // Stops, then listens on the addresses of "osc-listen". False without an
  // Engine above, its "comm.eth-instance" or its configuration.
  bool start();
  // Closes every socket and waits for the receive threads. True.
  bool stop();

  // One received datagram. True.
  bool onPacket(const void* data, std::size_t size);

  // Host text and port of every open listener, in start order.
  std::vector<std::pair<std::string, int>> listenAddresses() const;

  static void registerRestart();

 private:
  struct Listener {
    std::unique_ptr<eth::Socket> socket;
    std::thread thread;
  };

  void onMessage(std::string_view address, OSCPP::Server::ArgReader& args);
  void stopLocked();

  // Serialises start and stop (configuration writes restart from HTTP
  // workers, the shutdown stops from the main thread) and guards listeners_.
  mutable std::mutex listenersLock_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::mutex dispatch_;  // held while one datagram is handled
  // Set by start() while no receive thread runs.
  Engine* engine_ = nullptr;
};

}  // namespace corvane::comm
