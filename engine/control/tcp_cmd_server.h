#pragma once

// corvane::comm::TCPCmdServer: the comm child "tcp-cmd-server". Show-control
// systems connect to a "tcp-listen" address, send comma-separated command
// lines ended by CR and get one-line replies ended by CR LF:
//
//   play,show1\r            set:cuetime,show1,12.5\r     get:status,show1\r
//   hello\r  -> hallo       get:ver\r -> Corvane,<version>  exit\r / quit\r
//
// Connections wait in the embedded TCP server's reception while they are
// idle (show controllers keep one open for hours) and take one of its 10
// workers only while the lines that arrived are run, so idle clients never
// starve a new one. get:status answers from the Engine's status snapshot, so
// it never waits for a frame; any other command that touches a composition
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
  // Connections that may wait at once; past it the one idle longest goes.
  static constexpr std::size_t kWaitingLimit = 256;
  // A client that stops reading its replies is dropped after this long.
  static constexpr int kSendTimeoutMs = 10000;

  TCPCmdServer(Obj* parent, std::string name);
  ~TCPCmdServer() override;

  // Stops, then listens on every address of the "tcp-listen" setting. The
  // listen outcome of each address is logged; always true.
  bool start();
  // Closes the listeners and the open connections. True.
  bool stop();

  // The connection handler: runs the lines that arrived (the intake
  // gathered them), then lets the connection wait for more unless a
  // command ended it or the peer has gone. On a connection that never went
  // through the intake it reads and runs lines until the connection ends.
  void readCommands(e_conn& conn);
  // The intake: gathers command lines from the bytes as they arrive (only
  // 0x20 to 0x7F are kept, CR ends a line) and says when there is one.
  static eth::e_verdict takeInput(e_conn& conn, const uint8_t* data, std::size_t n);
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
  // Runs the gathered lines; false when the connection is to end.
  bool runLines(e_conn& conn);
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
