// Message lines of cue scripts on the wire: OSC bundles and UDP datagrams
// caught on a loopback socket, TCP payloads caught by a loopback listener,
// and the bounded send queue.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/script/script_sender.h"
#include "foundation/obj.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"

namespace corvane {
namespace {

using test::EngineSandbox;
using test::HangGuard;

constexpr int kWaitMs = 10000;

// A descriptor bound to 127.0.0.1 on a port the system picks.
class LoopbackSocket {
 public:
  // A small receive buffer (inherited by accepted connections) makes a
  // peer that does not read hold up its sender soon.
  explicit LoopbackSocket(int type, int receiveBuffer = 0)
      : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 16) != 0))
      ADD_FAILURE() << "loopback socket";
    port_ = ntohs(sin.sin_port);
  }
  ~LoopbackSocket() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

  bool readable(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
  }
  // One datagram; nothing when none came within the wait.
  std::optional<std::string> datagram(int timeoutMs = kWaitMs) const {
    if (!readable(timeoutMs)) return std::nullopt;
    std::string buf(70000, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  // Accepts one connection and reads it to its end.
  std::optional<std::string> connection(int timeoutMs = kWaitMs) const {
    if (!readable(timeoutMs)) return std::nullopt;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    for (int rounds = 0; rounds < 10000; ++rounds) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) != 1) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(c);
    return out;
  }

 private:
  int fd_;
  int port_ = 0;
};

std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

std::string padded(const std::string& b, std::size_t& at) {
  const std::string text(b.c_str() + at);
  at += (text.size() + 4) & ~std::size_t{3};
  return text;
}

// A bundle of one message, read field by field.
struct OscBundle {
  bool ok = false;
  std::uint64_t timeTag = 0;
  std::string address;
  std::string tags;
  std::vector<std::uint32_t> args;  // raw words
};

OscBundle readBundle(const std::string& b) {
  OscBundle r;
  if (b.size() < 20 || b.compare(0, 8, std::string("#bundle\0", 8)) != 0) return r;
  r.timeTag = (std::uint64_t{be32(b, 8)} << 32) | be32(b, 12);
  const std::size_t size = be32(b, 16);
  if (20 + size != b.size()) return r;
  std::size_t at = 20;
  r.address = padded(b, at);
  r.tags = padded(b, at);
  while (at + 4 <= b.size()) {
    r.args.push_back(be32(b, at));
    at += 4;
  }
  r.ok = at == b.size() && r.args.size() + 1 == r.tags.size();
  return r;
}

std::uint32_t floatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class ScriptSend : public ::testing::Test {
 protected:
  EngineSandbox box;
  Engine engine{"engine", box.work, box.documents};
  Obj owner{nullptr, "comp1"};
  HangGuard guard{"script send"};
};

