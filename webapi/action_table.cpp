/*
 * Implements the action tables that the web routes dispatch through. dispatch finds the row by its
 * exact name, checks each required argument through e_call::has, and only then runs the handler.
 * refuse turns a table's e_refusal into a bare status or a JSON null reply.
 */
#include "webapi/action_table.h"

#include <string>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "network/http/conn.h"

namespace corvane::webapi {

const json& e_call::noBody()
{
    static const json none;
    return none;
}

bool e_call::has(std::string_view name) const
{
    // A call built without a body binds to the shared noBody object, so the object's identity, not
    // its content, marks a GET request.
    if (&body == &noBody())
        return conn.args().has(name);
    return !nkx::jpath::find(body, std::string(name)).is_null();
}

ActionTable::ActionTable(const char* route, std::initializer_list<e_action> actions, e_refusal unknown,
                         e_refusal missing)
    : route_(route), actions_(actions), unknown_(unknown), missing_(missing)
{
}

const ActionTable::e_action* ActionTable::find(std::string_view name) const
{
    for (const e_action& a : actions_)
        if (name == a.name)
            return &a;
    return nullptr;
}

bool ActionTable::refuse(eth::http::Conn& conn, const e_refusal& refusal)
{
    if (refusal.nullBody)
        return conn.replyJSON(refusal.status, json());
    return conn.sendStatus(refusal.status);
}

bool ActionTable::dispatch(const e_call& call, std::string_view name) const
{
    const e_action* action = find(name);
    if (action == nullptr)
        return refuse(call.conn, unknown_);
    for (const char* arg : action->required) {
        // The required array is zero-initialised, so the first null ends the list of names.
        if (arg == nullptr)
            break;
        if (!call.has(arg)) {
            // Names from the table only: nothing of the request is logged.
            call.engine.error("{} {}: no \"{}\"", route_, action->name, arg);
            return refuse(call.conn, missing_);
        }
    }
    return action->handler(call);
}

}  // namespace corvane::webapi
