#pragma once
// What every route handler of the web API shares: the JSON body read in
// full before anything else happens, and the lookups of the paths that
// arrive in requests.

#include <string>

#include <nlohmann/json.hpp>

namespace corvane {
class Engine;
namespace eth::http {
class Conn;
}
}  // namespace corvane

namespace corvane::webapi {

using json = nlohmann::json;

// The request body as one JSON document. False, with 400 already sent,
// when it does not parse (an empty body included): the handler then
// returns true and does nothing else.
bool parseBody(eth::http::Conn& conn, json& body);

// JSON text for a reply; false (out empty) when the value cannot be
// serialised (a string that is not UTF-8).
bool serialise(const json& value, std::string& out);

}  // namespace corvane::webapi
