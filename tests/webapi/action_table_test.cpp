// The action table that every route dispatches through: a row runs only
// with its required arguments, a name no row holds gets the route's
// unknown reply, a missing argument the route's missing reply with a log
// line; over a real web server on 127.0.0.1 with curl.
// ctest-labels: threads

#include "webapi/action_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "network/http/conn.h"
#include "network/http/server.h"
#include "support/engine_sandbox.h"
#include "support/net_tool.h"
#include "webapi/route_body.h"

namespace corvane {
namespace {

using test::kCurl;
using test::runTool;

// Replies 200 with the req query argument followed by the body's req member, or "" when that is
// missing. Each route sets only one of the two here, so the reply is the dispatched name, e.g.
// "200 plain".
bool echoName(const webapi::e_call& call)
{
    return call.conn.reply(200, call.conn.args().get("req") + nkx::jpath::memberString(call.body, "req", ""),
                           "text/plain");
}

// Each row gives a name, a handler and the arguments that must be present. The cases below expect
// an unknown name here to answer 400 with body null, and a missing argument 400 with an empty
// body.
const webapi::ActionTable kGetTable{
    "GET table",
    {
        {"plain", echoName},
        {"needs-path", echoName, {"path"}},
        {"needs-two", echoName, {"a", "b"}},
    },
    {400, true},
};

// A required name with a dot, such as values.show, names a nested body member. The cases expect an
// unknown name here to answer 501 and a missing member 404, both with an empty body.
const webapi::ActionTable kPostTable{
    "POST table",
    {
        {"media.add", echoName, {"dest-uid", "values.show"}},
        {"media.play", echoName},
    },
    {501},
    {404},
};

struct TableServer {
    // Members are built in order box, e, server, so the sandbox's folders exist before e takes
    // them. The destructor stops the server before e is destroyed.
    TableServer() : e("engine", box.work, box.documents)
    {
        server.set("cor-server", box.root / "html", {}, 4);
        server.on("GET", "table", [this](eth::http::Conn& c) {
            return kGetTable.dispatch({e, c}, c.args().get("req"));
        });
        server.on("POST", "table", [this](eth::http::Conn& c) {
            json body;
            // A body that does not parse ends the route without dispatching; the "body not JSON"
            // case expects 400 from this path.
            if (!webapi::parseBody(c, body))
                return true;
            return kPostTable.dispatch({e, c, body}, nkx::jpath::memberString(body, "req", ""));
        });
        port = test::freePort();
        EXPECT_TRUE(server.start("127.0.0.1", port));
    }
    ~TableServer() { server.stop(); }

    // "<status> <body>"
    std::string request(const std::string& target, const std::string& body = {}) const
    {
        // -w appends " <status>" after the body, and the last space splits them: "plain 200"
        // becomes "200 plain", and an empty body gives "400 ". Output with no space is returned as
        // it is.
        std::vector<std::string> argv{kCurl, "-s", "--max-time", "20", "-w", " %{http_code}"};
        if (!body.empty())
            argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + target);
        const std::string out = runTool(argv).out;
        const size_t space = out.rfind(' ');
        return space == std::string::npos ? out : out.substr(space + 1) + " " + out.substr(0, space);
    }

    test::EngineSandbox box;
    Engine e;
    eth::http::Server server{nullptr, "http-server"};
    int port = 0;
};

TEST(ActionTable, Dispatch)
{
    TableServer s;
    struct Case {
        const char* name;
        const char* target;
        const char* body;
        const char* reply;  // "<status> <body>"
        const char* logged; // nullptr: no line expected
    };
    const Case cases[] = {
        {"a row runs its handler", "table?req=plain", "", "200 plain", nullptr},
        {"unknown name", "table?req=nothing", "", "400 null", nullptr},
        {"no name", "table", "", "400 null", nullptr},
        {"names are case-sensitive", "table?req=Plain", "", "400 null", nullptr},
        {"required query argument there", "table?req=needs-path&path=x", "", "200 needs-path", nullptr},
        {"an empty value is there", "table?req=needs-path&path=", "", "200 needs-path", nullptr},
        {"required query argument missing", "table?req=needs-path&Path=x", "", "400 ",
         "GET table needs-path: no \"path\""},
        {"the second of two missing", "table?req=needs-two&a=1", "", "400 ", "GET table needs-two: no \"b\""},
        {"body row with its members", "table", R"({"req":"media.add","dest-uid":5,"values":{"show":false}})",
         "200 media.add", nullptr},
        {"a dotted member missing", "table", R"({"req":"media.add","dest-uid":5,"values":{}})", "404 ",
         "POST table media.add: no \"values.show\""},
        {"a null member counts as missing", "table", R"({"req":"media.add","dest-uid":null,"values":{"show":1}})",
         "404 ", "POST table media.add: no \"dest-uid\""},
        {"body row without arguments", "table", R"({"req":"media.play"})", "200 media.play", nullptr},
        {"unknown body name", "table", R"({"req":"media.fly"})", "501 ", nullptr},
        {"body not JSON", "table", "{", "400 ", nullptr},
    };
    // Cases run in order against one server and one shared log.
    for (const Case& c : cases) {
        EXPECT_EQ(s.request(c.target, c.body), c.reply) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(s.box.logged(c.logged)) << c.name;
        }
    }
}

} // namespace
} // namespace corvane
