#pragma once

// corvane::comm::TCPCmdServer: the comm child "tcp-cmd-server". Show-control
// systems connect to a "tcp-listen" address, send comma-separated command
// lines ended by CR and get one-line replies ended by CR LF:
//
//   play,show1\r            set:cuetime,show1,12.5\r     get:status,show1\r
//   hello\r  -> hallo       get:ver\r -> Corvane,<version>  exit\r / quit\r
//
// Each connection keeps one worker of the embedded TCP server (10 workers)
// for its life. get:status answers from the Engine's status snapshot, so it
// never waits for a frame; any other command that touches a composition
// runs under the Engine's render lock and publishes a fresh snapshot; the
// reply is sent after the lock is released.

#include <cstddef>
#include <string>

#include "foundation/obj.h"
#include "network/eth/tcp_server.h"

namespace corvane {
class Engine;
class Project;
namespace project {
class Composition;
}
}  // namespace corvane

namespace corvane::comm {

class TCPCmdServer : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::comm::TCPCmdServer", "class corvane::Obj")

  using e_conn = eth::TCPServer::e_conn;

  static constexpr std::size_t kWorkers = 10;
  // A line that grows past this many bytes before its CR is dropped whole.
  static constexpr std::size_t kMaxLine = 4096;

  TCPCmdServer(Obj* parent, std::string name);
  ~TCPCmdServer() override;

  // Stops, then listens on every address of the "tcp-listen" setting. The
  // listen outcome of each address is logged; always true.
  bool start();
  // Closes the listeners and the open connections. True.
  bool stop();

  // The connection handler: reads lines until the peer goes, a read fails
  // or a command ends the connection.
  void readCommands(e_conn& conn);
  // Runs one command line; the reply, when there is one, goes out on the
  // connection. False ends the connection ("exit", "quit").
  bool execute(const std::string& line, e_conn& conn);
  // What execute does, without the connection: the reply text ("" for
  // none) and whether the connection stays open.
  bool run(const std::string& line, std::string& reply);

  std::vector<std::pair<std::string, int>> listenAddresses() const { return server_.listenAddresses(); }

  // Registers how the configuration restarts this listener; once per process.
  static void registerRestart();

 private:
  Engine* engine() const;
  std::string runOnComposition(project::Composition& comp, const std::string& command,
                               const std::string& argument);

  // The Engine above, looked up by start() while no worker runs: the
  // workers never walk the parent chain themselves.
  Engine* engine_ = nullptr;
  eth::TCPServer server_;
};

// The get:status line of a composition: state, time, frame, cue, duration.
std::string statusLineOf(project::Composition& comp);
// The get:status reply for the composition at path from the Engine's status
// snapshot, without the render lock ("" for no such composition); false
// when the snapshot cannot answer for that path.
bool statusFromSnapshot(Engine& engine, const std::string& path, std::string& reply);

}  // namespace corvane::comm
