/*
 * Runs queued send jobs on the pool's workers: queue hands a job to the pool, and each worker
 * calls send, which chooses between a UDP datagram and a TCP stream. Each datagram goes out on a
 * fresh socket to a numeric address. A stream job resolves its host, connects through
 * connectWithin with a bounded wait, writes all its bytes and closes.
 */
#include "engine/script/script_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/script/script_target.h"
#include "network/eth/resolve.h"
#include "network/eth/socket.h"

namespace corvane::script {

namespace {

// Takes the address in host byte order and converts both the address and the port to network
// order, as sockaddr_in requires.
sockaddr_in ipv4(std::uint32_t hostOrderAddress, int port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<std::uint16_t>(port));
  sin.sin_addr.s_addr = htonl(hostOrderAddress);
  return sin;
}

// A non-blocking connect that waits at most timeoutMs, then a blocking
// descriptor whose sends give up after timeoutMs. -1 on any failure.
int connectWithin(const sockaddr_in& to, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  // EINPROGRESS means the connect is still under way. poll waits for the socket to become writable
  // and is restarted after a signal; SO_ERROR then reports the outcome. A poll timeout leaves r at
  // 0, so ok stays false.
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    ok = r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  if (ok) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Splits the timeout into seconds and microseconds: 2000 ms becomes 2 s and 0 µs, and 2500 ms
    // would become 2 s and 500000 µs.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ScriptSender::ScriptSender(std::size_t workers, std::size_t queueLimit) {
  // Each worker calls the static send, so handling a job depends on nothing held by the sender
  // object.
  pool_.start([](e_script_job& job) { send(job); }, workers, queueLimit);
}

ScriptSender& ScriptSender::instance() {
  // The function-local static is built on the first call, and the language guards its
  // initialization against concurrent first calls.
  static ScriptSender sender;
  return sender;
}

bool ScriptSender::queue(e_script_job job) { return running() && pool_.push(std::move(job)); }

void ScriptSender::send(const e_script_job& job) {
  if (job.kind == e_script_job::Kind::kDatagram)
    sendDatagram(job.address, job.port, job.broadcast, job.bytes);
  else
    sendStream(job.host, job.port, job.bytes, kStreamTimeoutMs);
}

bool ScriptSender::sendDatagram(std::uint32_t address, int port, bool broadcast, const std::string& bytes) {
  if (address == 0 || !isValidPort(port) || bytes.empty()) return false;
  eth::Socket s;
  if (!s.create(SOCK_DGRAM)) return false;
  const int on = 1;
  ::setsockopt(s.handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (broadcast && !s.setBroadcast(true)) return false;
  return s.sendTo(bytes.data(), bytes.size(), ipv4(address, port)) == static_cast<int>(bytes.size());
}

bool ScriptSender::sendStream(const std::string& host, int port, const std::string& bytes, int timeoutMs) {
  if (host.empty() || !isValidPort(port) || bytes.empty()) return false;
  const auto found = eth::resolve(host);
  if (found.empty()) return false;
  in_addr addr{};
  // Only the first resolved address is used; its first four bytes are copied as an IPv4 address.
  std::memcpy(&addr, found.front().addr.data(), sizeof addr);
  // The unspecified address would connect to this machine.
  if (addr.s_addr == htonl(INADDR_ANY)) return false;
  const int fd = connectWithin(ipv4(ntohl(addr.s_addr), port), timeoutMs);
  if (fd < 0) return false;
  eth::Socket s;
  s.attach(fd, SOCK_STREAM);
  const bool sent = s.sendAll(bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
  s.close();  // both directions shut down, then closed
  return sent;
}

}  // namespace corvane::script
