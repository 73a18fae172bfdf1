#include "webapi/route_body.h"

#include <string>

#include "foundation/nkx/jpath.h"
#include "network/http/conn.h"

namespace corvane::webapi {

bool parseBody(eth::http::Conn& conn, json& body)
{
    // The connection hands the body on as C text, with its NUL.
    std::string text = conn.getBody();
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (nkx::jpath::parse(text, body))
        return true;
    conn.sendStatus(400);
    return false;
}

bool serialise(const json& value, std::string& out)
{
    try {
        out = value.dump(-1, ' ', false, json::error_handler_t::strict);
        return true;
    } catch (const json::exception&) {
        out.clear();
        return false;
    }
}

}  // namespace corvane::webapi
