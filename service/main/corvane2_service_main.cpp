// Entry point of Corvane2 Service, the tray launcher of the player.
//
// Until the service itself exists this is a placeholder that the player can
// start: one instance, "-w" honoured, a start line in "corvane2-service.log"
// of the work folder, then it waits for SIGTERM or SIGINT and ends with 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "foundation/nkx/win/find_process.h"
#include "platform/folders/user_dirs.h"

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (strcasecmp(argv[i], "-w") == 0) {
            const int ms = std::atoi(argv[++i]);
            if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    if (nkx::win::findProcess(L"corvane2-service.exe")) return 0;

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    const std::filesystem::path work =
        corvane::platform::folders::userDir(corvane::platform::folders::UserDir::Documents) / "Corvane2";
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    {
        std::ofstream log(work / "corvane2-service.log", std::ios::app);
        log << "Corvane2 Service " << CORVANE_VERSION << " started, pid " << ::getpid() << "\n";
    }

    int signo = 0;
    sigwait(&stop, &signo);
    return 0;
}
