// A route or pre-handler that throws: before it replied the client gets
// 500, after it replied the reply stands; the failure is logged with the
// request's method and path (escaped) and the server goes on serving.
// Real server on 127.0.0.1, curl as the client.
// ctest-labels: threads
#include "network/http/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hang_guard.h"
#include "support/log_lines.h"
#include "support/net_tool.h"
#include "support/scratch_dir.h"

namespace {

using corvane::eth::http::Conn;
using corvane::eth::http::Server;
using corvane::test::kCurl;
using corvane::test::runTool;

TEST(HttpHandlerFailure, ThrowBeforeReplyIs500)
{
    corvane::test::LogLines log;
    corvane::test::ScratchDir root("http-throw");
    Server server(nullptr, "http-server");
    server.set("cor-server", root.path(), [](Conn& c) {
        if (c.path() == "channel")
            throw std::runtime_error("pre-handler");
        return false;
    }, 4);
    server.on("GET", "throw", [](Conn&) -> bool { throw std::runtime_error("boom\nforged line"); });
    server.on("POST", "throw", [](Conn&) -> bool { throw std::logic_error("post"); });
    server.on("GET", "throw-int", [](Conn&) -> bool { throw 7; });
    server.on("GET", "late", [](Conn& c) -> bool {
        c.reply(200, "partial", "text/plain");
        throw std::runtime_error("after the reply");
    });
    server.onPrefix("GET", "net/", [](Conn&) -> bool { throw std::runtime_error("prefix"); });
    server.on("GET", "ok", [](Conn& c) { return c.reply(200, "fine", "text/plain"); });
    const int port = corvane::test::freePort();
    ASSERT_TRUE(server.start("127.0.0.1", port));

    struct Case {
        const char* name;
        std::vector<std::string> args; // the path last
        std::string reply;             // "<status> <body>"
        std::string logged;
    } cases[] = {
        {"route", {"/throw"}, "500 ", "[ERROR] Handler threw (GET throw): boom\\x0Aforged line"},
        {"POST route", {"--data-binary", "{}", "/throw"}, "500 ", "[ERROR] Handler threw (POST throw): post"},
        {"not a std::exception", {"/throw-int"}, "500 ",
         "[ERROR] Handler threw (GET throw-int): an exception of unknown type"},
        {"after the reply", {"/late"}, "200 partial", "[ERROR] Handler threw (GET late): after the reply"},
        {"prefix route", {"/net/x"}, "500 ", "[ERROR] Handler threw (GET net/x): prefix"},
        {"pre-handler", {"/channel"}, "500 ", "[ERROR] Handler threw (GET channel): pre-handler"},
        {"the workers still serve", {"/ok"}, "200 fine", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kCurl, "-s", "--max-time", "10", "-w", " %{http_code}"};
        argv.insert(argv.end(), c.args.begin(), c.args.end() - 1);
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + c.args.back());
        const std::string out = runTool(argv).out;
        const size_t space = out.rfind(' ');
        ASSERT_NE(space, std::string::npos) << c.name;
        EXPECT_EQ(out.substr(space + 1) + " " + out.substr(0, space), c.reply) << c.name;
        // A handler that replied first may still be on its way to the log.
        if (!c.logged.empty()) {
            EXPECT_TRUE(corvane::test::waitUntil([&] { return log.has("class corvane::eth::http::Server " + c.logged); }))
                << c.name;
        }
    }
    server.stop();
}

} // namespace
