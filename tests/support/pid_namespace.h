#pragma once

// Runs a whole test program in a PID namespace of its own
// (unshare --pid --fork --mount-proc), so that the processes it looks for by
// name and signals are only the ones it started: the players and services
// of other test runs on the same machine stay out of its sight, and every
// process it leaves behind ends with it. As root a plain PID namespace;
// otherwise one inside a user namespace where the machine allows that.
// Where neither can be had (no unshare, namespaces refused) the program runs
// as it is and says so on stderr.
//
// Every end-to-end test program ("e2e" label) must use it; the test build
// refuses one that does not.
//
// Put the macro once in the test file, outside any function:
//
//   CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane::test {

// Re-executes this program inside a new PID namespace and does not return
// when that works; true at once when it already is the first process of one
// (started so by a launcher); false when it runs on outside one.
bool enterOwnPidNamespace();
// Whether this process is the first process of a PID namespace.
bool inOwnPidNamespace();

}  // namespace corvane::test

#define CORVANE_TEST_IN_OWN_PID_NAMESPACE() \
  static const bool corvane_test_pid_namespace_entered = ::corvane::test::enterOwnPidNamespace()
