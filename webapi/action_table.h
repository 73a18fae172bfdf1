#pragma once
// One table per request kind of a route: each row names an action, the
// function that serves it and the arguments it cannot do without. The
// table applies the two rules every route shares: a name it does not hold
// gets the route's "unknown" reply, and a row whose required argument is
// absent gets the route's "missing" reply (logged with the argument's
// name). The handler itself runs only with every required argument there.
//
// Writing a route on it (a POST route "example" in webapi/example_route.cpp):
//
//   namespace {
//   bool addThing(const webapi::e_call& call)
//   {
//       const std::string name = nkx::jpath::memberString(call.body, "name", "");
//       ...
//       return call.conn.sendOK();
//   }
//   bool dropThing(const webapi::e_call& call) { ...; return call.conn.sendStatus(404); }
//
//   const webapi::ActionTable kExamplePost{
//       "POST example",
//       {
//           {"thing.add", addThing, {"name", "dest-uid"}},
//           {"thing.delete", dropThing, {"src-uid"}},
//       },
//       /*unknown*/ {501},
//       /*missing*/ {400},
//   };
//   } // namespace
//
//   bool Engine::comm_example_POST(eth::http::Conn& conn)
//   {
//       json body;
//       if (!webapi::parseBody(conn, body))
//           return true;
//       return kExamplePost.dispatch({*this, conn, body}, nkx::jpath::memberString(body, "req", ""));
//   }
//
// A GET route passes {*this, conn} (no body) and the query argument as the
// name; its required arguments are then query arguments. The route adds
// its Engine operation to the route table in webapi/routes.cpp.

#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {
class Engine;
namespace eth::http {
class Conn;
}
}  // namespace corvane

namespace corvane::webapi {

using json = nlohmann::json;

// What a handler gets: the Engine, the request's connection and, for a
// route with a JSON body, the parsed body (null for a GET route).
struct e_call {
    Engine& engine;
    eth::http::Conn& conn;
    const json& body = noBody();

    // Whether the request carries the argument: a query argument of that
    // exact name for a GET route; a body member (a dotted path) that is
    // not null for a route with a body.
    bool has(std::string_view name) const;

    static const json& noBody();
};

// The reply to a request a table does not serve: a bare status, or (with
// nullBody) the status with the JSON text "null".
struct e_refusal {
    int status = 400;
    bool nullBody = false;
};

class ActionTable {
public:
    using Handler = bool (*)(const e_call&);
    static constexpr size_t kMaxRequired = 6;

    struct e_action {
        const char* name;
        Handler handler;
        // The arguments that must be present; unused places stay null.
        std::array<const char*, kMaxRequired> required{};
    };

    // route names the table in log lines ("POST project").
    ActionTable(const char* route, std::initializer_list<e_action> actions, e_refusal unknown,
                e_refusal missing = {});

    // Runs the row named exactly name (case-sensitive) and returns its
    // handler's result; the unknown reply when no row has that name, the
    // missing reply when the request lacks one of the row's arguments.
    bool dispatch(const e_call& call, std::string_view name) const;

    // The row named exactly name; null when there is none.
    const e_action* find(std::string_view name) const;
    const std::vector<e_action>& actions() const { return actions_; }

private:
    static bool refuse(eth::http::Conn& conn, const e_refusal& refusal);

    const char* route_;
    std::vector<e_action> actions_;
    e_refusal unknown_;
    e_refusal missing_;
};

}  // namespace corvane::webapi
