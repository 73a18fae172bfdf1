// The three status reports of a composition: the status JSON (the Engine's
// status and every info push), the OSC status bundle that the broadcaster
// sends to the "osc-send" addresses, and the one-line status text.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/eth/socket.h"
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/timeline.h"

namespace corvane::project {

namespace {

// The play state as it goes out: 1 playing, 2 paused, 0 for anything else.
std::int32_t reportedState(std::int32_t state) {
  return state == Composition::kPlaying ? 1 : state == Composition::kPaused ? 2 : 0;
}

// Returns null when there is no engine or it has no config, so callers fall back to an empty OSC
// prefix and no status targets.
const config::Comm* commOf(const Engine* engine) {
  const Config* config = engine != nullptr ? getConfig(engine) : nullptr;
  return config != nullptr ? config->getComm() : nullptr;
}

}  // namespace

// Truncates toward zero at 60 frames per second: 1.51 s gives trunc(90.6) = 90, and -0.01 s gives
// 0.
std::int32_t Composition::frameOf(double seconds) {
  const double f = std::trunc(seconds * 60.0);
  // Checked before any cast, because converting NaN to an integer is undefined; an infinite time
  // saturates in the next two checks.
  if (std::isnan(f)) return 0;
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// ---------------------------------------------------------------------- JSON

json Composition::getStatus() {
  // The state is read once, so every value other than playing or stopped reads "pause".
  const std::int32_t s = state.load();
  json status;
  status["_uid"] = uid();
  status["time"] = time.load();
  status["status"] = s == kPlaying ? "play" : s == kStopped ? "stop" : "pause";
  // These defaults are written before getStatusExtra, so a kind's step can replace them.
  status["lb-text"] = "";
  status["rb-text"] = "";
  status["cues"] = nullptr;
  getStatusExtra(status);
  return status;
}

// ---------------------------------------------------------------------- line

std::string Composition::getStatusLine() {
  double t = time.load();
  std::int32_t frame = 0;
  std::int64_t cue = 0;
  double duration = 0.0;
  // A timeline reports its clock. A cue list reports the playing item's play time, its 1-based
  // position and its duration; with no playing item it reports the clock with cue 0. Any other
  // kind reports frame 0.
  if (isType<Timeline>()) {
    frame = frameOf(t);
    cue = static_cast<const Timeline*>(this)->getCurrentCueIndex();
  } else if (isType<CueList>()) {
    if (const Obj* item = getCurrentMedia()) {
      t = CueList::playTimeOf(*item);
      cue = indexOfMedia(item) + 1;
      duration = nkx::jpath::getFloat(item->values(), "duration", 0.0f);
    }
    frame = frameOf(t);
  }
  // A playing timeline at 2.5 s on cue 3 gives "1,2.5000,150,3,0".
  return fmt::format("{},{:.4f},{},{},{}", reportedState(state.load()), t, frame, cue, duration);
}

// ---------------------------------------------------------------- OSC bundle

void Composition::setStatusValues() {}

Composition::e_osc_status Composition::oscStatus() const {
  // Reads what the last setStatusValues left; the base step changes nothing, so the fields keep
  // whatever was stored last (zero at first).
  return {statusFrame.load(), statusTime.load(), statusDuration.load(), reportedState(state.load())};
}

std::string Composition::oscAddressBase() const {
  std::string prefix;
  // With no engine or comm config the prefix is empty, so a composition named A gets "/A/".
  if (const config::Comm* comm = commOf(findEngine())) prefix = comm->getString("osc-prefix", "");
  return prefix + "/" + name_ + "/";
}

std::size_t Composition::writeStatusBundle(std::uint8_t* buffer, std::size_t capacity,
                                           const std::string& base, const e_osc_status& values) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  OSCPP::Client::Packet packet(buffer, capacity);
  // The bundle's time tag is the steady clock's microsecond count, not wall time.
  packet.openBundle(static_cast<std::uint64_t>(micros.count()));
  // Five single-argument messages; "cueindex" is written as 0 here.
  packet.openMessage(base + "cueindex", 1).int32(0).closeMessage();
  packet.openMessage(base + "cueframe", 1).int32(values.frame).closeMessage();
  packet.openMessage(base + "cuetime", 1).float32(static_cast<float>(values.time)).closeMessage();
  packet.openMessage(base + "cueduration", 1)
      .float32(static_cast<float>(values.duration))
      .closeMessage();
  packet.openMessage(base + "status", 1).int32(values.state).closeMessage();
  packet.closeBundle();
  return packet.size();
}

std::size_t Composition::buildStatusBundle() {
  // Runs first so that oscStatus below reads this step's values.
  setStatusValues();
  try {
    const std::size_t size =
        writeStatusBundle(oscBuffer.data(), oscBuffer.size(), oscAddressBase(), oscStatus());
    // Cleared on success, so a later overflow is reported again.
    statusOverflowLogged_ = false;
    return size;
  } catch (const OSCPP::Error& e) {
    // A very long prefix or name: this composition sends nothing, once told.
    if (!statusOverflowLogged_.exchange(true))
      error("The status bundle does not fit into {} bytes; it is not sent ({})", oscBuffer.size(),
            e.what());
    return 0;
  }
}

bool Composition::isBroadcastAddress(std::uint32_t hostOrderAddress) {
  return (hostOrderAddress & 0xFFu) == 0xFFu;
}

Composition::e_status_target Composition::parseStatusTarget(const std::string& line) {
  std::vector<std::string> parts;
  nkx::str::split(line, parts, ':');
  e_status_target target;
  const std::string host = parts.empty() ? std::string() : parts[0];
  if (parts.size() >= 2)
    target.port = static_cast<std::uint16_t>(std::atoi(parts[1].c_str()) & 0xFFFF);
  in_addr address{};
  // A dotted address only: a host name is not resolved.
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) target.address = ntohl(address.s_addr);
  target.broadcast = isBroadcastAddress(target.address);
  return target;
}

