#pragma once

// Starting child processes: posix_spawn with an argv vector (never a shell
// line), descriptors above 2 closed in the child, signal dispositions and
// mask reset to the defaults (the parent ignores SIGPIPE; children must not
// inherit that).

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::platform::process {

struct SpawnOptions {
  // Working folder of the child; empty keeps ours.
  std::filesystem::path workDir;
  // Nobody waits for a detached child: it is reaped in the background when
  // it ends, so it never lingers as a zombie.
  bool detached = false;
  // Start the child in a session of its own (it then outlives a terminal
  // hang-up or Ctrl+C aimed at our process group).
  bool newSession = false;
  // The child reads its standard input from /dev/null (a tool that asks a
  // question then gets end of file instead of waiting for ever).
  bool stdinNull = false;
};

struct SpawnResult {
  pid_t pid = -1;  // -1 when nothing was started
  int error = 0;   // errno of the failure, 0 on success
  bool ok() const { return pid > 0; }
};

// argv[0] is the program to run and must be an absolute or relative path
// (no PATH search). The environment is ours.
SpawnResult spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct ExitStatus {
  bool exited = false;    // ended normally; code holds its exit code
  int code = -1;
  bool signaled = false;  // ended by a signal; signal holds its number
  int signal = 0;
};

// Waits for a child that was not detached. False (errno in error) when pid
// is not a child of ours that can be waited for.
bool waitExit(pid_t pid, ExitStatus& status, int* error = nullptr);

// Non-blocking: true and the status when the child has ended (and is now
// reaped); false while it runs or when it cannot be waited for.
bool pollExit(pid_t pid, ExitStatus& status);

// Ends a child of ours that was not detached (SIGKILL) and reaps it.
// False when pid is not such a child.
bool killChild(pid_t pid, ExitStatus& status);

}  // namespace corvane::platform::process
