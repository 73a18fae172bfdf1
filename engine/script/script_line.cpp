/*
 * Reads one cue script line: lineKind sorts it by its four-character prefix, routeCommand picks
 * the composition a command line is meant for, and prepareJob turns an OSC, TCP or UDP line into a
 * finished send job. The job builders expand text through the owner's variables, parse the
 * host:port target and build the bytes on the caller's thread, so the queued job holds only plain
 * values.
 */
#include "engine/script/script_line.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/script/osc_script_message.h"
#include "engine/script/payload_escapes.h"
#include "engine/script/script_target.h"
#include "foundation/nkx/str.h"
#include "foundation/obj.h"

namespace corvane::script {

namespace {

std::string expand(const Obj* owner, const std::string& text) {
  return owner != nullptr ? owner->expandVar(text, true) : text;
}

// OSC and UDP lines both end here. The broadcast flag is settled now, so the worker only copies
// it.
std::optional<e_script_job> datagramTo(const e_target& target, std::string bytes) {
  const auto address = parseDottedIPv4(target.host);
  if (!address || !isValidPort(target.port) || bytes.empty()) return std::nullopt;
  e_script_job job;
  job.kind = e_script_job::Kind::kDatagram;
  job.address = *address;
  job.broadcast = isBroadcastAddress(*address);
  job.port = target.port;
  job.bytes = std::move(bytes);
  return job;
}

std::optional<e_script_job> oscJob(const Obj* owner, const std::string& rest, bool* tooLarge) {
  std::vector<std::string> parts;
  nkx::str::split(rest, parts, ',');
  const e_target target = parseTarget(expand(owner, parts.empty() ? std::string() : parts[0]));
  if (!parseDottedIPv4(target.host) || !isValidPort(target.port)) return std::nullopt;
  const std::string address = parts.size() > 1 ? expand(owner, parts[1]) : std::string();
  std::vector<std::byte> packet;
  if (!writeOscBundle(steadyTimeTag(), address, parseOscArguments(parts, 2), packet)) {
    if (tooLarge != nullptr) *tooLarge = true;
    return std::nullopt;
  }
  return datagramTo(target, std::string(reinterpret_cast<const char*>(packet.data()), packet.size()));
}

// A UDP target must pass the dotted-address check in datagramTo. A TCP host may be any non-empty
// name, which the worker resolves later.
std::optional<e_script_job> rawJob(const Obj* owner, LineKind kind, const std::string& rest) {
  const auto [targetText, payloadText] = nkx::str::splitPair(rest);
  const e_target target = parseTarget(expand(owner, targetText));
  std::string bytes = unescapePayload(expand(owner, payloadText));
  if (bytes.empty() || !isValidPort(target.port)) return std::nullopt;
  if (kind == LineKind::kUdp) return datagramTo(target, std::move(bytes));
  if (target.host.empty()) return std::nullopt;
  e_script_job job;
  job.kind = e_script_job::Kind::kStream;
  job.host = target.host;
  job.port = target.port;
  job.bytes = std::move(bytes);
  return job;
}

}  // namespace

LineKind lineKind(const std::string& line) {
  if (line.size() < 4) return LineKind::kCommand;
  const std::string prefix = line.substr(0, 4);
  if (prefix == "OSC>") return LineKind::kOsc;
  if (prefix == "TCP>") return LineKind::kTcp;
  if (prefix == "UDP>") return LineKind::kUdp;
  if (prefix == "MSG>") return LineKind::kMessage;
  return LineKind::kCommand;
}

e_route routeCommand(const std::string& line) {
  const std::vector<nkx::str::e_segment> parts = nkx::str::splitWithOffsets(line);
  if (!parts.empty()) {
    const Engine::e_trailing_number first = Engine::splitTrailingNumber(parts[0].text);
    // Requiring number >= 0 excludes -1 (no trailing digits, or digits past the int range) and -2
    // (the part is all digits). So comp12 routes, while comp and 12 do not.
    if (first.number >= 0 && first.name == "comp") {
      e_route r;
      r.composition = parts[0].text;
      // The command starts at the second part's offset in the original line, so its text is kept
      // exactly as written.
      if (parts.size() > 1) r.command = line.substr(parts[1].offset);
      return r;
    }
  }
  return e_route{std::string(), line};
}

std::optional<e_script_job> prepareJob(const Obj* owner, LineKind kind, const std::string& line,
                                       bool* tooLarge) {
  const std::string rest = line.size() > 4 ? line.substr(4) : std::string();
  switch (kind) {
    case LineKind::kOsc: return oscJob(owner, rest, tooLarge);
    case LineKind::kTcp:
    case LineKind::kUdp: return rawJob(owner, kind, rest);
    default: return std::nullopt;
  }
}

}  // namespace corvane::script
