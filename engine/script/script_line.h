#pragma once

// Reading one cue script line: its kind, the target of a command line, and
// the send job of a message line.

#include <optional>
#include <string>

#include "engine/script/script_sender.h"

namespace corvane {
class Obj;
}

namespace corvane::script {

enum class LineKind { kOsc, kTcp, kUdp, kMessage, kCommand };

// By the first four characters, exact case; shorter lines are commands.
LineKind lineKind(const std::string& line);

// A command line split at '.': when its first part is "comp" and a number,
// `composition` holds that part and `command` the line after it (further
// '.' kept); otherwise `composition` is empty and `command` the whole line.
struct e_route {
  std::string composition;
  std::string command;
};
e_route routeCommand(const std::string& line);

// The job of an "OSC>", "TCP>" or "UDP>" line, made on the caller's thread:
// target, address and payload expanded through the owner's variables (none
// without an owner). Nothing when the line cannot send anything: a host that
// is no dotted IPv4 address (OSC, UDP), a port outside 1..65535, an empty
// payload, an OSC message too large for its buffer (`tooLarge` set).
std::optional<e_script_job> prepareJob(const Obj* owner, LineKind kind, const std::string& line,
                                       bool* tooLarge = nullptr);

}  // namespace corvane::script
