// Status and show control while a 3840x2160 HAP Q timeline plays headless,
// each side by side with a peer in the same run:
//   info push        intervals with 1, 20 (the channel cap) and 25 WebSocket
//                    clients (the cap raised for the run), against
//                    a small Python server pushing on 50 ms deadlines
//                    (status_ws_clients.py); the perf channel beside them
//   OSC status       intervals of the bundles the broadcaster sends to an
//                    "osc-send" address, against the 8 ms grid timer alone
//   get:status       round trips of TCP status lines on one connection,
//                    against a bare line server of this process answering
//                    as many bytes at once
//   show control     round trips of a command and the status after it
//   cmd?req=info     sequential requests, a new connection each, against a
//                    static file of the same size from the same server
// It also prints the parts of the GL thread's frames over the same time
// (how long each frame holds the render lock).
//
//   ninja -C build status_bench runfolder && ./build/bench/status_bench [seconds] [WxH]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_show.h"
#include "engine/control/grid_timer.h"
#include "network/http/server.h"
#include "support/movie_fixtures.h"
#include "support/net_tool.h"

namespace {

using namespace corvane;
using bench::Clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct e_stats {
  double median = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

e_stats statsOf(std::vector<double> v) {
  e_stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  s.count = v.size();
  return s;
}

std::vector<double> gapsOf(const std::vector<Clock::time_point>& stamps) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < stamps.size(); ++i) gaps.push_back(ms(stamps[i] - stamps[i - 1]));
  return gaps;
}

void printStats(const char* label, const e_stats& s) {
  std::printf("  %-26s median %7.2f ms  p99 %7.2f ms  max %7.1f ms  (%zu)\n", label, s.median, s.p99,
              s.max, s.count);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int connectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads until `done` says the bytes are complete, the peer closes, or 10 s.
template <typename Done>
bool readReply(int fd, std::string& in, Done done) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  char buffer[16384];
  while (!done(in)) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          until - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    if (n == 0) return done(in) || !in.empty();
    in.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// One HTTP/1.1 GET on a connection of its own; the body size, -1 on failure.
long httpGet(int port, const std::string& target) {
  Fd fd(connectTcp(port));
  if (fd.get() < 0) return -1;
  const std::string request = "GET /" + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return -1;
  std::string in;
  if (!readReply(fd.get(), in, [](const std::string&) { return false; })) return -1;
  if (in.rfind("HTTP/1.1 200", 0) != 0) return -1;
  const std::size_t head = in.find("\r\n\r\n");
  return head == std::string::npos ? -1 : static_cast<long>(in.size() - head - 4);
}

// Arrival stamps of the datagrams on a loopback UDP port until stop.
void receiveOsc(int port, std::atomic<bool>& stop, std::vector<Clock::time_point>& stamps) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
  char buffer[2048];
  while (!stop.load()) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) stamps.push_back(Clock::now());
  }
}

// Round trips of `line` (ending in one reply) on one connection, one every
// `period`.
void askTcp(int port, const std::string& line, std::chrono::milliseconds period, std::atomic<bool>& stop,
            std::vector<double>& rtts, int& failures) {
  Fd fd(connectTcp(port));
  if (fd.get() < 0) {
    ++failures;
    return;
  }
  while (!stop.load()) {
    const auto t0 = Clock::now();
    std::string in;
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()) ||
        !readReply(fd.get(), in, [](const std::string& s) { return s.find("\r\n") != std::string::npos; })) {
      ++failures;
      return;
    }
    rtts.push_back(ms(Clock::now() - t0));
    std::this_thread::sleep_until(t0 + period);
  }
}

