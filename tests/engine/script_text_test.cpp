// Cue script lines read without the network: payload escapes, targets and
// the broadcast rule, trailing numbers, line kinds, command routing, and
// which message lines make a send job at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/script/payload_escapes.h"
#include "engine/script/script_line.h"
#include "engine/script/script_target.h"
#include "foundation/obj.h"

namespace corvane {
namespace {

using namespace corvane::script;

// The rows fix how unescapePayload turns script text into bytes. A letter outside the named
// escapes maps to its offset from 'a', so "\\a" gives 0 and "\\c" gives 2, while "\\A" (65 - 97 =
// -32) wraps to the byte 0xE0. A hex escape with only one digit left ("AB\\x0"), or a trailing
// lone backslash, adds nothing.
TEST(ScriptText, PayloadEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain", "GO", "GO"},
      {"cr lf", "GO\\r\\n", std::string("GO\x0D\x0A")},
      {"quote backslash", "\\\"\\\\", "\"\\"},
      {"b and t", "\\b\\t", "\x08\x09"},
      {"hex byte", "\\x01", std::string("\x01", 1)},
      {"hex upper and lower", "\\xFf\\x7e", "\xFF\x7E"},
      {"hex with non-digits", "\\xZ1", std::string("\x01", 1)},
      {"short hex ends payload", "AB\\x0", "AB"},
      {"hex at very end", "AB\\x", "AB"},
      {"other letter a", "\\a", std::string("\0", 1)},
      {"other letter c", "\\c", std::string("\x02", 1)},
      {"below a wraps", "\\A", std::string("\xE0", 1)},
      {"trailing backslash", "GO\\", "GO"},
      {"comma kept", "a,b", "a,b"},
      {"empty", "", ""},
  };
  // The case name goes with each failure, so a broken row is named in the output.
  for (const Case& c : cases) EXPECT_EQ(unescapePayload(c.text), c.bytes) << c.name;
}

// parseTarget splits at the colon and reads the port as leading digits after blanks: "h: 42x"
// gives 42, "h:abc" gives 0, and overflow clamps to 2147483647 instead of wrapping.
TEST(ScriptText, TargetsAndAddresses) {
  struct Case {
    const char* name;
    std::string text;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"host and port", "10.0.0.7:8000", "10.0.0.7", 8000},
      {"no port", "10.0.0.7", "10.0.0.7", 0},
      {"empty", "", "", 0},
      {"port text", "h:abc", "h", 0},
      {"port with blanks", "h: 42x", "h", 42},
      {"huge port clamps", "h:99999999999999999999", "h", 2147483647},
  };
  for (const Case& c : cases) {
    const e_target t = parseTarget(c.text);
    EXPECT_EQ(t.host, c.host) << c.name;
    EXPECT_EQ(t.port, c.port) << c.name;
  }
  // Only 1 to 65535 pass, so both the 0 that parseTarget returns for a missing port and its
  // clamped maximum are refused here.
  EXPECT_TRUE(isValidPort(1));
  EXPECT_TRUE(isValidPort(65535));
  EXPECT_FALSE(isValidPort(0));
  EXPECT_FALSE(isValidPort(65536));
  EXPECT_FALSE(isValidPort(-1));

