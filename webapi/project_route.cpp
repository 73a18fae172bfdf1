// The project route: GET "project" gives the project tree as indented text
// ("plain") or as its saved form ("tree"); POST "project" dispatches one
// editing or transport request, "req" = kind.action, to the table of its
// kind (webapi/project_*.cpp).

#include "webapi/project_route.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/trash.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/http/conn.h"
#include "project/composition.h"
#include "project/field.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/system.h"
#include "webapi/route_body.h"

namespace corvane::webapi {

// A status reply sends only its code through sendStatus; the default-constructed reply is also of
// this kind, with code 200.
ProjectReply ProjectReply::status(int code)
{
    ProjectReply r;
    r.kind_ = Kind::status;
    r.code_ = code;
    return r;
}

// The code stays at its default 200, and send answers through sendOK without reading it.
ProjectReply ProjectReply::ok()
{
    ProjectReply r;
    r.kind_ = Kind::ok;
    return r;
}

ProjectReply ProjectReply::json(int code, nlohmann::json value)
{
    ProjectReply r;
    r.kind_ = Kind::json;
    r.code_ = code;
    r.value_ = std::move(value);
    return r;
}

// The code is left at 200, and send passes it to reply together with the text serialised there.
ProjectReply ProjectReply::document(nlohmann::json value)
{
    ProjectReply r;
    r.kind_ = Kind::document;
    r.value_ = std::move(value);
    return r;
}

ProjectReply ProjectReply::text(int code, std::string body, const char* type)
{
    ProjectReply r;
    r.kind_ = Kind::text;
    r.code_ = code;
    r.body_ = std::move(body);
    r.type_ = type;
    return r;
}

// Each kind goes to the Conn call that matches it, and Kind::status breaks out to the shared
// sendStatus at the end.
bool ProjectReply::send(eth::http::Conn& conn) const
{
    switch (kind_) {
    case Kind::ok:
        return conn.sendOK();
    case Kind::json:
        return conn.replyJSON(code_, value_);
    case Kind::document: {
        std::string text;
        serialise(value_, text);
        return conn.reply(code_, text, "application/json");
    }
    case Kind::text:
        return conn.reply(code_, body_, type_);
    case Kind::status:
        break;
    }
    return conn.sendStatus(code_);
}

// A uid sent as a string is not a JSON integer, so it reads as def; with the default 0,
// findInProject then finds nothing.
std::int64_t e_project_call::integer(const char* key, std::int64_t def) const
{
    return nkx::jpath::getInt64(call.body, key, def);
}

double e_project_call::seconds(const char* key, double def) const
{
    // An infinite or NaN value falls back to def, so with a finite def the action always gets a
    // finite time.
    const double t = nkx::jpath::getDouble(call.body, key, def);
    return std::isfinite(t) ? t : def;
}

namespace {

// The Engine's project; the caller holds the render lock.
Project* currentProject(const Engine& engine)
{
    return engine.findByPath<Project>("project");
}

} // namespace

// Uids are drawn before the lock is taken, and the loop bound clips any count above kMaxUids;
// locked's static_assert already keeps the count inside that limit.
bool runLocked(const e_call& call, size_t uidCount, const std::function<ProjectReply(const e_project_call&)>& action)
{
    // Zero-filled, so the slots an action did not ask for read 0.
    std::array<std::uint64_t, e_project_call::kMaxUids> uids{};
    for (size_t i = 0; i < uidCount && i < uids.size(); ++i)
        uids[i] = call.engine.newUid();
    ProjectReply reply;
    {
        std::lock_guard lock(call.engine.renderLock);
        Project* project = currentProject(call.engine);
        // The project is looked up again under the lock, because hasProject released its own lock
        // before the dispatch.
        reply = project == nullptr ? ProjectReply::status(400) : action({call, *project, uids});
    }
    return reply.send(call.conn);
}

Obj* findInProject(const Project& project, std::uint64_t uid)
{
    return project.findByUid(uid);
}

ProjectReply deleteOf(const e_project_call& x, const char* key, const char* what, ClassTest test)
{
    const std::uint64_t uid = x.uid(key);
    // The log comes before the lookup, so refused deletes are logged as well.
    x.engine().log("{} Delete {}", what, uid);
    Obj* o = findInProject(x.project, uid);
    if (o == nullptr || !test(*o) || !moveToTrash(x.engine(), *o))
        return ProjectReply::status(400);
    return ProjectReply::ok();
}

ProjectReply showOf(const e_project_call& x, const char* what, ClassTest test)
{
    const std::uint64_t uid = x.uid("src-uid");
    x.engine().log("{} Show/Hide {}", what, uid);
    Obj* o = findInProject(x.project, uid);
    // Without a test, a missing object answers 200 and changes nothing; with a test, the same
    // request answers 400.
    if (o == nullptr || (test != nullptr && !test(*o)))
        return ProjectReply::status(test != nullptr ? 400 : 200);
    // Only a JSON boolean is read, so a missing "values.show" or a value of another type hides the
    // object.
    nkx::jpath::set(o->values(), "show", nkx::jpath::getBool(x.body(), "values.show", false));
    return ProjectReply::ok();
}

bool isStructural(const Obj& obj)
{
    return obj.isFamily<project::Composition>() || obj.isType<project::Screen>() ||
           obj.isType<project::Field>() || obj.isType<project::System>() || obj.isType<Project>();
}

bool isWithin(const Obj* parent, const Obj& obj)
{
    // Walks up from parent through its ancestors. For a group G with a child track T, the call
    // isWithin(T, G) checks T and then G == obj, so it returns true.
    for (const Obj* p = parent; p != nullptr; p = p->parent())
        if (p == &obj)
            return true;
    return false;
}

Placement place(const Project& project, Obj& obj, Obj& parent, std::int64_t afterUid)
{
    // 0 maps to index 0, the first child, and -1 maps to -1, the last child. Only these two values
    // use parent.
    if (afterUid == 0 || afterUid == -1) {
        if (isWithin(&parent, obj))
            return Placement::intoItself;
        return obj.moveTo(&parent, afterUid == 0 ? 0 : -1) ? Placement::placed : Placement::failed;
    }
    // The uid is cast to unsigned, so any other negative value becomes a very large uid that is
    // unlikely to be found, and the call then fails.
    Obj* after = findInProject(project, static_cast<std::uint64_t>(afterUid));
    if (after == nullptr)
        return Placement::failed;
    if (after != &obj && isWithin(after->parent(), obj))
        return Placement::intoItself;
    return obj.moveAfter(after) ? Placement::placed : Placement::failed;
}

ProjectReply moveObject(const e_project_call& x, Obj& obj, Obj& parent, bool* moved)
{
    // moved is reset first, so it reads false on every failure return.
    if (moved != nullptr)
        *moved = false;
    // A structural object is refused before "after-uid" is read.
    if (isStructural(obj)) {
        x.engine().error("Cannot move {}: a {} keeps its place", obj.uid(), obj.typeName());
        return ProjectReply::status(400);
    }
    // A missing or non-integer "after-uid" reads as 0, which means first child of parent.
    const std::int64_t after = x.integer("after-uid", 0);
    switch (place(x.project, obj, parent, after)) {
    case Placement::placed:
        if (moved != nullptr)
            *moved = true;
        return ProjectReply::ok();
    case Placement::intoItself:
        x.engine().error("Cannot move {} into itself or below it", obj.uid());
        return ProjectReply::status(400);
    case Placement::failed:
        break;
    }
    x.engine().error("Cannot place {} after uid {}", obj.uid(), after);
    return ProjectReply::status(500);
}

bool moveToTrash(Engine& engine, Obj& obj)
{
    Obj* trash = engine.findChild("trash");
    // The trash must be a direct child of the Engine named "trash" and exactly a Trash; the object
    // is appended as its last child.
    return trash != nullptr && trash->isType<Trash>() && obj.moveTo(trash, -1);
}

namespace {

// "{:40} uid({:8}) {} {:20}" per descendant in pre-order, CR LF each.
ProjectReply plainTree(const e_project_call& x)
{
    std::string text;
    for (const Obj::e_tree_node& node : x.project.getTree()) {
        // The type name is padded to 40 columns and the uid is right-aligned in 8, then come depth
        // × 4 spaces and the name; depth 2 gives 8 spaces.
        text += fmt::format("{:40} uid({:8}) {} {:20}\r\n", node.obj->typeName(), node.obj->uid(),
                            std::string(static_cast<size_t>(node.depth) * 4, ' '), node.obj->name());
    }
    // Passing null as the type sends no content type.
    return ProjectReply::text(200, std::move(text), nullptr);
}

ProjectReply savedTree(const e_project_call& x)
{
    return ProjectReply::json(200, x.project.toJson());
}

const ActionTable kProjectGet{
    "GET project",
    {
        {"plain", locked<plainTree>},
        {"tree", locked<savedTree>},
    },
    {400, true},
};

struct e_kind {
    const char* name;
    const ActionTable* actions;
};

// In the order the kinds are compared.
const e_kind kKinds[] = {
    {"composition", &kCompositionActions}, {"group", &kGroupActions},     {"track", &kTrackActions},
    {"cue", &kCueActions},                 {"media", &kMediaActions},     {"project", &kProjectFileActions},
    {"screens", &kScreenActions},          {"fields", &kFieldActions},
};

bool hasProject(Engine& engine)
{
    // The lock is held only for this check, and runLocked checks again later.
    std::lock_guard lock(engine.renderLock);
    return currentProject(engine) != nullptr;
}

} // namespace

} // namespace corvane::webapi