std::vector<Composition::e_status_target> Composition::getStatusTargets() const {
  std::vector<e_status_target> out;
  const config::Comm* comm = commOf(findEngine());
  if (comm == nullptr) return out;
  const std::string text = comm->getString("osc-send", "");
  std::size_t begin = 0;
  // Splits on newlines and skips empty lines; after a trailing newline, begin passes the end and
  // the loop stops. Variables are expanded before each line is parsed.
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    if (!line.empty()) out.push_back(parseStatusTarget(expandVar(line, true)));
    begin = end + 1;
  }
  return out;
}

void Composition::sendStatusBundle(const void* data, std::size_t size,
                                   const std::vector<e_status_target>& targets) {
  // No socket is opened when the build failed (size 0) or there are no targets.
  if (size == 0 || targets.empty()) return;
  eth::Socket socket;
  // If the socket cannot be created, the round sends nothing and reports nothing.
  if (!socket.create(SOCK_DGRAM)) return;
  const int one = 1;
  ::setsockopt(socket.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  for (const e_status_target& t : targets) {
    // Set for each target because one socket serves every address, mixing broadcast and unicast.
    socket.setBroadcast(t.broadcast);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(t.port);
    to.sin_addr.s_addr = htonl(t.address);
    // A failed send is not retried: the next tick sends again.
    socket.sendTo(data, size, to);
  }
  // Each call makes and closes its own socket, so no socket state carries between ticks.
  socket.close();
}

bool Composition::broadcastStatus() {
  // Builds and sends in one call. An overflow (size 0) skips the send but still answers true.
  const std::size_t size = buildStatusBundle();
  if (size == 0) return true;
  sendStatusBundle(oscBuffer.data(), size, getStatusTargets());
  return true;
}

}  // namespace corvane::project