  struct Addr {
    const char* host;
    std::optional<std::uint32_t> address;
    bool broadcast;
  };
  const Addr addrs[] = {
      {"192.168.1.255", 0xC0A801FFu, true},
      {"255.255.255.255", 0xFFFFFFFFu, true},
      {"10.0.0.7", 0x0A000007u, false},
      {"127.0.0.1", 0x7F000001u, false},
      {"10.255.0.1", 0x0AFF0001u, false},
      {"0.0.0.0", std::nullopt, false},
      {"localhost", std::nullopt, false},
      {"10.0.7", std::nullopt, false},
      {" 10.0.0.7", std::nullopt, false},
      {"$desk", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Addr& a : addrs) {
    EXPECT_EQ(parseDottedIPv4(a.host), a.address) << a.host;
    if (a.address) {
      EXPECT_EQ(isBroadcastAddress(*a.address), a.broadcast) << a.host;
    }
  }
}

TEST(ScriptText, TrailingNumbers) {
  struct Case {
    const char* text;
    std::string name;
    int number;
  };
  // number -1 means there is no trailing number, either because there are no trailing digits or
  // because they exceed int. The name then stays whole, as with comp2147483648, one above INT_MAX.
  // -2 marks all-digit text and 0 marks empty text, while leading zeros are dropped, so comp007
  // gives comp and 7.
  const Case cases[] = {
      {"", "", 0},
      {"comp", "comp", -1},
      {"comp2x", "comp2x", -1},
      {"123", "123", -2},
      {"comp2", "comp", 2},
      {"comp007", "comp", 7},
      {"cue12", "cue", 12},
      {"comp2147483647", "comp", 2147483647},
      {"comp2147483648", "comp2147483648", -1},
      {"comp99999999999999999999999", "comp99999999999999999999999", -1},
  };
  for (const Case& c : cases) {
    const Engine::e_trailing_number r = Engine::splitTrailingNumber(c.text);
    EXPECT_EQ(r.name, c.name) << c.text;
    EXPECT_EQ(r.number, c.number) << c.text;
  }
}

TEST(ScriptText, LineKindsAndRoutes) {
  struct Case {
    const char* line;
    LineKind kind;
    std::string composition;
    std::string command;
  };
  // Only the upper-case prefixes OSC>, TCP>, UDP> and MSG> make message lines. A composition is
  // split off only when the part before the first dot is "comp" plus an int-sized number, so
  // track2, compx and an overlong number leave the whole line as the owner's command.
  const Case cases[] = {
      {"OSC>1.2.3.4:1,/a", LineKind::kOsc, "", ""},
      {"TCP>h:1,x", LineKind::kTcp, "", ""},
      {"UDP>h:1,x", LineKind::kUdp, "", ""},
      {"MSG>hello", LineKind::kMessage, "", ""},
      {"osc>1.2.3.4:1,/a", LineKind::kCommand, "", "osc>1.2.3.4:1,/a"},
      {"OSC", LineKind::kCommand, "", "OSC"},
      {"play", LineKind::kCommand, "", "play"},
      {"comp2.play", LineKind::kCommand, "comp2", "play"},
      {"comp2.set-time=12.5", LineKind::kCommand, "comp2", "set-time=12.5"},
      {"comp2", LineKind::kCommand, "comp2", ""},
      {"comp2.", LineKind::kCommand, "comp2", ""},
      {"comp9.play", LineKind::kCommand, "comp9", "play"},
      {"compx.play", LineKind::kCommand, "", "compx.play"},
      {"track2.play", LineKind::kCommand, "", "track2.play"},
      {"comp99999999999999.play", LineKind::kCommand, "", "comp99999999999999.play"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineKind(c.line), c.kind) << c.line;
    // Message lines are not routed. They are turned into send jobs by prepareJob in the next test.
    if (c.kind != LineKind::kCommand) continue;
    const e_route r = routeCommand(c.line);
    EXPECT_EQ(r.composition, c.composition) << c.line;
    EXPECT_EQ(r.command, c.command) << c.line;
  }
}

TEST(ScriptText, WhichMessageLinesSend) {
  Obj owner(nullptr, "comp1");
  // Each line of _sl_var is a name=value that $name expands from. "spaced" keeps its leading
  // blank, so its target fails dotted parsing.
  owner.values()["_sl_var"] = "desk=10.0.0.7:8000\nspaced= 10.0.0.7:8000\ngo=GO\\r\\n\nempty=\n";
  struct Case {
    const char* name;
    std::string line;
    bool job;
  };
  const Case cases[] = {
      {"osc dotted", "OSC>127.0.0.1:9000,/cue/go,i:5", true},
      {"osc variable target", "OSC>$desk,/cue/go", true},
      {"osc blank keeps blank", "OSC>$spaced,/cue/go", false},
      {"osc variable with port", "OSC>$desk:8000,/cue/go", false},
      {"osc host name", "OSC>localhost:9000,/cue/go", false},
      {"osc any address", "OSC>0.0.0.0:9000,/cue/go", false},
      {"osc no port", "OSC>127.0.0.1,/cue/go", false},
      {"osc port too big", "OSC>127.0.0.1:70000,/cue/go", false},
      {"osc no address", "OSC>127.0.0.1:9000", true},
      {"udp dotted", "UDP>127.0.0.1:9000,\\x01", true},
      {"udp host name", "UDP>localhost:9000,x", false},
      {"udp empty payload", "UDP>127.0.0.1:9000,", false},
      {"udp payload from variable", "UDP>127.0.0.1:9000,$go", true},
      {"udp variable empty", "UDP>127.0.0.1:9000,$empty", false},
      {"udp short hex only", "UDP>127.0.0.1:9000,\\x0", false},
      {"tcp host name", "TCP>localhost:9000,x", true},
      {"tcp empty payload", "TCP>127.0.0.1:9000,", false},
      {"tcp no comma", "TCP>127.0.0.1:9000", false},
      {"tcp no port", "TCP>127.0.0.1,x", false},
      {"tcp no host", "TCP>:9000,x", false},
  };
  for (const Case& c : cases) {
    const auto job = prepareJob(&owner, lineKind(c.line), c.line);
    EXPECT_EQ(job.has_value(), c.job) << c.name;
  }

  const auto desk = prepareJob(&owner, LineKind::kOsc, "OSC>$desk,/cue/go");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->address, 0x0A000007u);
  EXPECT_EQ(desk->port, 8000);
  EXPECT_FALSE(desk->broadcast);

  const auto bcast = prepareJob(&owner, LineKind::kOsc, "OSC>192.168.1.255:9000,/cue/go,i:5");
  ASSERT_TRUE(bcast);
  EXPECT_TRUE(bcast->broadcast);

  // A TCP line becomes a stream job whose bytes are the variable after expansion and unescaping:
  // GO\\r\\n becomes "GO\r\n".
  const auto go = prepareJob(&owner, LineKind::kTcp, "TCP>127.0.0.1:9000,$go");
  ASSERT_TRUE(go);
  EXPECT_EQ(go->kind, e_script_job::Kind::kStream);
  EXPECT_EQ(go->bytes, std::string("GO\r\n"));

  // Without an owner nothing is expanded.
  EXPECT_FALSE(prepareJob(nullptr, LineKind::kOsc, "OSC>$desk,/cue/go"));
}

}  // namespace
}  // namespace corvane
