// A stand-in for the player in the service's tests: a real program (the
// tests copy it as "corvane2", the name the service looks for) that notes
// every start in "fake_player.log" of its current folder,
//
//   start <pid> <arguments...>
//
// and ends on SIGTERM with "term <pid>", as the player ends on a close,
// unless "fake_player.mode" there holds "ignore-term". It ends by itself
// after two minutes at most, so none is ever left behind.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void note(const std::string& line)
{
    const int fd = ::open("fake_player.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    // One write: lines of players that run at once do not mix.
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

bool ignoresTerm()
{
    char buf[64] = {};
    const int fd = ::open("fake_player.mode", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 && std::strstr(buf, "ignore-term") != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    std::string line = "start " + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];

    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (ignoresTerm())
        ::signal(SIGTERM, SIG_IGN);
    else
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
    note(line);

    timespec limit{120, 0};
    if (sigtimedwait(&term, nullptr, &limit) == SIGTERM) {
        note("term " + std::to_string(::getpid()));
        return 0;
    }
    return 1;
}