namespace corvane {

bool Engine::comm_project_GET(eth::http::Conn& conn)
{
    if (!webapi::hasProject(*this))
        return conn.sendStatus(400);
    // For GET, the action name comes from the query argument "req", not from a body.
    return webapi::kProjectGet.dispatch({*this, conn}, conn.args().get("req"));
}

bool Engine::comm_project_POST(eth::http::Conn& conn)
{
    json body;
    // A body that does not parse has already been answered with 400, even before the project
    // check.
    if (!webapi::parseBody(conn, body))
        return true;
    if (!webapi::hasProject(*this))
        return conn.sendStatus(400);
    std::vector<std::string> tokens;
    // "track.move" splits into kind "track" and action "move"; a bare "track" gives an empty
    // action, and any tokens past the second are ignored.
    nkx::str::split(nkx::jpath::getString(body, "req", ""), tokens, '.');
    const std::string kind = tokens.size() > 0 ? tokens[0] : std::string();
    const std::string action = tokens.size() > 1 ? tokens[1] : std::string();
    for (const webapi::e_kind& k : webapi::kKinds)
        if (kind == k.name)
            return k.actions->dispatch({*this, conn, body}, action);
    // An unknown or empty kind answers 501.
    return conn.sendStatus(501);
}

} // namespace corvane
