#pragma once

// Sends the messages of cue script lines from a small fixed set of worker
// threads, so a cue never waits on the network and a burst of lines never
// starts a thread per line. Each job is complete when queued (variables are
// expanded and the bytes made on the caller's thread): a worker touches
// nothing of the object tree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/nkx/syo/win/q_thread_pool.h"

namespace corvane::script {

struct e_script_job {
  enum class Kind { kDatagram, kStream };
  Kind kind = Kind::kDatagram;
  // Datagram: the dotted address in host byte order and SO_BROADCAST.
  std::uint32_t address = 0;
  bool broadcast = false;
  // Stream: the host text, resolved by the worker (first IPv4 address).
  std::string host;
  int port = 0;
  std::string bytes;
};

class ScriptSender {
 public:
  static constexpr std::size_t kWorkers = 4;
  static constexpr std::size_t kQueueLimit = 64;
  // Bound of a TCP connect and of each send on it.
  static constexpr int kStreamTimeoutMs = 2000;

  ScriptSender() : ScriptSender(kWorkers, kQueueLimit) {}
  // At most queueLimit jobs wait (never fewer than the workers).
  ScriptSender(std::size_t workers, std::size_t queueLimit);
  ~ScriptSender() = default;
  ScriptSender(const ScriptSender&) = delete;
  ScriptSender& operator=(const ScriptSender&) = delete;

  // The process's sender, started on first use. Its workers are started
  // without throwing; when none could be, every queue() is refused.
  static ScriptSender& instance();

  // False, job dropped, when the queue is full or no worker runs.
  bool queue(e_script_job job);
  bool running() const { return pool_.workerCount() > 0; }

  // What a worker does with a job; failures are silent.
  static void send(const e_script_job& job);
  static bool sendDatagram(std::uint32_t address, int port, bool broadcast, const std::string& bytes);
  static bool sendStream(const std::string& host, int port, const std::string& bytes, int timeoutMs);

 private:
  nkx::syo::win::QThreadPool<e_script_job> pool_;
};

}  // namespace corvane::script
