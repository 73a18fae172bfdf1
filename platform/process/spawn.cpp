/*
 * Starts children with posix_spawn and collects their exit. spawn builds the file actions and
 * attributes: closed descriptors, an optional /dev/null stdin and folder, default signals, an
 * empty mask and an optional session. It then gives detached children to a process-wide Reaper,
 * whose thread reaps them with WNOHANG every 50 ms and ends when none remain. waitExit, pollExit
 * and killChild call waitpid on other children and decode the raw status.
 */
#include "platform/process/spawn.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace corvane::platform::process {

namespace {

// Any other raw status leaves both flags false and code at -1.
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signaled = true;
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Reaps detached children. One thread polls while there are any and ends
// when the list is empty; the process-wide instance joins it at exit.
// A blocking waitpid per child could not be woken to join it.
class Reaper {
 public:
  // stopping_ is set under the lock, so add() refuses new pids and loop() returns on its next
  // pass. The thread is joined only after unlocking, because loop() needs the mutex to finish.
  ~Reaper() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    std::thread t = std::move(thread_);
    lock.unlock();
    if (t.joinable()) t.join();
  }

  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pids_.push_back(pid);
    if (!running_) {
      // loop() has cleared running_ and returned, but its std::thread must still be joined before
      // the member is replaced: assigning over a joinable thread terminates the program.
      if (thread_.joinable()) thread_.join();  // a previous round that ended
      running_ = true;
      try {
        thread_ = std::thread([this] { loop(); });
      } catch (...) {
        // No thread: the child is reaped by the next add() that gets one.
        running_ = false;
      }
    }
  }

 private:
  void loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        std::erase_if(pids_, [](pid_t pid) {
          int raw = 0;
          pid_t r = ::waitpid(pid, &raw, WNOHANG);
          // A pid leaves the list once it is reaped, or when waitpid reports ECHILD because it is
          // not our child, so it is not polled for ever.
          return r == pid || (r < 0 && errno == ECHILD);
        });
        // running_ is cleared under the same lock that add() takes, so a pid added after this
        // point starts a new thread and is not missed.
        if (pids_.empty() || stopping_) {
          running_ = false;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::mutex mutex_;  // guards pids_, running_, stopping_ and thread_
  std::vector<pid_t> pids_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper instance;
  return instance;
}

// Owners of the posix_spawn attribute records.
struct FileActions {
  posix_spawn_file_actions_t value;
  int init = posix_spawn_file_actions_init(&value);
  ~FileActions() {
    if (init == 0) posix_spawn_file_actions_destroy(&value);
  }
};

struct Attributes {
  posix_spawnattr_t value;
  int init = posix_spawnattr_init(&value);
  ~Attributes() {
    if (init == 0) posix_spawnattr_destroy(&value);
  }
};

}  // namespace

SpawnResult spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }
  FileActions actions;
  Attributes attrs;
  if (actions.init != 0 || attrs.init != 0) {
    result.error = actions.init != 0 ? actions.init : attrs.init;
    return result;
  }
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc == 0 && options.stdinNull) {
    rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0 && !options.workDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions.value, options.workDir.c_str());
  }
  sigset_t defaults;
  sigset_t empty;
  // SIGKILL and SIGSTOP cannot have their dispositions set, so they are taken out of the set.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attrs.value, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attrs.value, &empty);
  if (rc == 0) rc = posix_spawnattr_setflags(&attrs.value, flags);
  if (rc != 0) {
    result.error = rc;
    return result;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, argv[0].c_str(), &actions.value, &attrs.value, args.data(), environ);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.pid = pid;
  if (options.detached) reaper().add(pid);
  return result;
}

bool waitExit(pid_t pid, ExitStatus& status, int* error) {
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  // Any other result, including an error other than EINTR, leaves status untouched.
  if (r != pid) {
    if (error) *error = errno;
    return false;
  }
  status = decode(raw);
  return true;
}

bool pollExit(pid_t pid, ExitStatus& status) {
  int raw = 0;
  pid_t r = ::waitpid(pid, &raw, WNOHANG);
  // Both 0 (the child still runs) and -1 (an error) give false without touching status.
  if (r != pid) return false;
  status = decode(raw);
  return true;
}

bool killChild(pid_t pid, ExitStatus& status) {
  if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  return waitExit(pid, status);
}

}  // namespace corvane::platform::process
