/*
 * Builds the service's object tree and its helper threads: the constructor loads the
 * configuration, start adds "comm" and the network side, and shutdown plus the destructor take
 * them down in reverse. The single Service is a function-local static, so the corvane_* functions
 * reach it on first use.
 */
#include "service/service.h"

#include "foundation/config.h"
#include "foundation/config/startup.h"
#include "foundation/group.h"
#include "network/comm/client_info_handler_list.h"
#include "network/http/server.h"
#include "platform/folders/user_dirs.h"

namespace corvane {

Service::Service(std::string name, std::filesystem::path work) : Obj(nullptr, std::move(name)), workPath(std::move(work))
{
    running.exchange(0);
    if (Config* config = addChild<Config>("config"))
        config->load(workPath);
}

Service::~Service()
{
    shutdown();
    // The workers reach the status list and this object: they end first.
    if (auto* server = findByPath<eth::http::Server>("comm.http-server"))
        server->stop();
    infoClients_.reset();
    // Popping from the back removes children newest first, so "comm" goes before "config".
    while (!children_.empty())
        children_.pop_back();
}

bool Service::start()
{
    addChild<Group>("comm");
    start_comm();
    autostart_ = std::thread([this] { runAutostart(); });
    // The flag goes to 1 only after the automatic start thread exists; the result of start_comm is
    // not looked at.
    running.exchange(1);
    return true;
}

namespace {

bool showModeOf(const Config* config)
{
    const config::Startup* startup = config != nullptr ? config->getStartup() : nullptr;
    return startup != nullptr && startup->getBool("show-mode", false);
}

} // namespace

void Service::runAutostart()
{
    control.autostart(showModeOf(getConfig(this)));
}

void Service::shutdown()
{
    // The automatic start does not wait for anything: it finishes first.
    if (autostart_.joinable())
        autostart_.join();
    control.shutdown();
    // Joined after control.shutdown, which cuts a running restart's wait short, so this join does
    // not sit out the remaining checks.
    if (trayRestart_.joinable())
        trayRestart_.join();
}

bool Service::restartInBackground()
{
    if (trayRestartBusy_.exchange(true))
        return error("Restart Corvane> a restart is still running");
    // Assigning to a std::thread that is still joinable would call std::terminate; this one has
    // already finished, since the busy flag was clear.
    if (trayRestart_.joinable())
        trayRestart_.join(); // the last one, already done
    trayRestart_ = std::thread([this] {
        control.restart();
        trayRestartBusy_.store(false);
    });
    return true;
}

std::filesystem::path serviceWorkPath()
{
    const std::filesystem::path documents = platform::folders::userDir(platform::folders::UserDir::Documents);
    return documents.empty() ? std::filesystem::path("Corvane2") : documents / "Corvane2";
}

Service& service()
{
    static Service theService("service", serviceWorkPath());
    return theService;
}

bool corvane_start()
{
    return service().control.start();
}

bool corvane_restart()
{
    return service().control.restart();
}

bool corvane_stop()
{
    return service().control.stop();
}

void corvane_autostart(const Config& config)
{
    service().control.autostart(showModeOf(&config));
}

} // namespace corvane
