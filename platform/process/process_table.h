#pragma once

// The processes of the system, read from /proc.
//
// Processes are compared by executable name: the basename of /proc/<pid>/exe
// or of argv[0] from /proc/<pid>/cmdline (the link cannot be read for other
// users' processes, and a program started through a symbolic link is known
// by the link's name in argv[0]). /proc/<pid>/comm is never used: it is cut
// at 15 bytes. Names compare without case and with a trailing ".exe" dropped on both
// sides, so "CORVANE2.EXE" finds a running "corvane2".

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvane::platform::process {

struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';     // the state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...)
  std::string exeName;  // basename of /proc/<pid>/exe, empty when unreadable
  std::string argv0;    // basename of argv[0], empty when there is none
};

// Every process the kernel lists, in /proc order. Processes that end while
// the list is read are left out.
std::vector<ProcessEntry> listProcesses();

// The form names are compared in: basename (after the last '/' or '\'),
// lower case, ".exe" dropped.
std::string normalizeExeName(std::string_view name);

// True when a live process other than this one runs under that executable
// name. Zombies (ended, not yet reaped) and dead entries do not count.
bool otherProcessRuns(std::string_view exeName);
// The first such process, when there is one.
bool findOtherProcess(std::string_view exeName, ProcessEntry* found);
// otherProcessRuns for several names in one walk of /proc, in their order.
std::vector<bool> otherProcessesRun(const std::vector<std::string>& exeNames);

// The live processes other than this one that this user may end and that
// run that program: the basename of /proc/<pid>/exe matches (argv[0] does
// not count: any process can set it) and the real user id in
// /proc/<pid>/status is ours. In /proc order.
std::vector<ProcessEntry> ownProcesses(std::string_view exeName);

// Sends SIGTERM to a process ownProcesses found, through a pidfd taken
// before the name is checked once more, so a pid that was reused in the
// meantime is not hit. False (errno in error) when the process is gone,
// runs another program now or cannot be signalled.
bool terminateProcess(const ProcessEntry& process, int* error = nullptr);

}  // namespace corvane::platform::process