TEST_F(ScriptSend, OscLines) {
  LoopbackSocket udp(SOCK_DGRAM);
  owner.values()["_sl_var"] = "desk=" + udp.target() + "\naddr=/from/var\n";
  struct Case {
    const char* name;
    std::string line;
    std::string address;
    std::string tags;
    std::vector<std::uint32_t> args;
  };
  const std::string t = udp.target();
  const Case cases[] = {
      {"one int", "OSC>" + t + ",/cue/go,i:5", "/cue/go", ",i", {5}},
      {"float then int", "OSC>" + t + ",/cue/go,f:0.5,i:2", "/cue/go", ",fi", {floatBits(0.5f), 2}},
      {"unknown type left out", "OSC>" + t + ",/cue/go,s:abc", "/cue/go", ",", {}},
      {"blanks trimmed, negative", "OSC>" + t + ",/x, i : -7 ", "/x", ",i", {0xFFFFFFF9u}},
      {"three arguments all sent", "OSC>" + t + ",/x,i:1,i:2,f:3", "/x", ",iif", {1, 2, floatBits(3.0f)}},
      {"variable target and address", "OSC>$desk,$addr,i:1", "/from/var", ",i", {1}},
      {"no address", "OSC>" + t, "", ",", {}},
      {"quoted comma in address", "OSC>" + t + ",\"/a,b\",i:1", "/a,b", ",i", {1}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(engine.processScriptLine(&owner, c.line)) << c.name;
    const auto got = udp.datagram();
    ASSERT_TRUE(got) << c.name;
    const OscBundle b = readBundle(*got);
    ASSERT_TRUE(b.ok) << c.name;
    EXPECT_NE(b.timeTag, 0u) << c.name;
    EXPECT_EQ(b.address, c.address) << c.name;
    EXPECT_EQ(b.tags, c.tags) << c.name;
    EXPECT_EQ(b.args, c.args) << c.name;
  }
}

TEST_F(ScriptSend, OscLinesThatSendNothing) {
  LoopbackSocket udp(SOCK_DGRAM);
  const std::string port = std::to_string(udp.port());
  // Far more arguments than a datagram holds: refused and logged, no crash.
  std::string huge = "OSC>" + udp.target() + ",/x";
  for (int i = 0; i < 20000; ++i) huge += ",i:1";
  EXPECT_TRUE(engine.processScriptLine(&owner, huge));
  EXPECT_TRUE(box.logged("OSC message too large"));
  EXPECT_TRUE(engine.processScriptLine(&owner, "OSC>localhost:" + port + ",/name"));
  EXPECT_TRUE(engine.processScriptLine(&owner, "OSC>0.0.0.0:" + port + ",/any"));
  EXPECT_TRUE(engine.processScriptLine(&owner, "OSC>$nothing:" + port + ",/unset"));
  // A line that does send comes through alone.
  EXPECT_TRUE(engine.processScriptLine(&owner, "OSC>" + udp.target() + ",/last"));
  const auto got = udp.datagram();
  ASSERT_TRUE(got);
  EXPECT_EQ(readBundle(*got).address, "/last");
  EXPECT_FALSE(udp.readable(0));
}

TEST_F(ScriptSend, UdpPayloadBytes) {
  LoopbackSocket udp(SOCK_DGRAM);
  owner.values()["_sl_var"] = "cmd=GO\\r\\n\n";
  struct Case {
    const char* name;
    std::string payload;
    std::string bytes;
  };
  const Case cases[] = {
      {"hex byte", "\\x01", std::string("\x01", 1)},
      {"escapes", "GO\\r\\n", "GO\r\n"},
      {"commas stay", "a,b,c", "a,b,c"},
      {"from a variable", "$cmd", "GO\r\n"},
      {"backslash a", "x\\ay", std::string("x\0y", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(engine.processScriptLine(&owner, "UDP>" + udp.target() + "," + c.payload));
    const auto got = udp.datagram();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.bytes) << c.name;
  }
}

TEST_F(ScriptSend, TcpPayloadBytes) {
  LoopbackSocket tcp(SOCK_STREAM);
  EXPECT_TRUE(engine.processScriptLine(&owner, "TCP>" + tcp.target() + ",GO\\r\\n"));
  EXPECT_EQ(tcp.connection(), std::string("GO\x0D\x0A"));

  // An empty payload makes no connection; the next line's is the only one.
  EXPECT_TRUE(engine.processScriptLine(&owner, "TCP>" + tcp.target() + ","));
  EXPECT_TRUE(engine.processScriptLine(&owner, "TCP>" + tcp.target() + ",\\x0"));
  EXPECT_TRUE(engine.processScriptLine(&owner, "TCP>" + tcp.target() + ",a,b\\x41"));
  EXPECT_EQ(tcp.connection(), std::string("a,bA"));
  EXPECT_FALSE(tcp.readable(0));
}

TEST_F(ScriptSend, TcpPeerThatGoesAway) {
  // Refused connection: nothing happens.
  LoopbackSocket gone(SOCK_STREAM);
  const int port = gone.port();
  gone.close();
  EXPECT_FALSE(script::ScriptSender::sendStream("127.0.0.1", port, "x", 2000));

  // A peer that reads a little of a large payload and closes (a reset):
  // the send fails instead of ending the process.
  LoopbackSocket tcp(SOCK_STREAM, 4096);
  std::thread peer([&tcp] {
    if (!tcp.readable(kWaitMs)) return;
    const int c = ::accept4(tcp.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    pollfd p{c, POLLIN, 0};
    char some[16];
    if (::poll(&p, 1, kWaitMs) == 1) (void)!::recv(c, some, sizeof some, 0);
    ::close(c);
  });
  EXPECT_FALSE(script::ScriptSender::sendStream("127.0.0.1", tcp.port(), std::string(8 << 20, 'x'), 2000));
  peer.join();

  // Still sending afterwards.
  LoopbackSocket again(SOCK_STREAM);
  EXPECT_TRUE(engine.processScriptLine(&owner, "TCP>" + again.target() + ",alive"));
  EXPECT_EQ(again.connection(), std::string("alive"));
}

TEST_F(ScriptSend, FullQueueRefusesJobs) {
  // One worker, one waiting job. The worker is held by a payload that a
  // listener never reads; closing the listener resets it and frees it.
  LoopbackSocket stuck(SOCK_STREAM, 4096);
  script::ScriptSender sender(1, 1);
  ASSERT_TRUE(sender.running());
  script::e_script_job big;
  big.kind = script::e_script_job::Kind::kStream;
  big.host = "127.0.0.1";
  big.port = stuck.port();
  script::e_script_job small = big;
  small.bytes = "x";
  big.bytes.assign(8 << 20, 'x');
  ASSERT_TRUE(sender.queue(std::move(big)));
  bool refused = false;
  for (int i = 0; i < 3 && !refused; ++i) refused = !sender.queue(small);
  EXPECT_TRUE(refused);
  stuck.close();
}

}  // namespace
}  // namespace corvane
