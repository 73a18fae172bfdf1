/*
 * TCPServer hands its connections to an AcceptPool. set or setStaged stores the handler and gives
 * the pool a job that calls it for each connection. start adds one listener per call, and stop,
 * also run by the destructor, stops the pool.
 */
#include "network/eth/tcp_server.h"

namespace corvane::eth {

TCPServer::~TCPServer()
{
    stop();
}

bool TCPServer::set(Handler handler, size_t workers, size_t queueLimit)
{
    ScopeLog scope(this, "set({})", workers);
    handler_ = std::move(handler);
    // The job captures this, so it reads handler_ at the time each connection runs.
    pool_.setup([this](e_conn& c) { connectionJob(c); }, workers, queueLimit);
    return true;
}

bool TCPServer::setStaged(e_intake intake, Handler handler, size_t workers, size_t queueLimit)
{
    ScopeLog scope(this, "set({})", workers);
    handler_ = std::move(handler);
    pool_.setupStaged([this](e_conn& c) { connectionJob(c); }, workers, queueLimit, std::move(intake));
    return true;
}

bool TCPServer::start(const std::string& host, int port)
{
    ScopeLog scope(this, "start({},{})", host, port);
    if (!pool_.listen(host, port))
        return error("Cannot listen {}:{}", host, port);
    return true;
}

void TCPServer::stop()
{
    ScopeLog scope(this, "stop()");
    pool_.stop();
}

void TCPServer::connectionJob(e_conn& c)
{
    if (handler_)
        handler_(c);
}

} // namespace corvane::eth