// The peer of get:status: a server thread of this process that answers
// each line of one connection with a reply of `replySize` bytes ending in
// CRLF, at once. It shows what this machine's scheduler gives a server that
// does no work at all, beside the same load. Returns its port; the thread
// ends when the client closes or stop is set.
int startLinePeer(std::size_t replySize, std::atomic<bool>& stop, std::thread& thread) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  thread = std::thread([listener, replySize, &stop] {
    Fd l(listener);
    pollfd p{l.get(), POLLIN, 0};
    while (!stop.load() && ::poll(&p, 1, 100) <= 0) {
    }
    if (stop.load()) return;
    Fd c(::accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (c.get() < 0) return;
    const int one = 1;
    ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string reply(std::max<std::size_t>(replySize, 2) - 2, 'x');
    reply += "\r\n";
    char buffer[4096];
    while (!stop.load()) {
      pollfd q{c.get(), POLLIN, 0};
      if (::poll(&q, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\r' && ::send(c.get(), reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  return ntohs(at.sin_port);
}

// Sequential requests, one every 50 ms: the status, then the static file.
void askInfo(int port, const std::string& peerFile, std::atomic<bool>& stop, std::vector<double>& info,
             std::vector<double>& file, int& failures) {
  while (!stop.load()) {
    const auto t0 = Clock::now();
    if (httpGet(port, "cmd?req=info") < 0) ++failures;
    else info.push_back(ms(Clock::now() - t0));
    const auto t1 = Clock::now();
    if (httpGet(port, peerFile) < 0) ++failures;
    else file.push_back(ms(Clock::now() - t1));
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double measure = argc > 1 ? std::clamp(std::atof(argv[1]), 2.0, 600.0) : 10.0;
  int width = 3840;
  int height = 2160;
  if (argc > 2) std::sscanf(argv[2], "%dx%d", &width, &height);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);

  const auto movie = test::makeMovie(
      "status-bench-" + size + "-hapq.mov",
      {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-t", "4", "-c:v", "hap",
       "-format", "hap_q", "-chunks", "8"});
  if (movie.empty()) {
    std::printf("no movie: %s\n", test::movieError().c_str());
    return 1;
  }
  const int oscPort = test::freePort("127.0.0.1", true);
  bench::Show show("status-bench", movie, width, height,
                   "\"osc-send\": \"127.0.0.1:" + std::to_string(oscPort) + "\"");
  std::string why;
  if (!show.start(why)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  Engine& e = show.engine();
  const test::PlayerRun& player = show.player();
  show.loopFor(std::chrono::seconds(1));

  // The static peer: a file of the size of one status reply, served by the
  // same server from its html folder.
  const long infoSize = httpGet(player.httpPort, "cmd?req=info");
  const std::string peerFile = "status-bench-peer.json";
  test::writeFileBytes(player.run / "html" / peerFile, std::string(static_cast<std::size_t>(
                                                           std::max(infoSize, 1L)), ' '));

  std::atomic<bool> stop{false};
  std::vector<Clock::time_point> oscStamps, gridStamps;
  std::mutex gridLock;  // guards gridStamps
  std::vector<double> statusRtt, infoRtt, fileRtt;
  int tcpFailures = 0, httpFailures = 0;
  comm::GridTimer grid;
  grid.start(
      [&](const comm::GridTimer::e_tick&) {
        std::lock_guard<std::mutex> g(gridLock);
        gridStamps.push_back(Clock::now());
      },
      std::chrono::milliseconds(8));
  std::thread osc(receiveOsc, oscPort, std::ref(stop), std::ref(oscStamps));
  std::thread tcp(askTcp, player.tcpPort, "get:status,comp1\r", std::chrono::milliseconds(20), std::ref(stop),
                  std::ref(statusRtt), std::ref(tcpFailures));
  // Its peer, asked the same way at the same time, answering as many bytes.
  std::size_t statusSize = 0;
  {
    Fd fd(connectTcp(player.tcpPort));
    std::string in;
    const std::string line = "get:status,comp1\r";
    if (fd.get() >= 0 && ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
        readReply(fd.get(), in, [](const std::string& s) { return s.find("\r\n") != std::string::npos; }))
      statusSize = in.find("\r\n") + 2;
  }
  std::vector<double> peerRtt;
  int peerFailures = 0;
  std::thread peerServer;
  const int peerPort = startLinePeer(statusSize, stop, peerServer);
  std::thread peerClient(askTcp, peerPort, "get:status,comp1\r", std::chrono::milliseconds(20), std::ref(stop),
                         std::ref(peerRtt), std::ref(peerFailures));
  // Show control: a command that changes the composition, and the status
  // right after it, which must show it.
  std::vector<double> commandRtt;
  int commandFailures = 0;
  std::thread control(askTcp, player.tcpPort, "set:vol,comp1,100\rget:status,comp1\r",
                      std::chrono::milliseconds(100), std::ref(stop), std::ref(commandRtt),
                      std::ref(commandFailures));
  std::thread http(askInfo, player.httpPort, peerFile, std::ref(stop), std::ref(infoRtt), std::ref(fileRtt),
                   std::ref(httpFailures));

  const std::string script = std::string(CORVANE_BENCH_DIR) + "/status_ws_clients.py";
  const std::string base = "ws://127.0.0.1:" + std::to_string(player.httpPort);
  std::vector<std::string> pushes;
  const bench::e_parts partsBefore = bench::e_parts::read(e);
  const double cpu0 = bench::cpuSeconds();
  const auto started = Clock::now();
  // The player keeps a third of its HTTP workers (at most 10) for requests
  // and refuses channels past the rest: 20 of its 30 workers. The run of 25
  // clients raises that cap for the bench alone, and says so.
  eth::http::Server* server = nullptr;
  {
    std::lock_guard<nkx::FifoMutex> lock(e.renderLock);  // others change the tree under it
    server = e.findByPath<eth::http::Server>("comm.http-server");
  }
  const std::size_t channelCap = server != nullptr ? server->channelLimit() : 0;
  for (int clients : {1, static_cast<int>(channelCap), 25}) {
    if (clients < 1 || (clients == static_cast<int>(channelCap) && clients >= 25)) continue;
    if (server != nullptr && static_cast<std::size_t>(clients) > server->channelLimit()) {
      server->setChannelLimit(static_cast<std::size_t>(clients));
      pushes.push_back("(channel cap raised from " + std::to_string(channelCap) + " to " +
                       std::to_string(clients) + " for the next run)\n");
    }
    std::vector<std::string> args = {test::kPython, script, "--url", base + "/info", "--clients",
                                     std::to_string(clients), "--seconds", std::to_string(measure)};
    if (clients == 1) {
      args.push_back("--perf");
      args.push_back(base + "/perf");
    }
    std::atomic<bool> done{false};
    test::ToolResult result;
    std::thread python([&] {
      result = test::runTool(args, {}, static_cast<int>(measure * 1000) + 60000);
      done.store(true);
    });
    show.loopUntil([&] { return done.load(); }, std::chrono::milliseconds(static_cast<int>(measure * 1000) + 70000));
    python.join();
    pushes.push_back(result.out + (result.code == 0 ? "" : "  (client failed: " + result.err + ")\n"));
  }
  const double took = bench::seconds(Clock::now() - started);
  const bench::e_parts parts = bench::e_parts::perFrame(partsBefore, bench::e_parts::read(e));
  const double cpu = bench::cpuSeconds() - cpu0;
  stop.store(true);
  grid.stop();
  osc.join();
  tcp.join();
  peerClient.join();
  peerServer.join();
  control.join();
  http.join();

  std::printf("%s HAP Q timeline on the headless output, %.0f s (%u hardware threads)\n", size.c_str(),
              took, std::max(1u, std::thread::hardware_concurrency()));
  std::printf("GL thread: %.1f frames/s, CPU %.0f%% of one core\n", parts.frames / took, cpu / took * 100);
  parts.print();
  for (const std::string& p : pushes) std::printf("%s", p.c_str());

  const e_stats oscS = statsOf(gapsOf(oscStamps));
  std::vector<Clock::time_point> gridCopy;
  {
    std::lock_guard<std::mutex> g(gridLock);
    gridCopy = gridStamps;
  }
  const e_stats gridS = statsOf(gapsOf(gridCopy));
  std::printf("OSC status bundle intervals:\n");
  printStats("ours", oscS);
  printStats("grid timer alone (8 ms)", gridS);
  if (gridS.median > 0 && gridS.p99 > 0)
    std::printf("  ratio ours/timer: median %.3f  p99 %.3f\n", oscS.median / gridS.median, oscS.p99 / gridS.p99);
  std::printf("  goal median <= 8.5 ms and p99 < 12 ms: %s\n",
              oscS.count > 0 && oscS.median <= 8.5 && oscS.p99 < 12.0 ? "met" : "NOT met");

  const e_stats statusS = statsOf(statusRtt);
  std::printf("TCP get:status round trips (%d failed):\n", tcpFailures);
  printStats("ours", statusS);
  const e_stats peerS = statsOf(peerRtt);
  std::printf("  bare line server, %zu-byte reply (%d failed):\n", statusSize, peerFailures);
  printStats("peer", peerS);
  if (peerS.median > 0 && peerS.p99 > 0)
    std::printf("  ratio ours/peer: median %.3f  p99 %.3f\n", statusS.median / peerS.median, statusS.p99 / peerS.p99);
  std::printf("  goal p99 < 5 ms: %s\n", statusS.count > 0 && statusS.p99 < 5.0 ? "met" : "NOT met");

  std::printf("TCP set:vol then get:status round trips (%d failed):\n", commandFailures);
  printStats("ours", statsOf(commandRtt));
  std::printf("  (a command that changes the show takes the render lock: it waits for the frame)\n");

  const e_stats infoS = statsOf(infoRtt);
  const e_stats fileS = statsOf(fileRtt);
  std::printf("GET cmd?req=info, new connection each, %ld-byte reply (%d failed):\n", infoSize, httpFailures);
  printStats("ours", infoS);
  printStats("static file, same size", fileS);
  if (fileS.median > 0 && fileS.p99 > 0)
    std::printf("  ratio ours/static: median %.3f  p99 %.3f\n", infoS.median / fileS.median, infoS.p99 / fileS.p99);
  std::printf("  goal p99 < 5 ms: %s\n", infoS.count > 0 && infoS.p99 < 5.0 ? "met" : "NOT met");
  return 0;
}
