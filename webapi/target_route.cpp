// The target route: GET "target" lists the Engine's cached output targets
// with their values ("list") or the custom targets as short text lines
// ("custom-targets-plain-list"); POST "target" adds one custom target
// ("custom-target.add") and saves the custom target sets.
//
// A custom target's name becomes its set file's name (name + ".cct") in
// the work folder's "target" folder, so it must be a bare name: 1 to 64
// characters, no separator, NUL or control character, not "." or "..".
// The list's "ptr" is the target's uid: it names the target as long as it
// exists, and gives away no memory address. Both handlers hold the render
// lock while they read or change the cache and the set list.

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/http/conn.h"
#include "render/targets/target.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "webapi/route_body.h"

namespace corvane {

namespace {

using th::zsys::CTarget;
using th::zsys::CTargetSetList;

constexpr const char* kSetListPath = "target-manager.zsys.custom-target-set-list";
constexpr size_t kMaxNameLength = 64;

bool sendDocument(eth::http::Conn& conn, const json& reply)
{
    std::string text;
    webapi::serialise(reply, text);
    return conn.reply(200, text, "application/json");
}

json targetList(Engine& e)
{
    json reply;
    std::lock_guard lock(e.renderLock);
    for (const auto& [path, target] : e.targetCache) {
        json entry = {{"path", nkx::str::toUtf8(path)}, {"ptr", target != nullptr ? target->uid() : 0}};
        if (target != nullptr)
            entry["values"] = target->getValues();
        reply["targets"].push_back(std::move(entry));
    }
    return reply;
}

json customTargetLines(Engine& e)
{
    json reply;
    std::lock_guard lock(e.renderLock);
    const auto* list = e.findByPath<CTargetSetList>(kSetListPath);
    if (list == nullptr)
        return reply;
    for (const Obj::e_tree_node& node : list->getTree()) {
        if (!node.obj->isType<CTarget>())
            continue;
        const auto* t = static_cast<const CTarget*>(node.obj);
        reply["list"].push_back(fmt::format("{},{},{},{},{}", t->name(), t->x, t->y, t->w, t->h));
    }
    return reply;
}

// A name that can be a set file's name and one element of a target path.
bool isCustomTargetName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

bool addCustomTarget(Engine& e, eth::http::Conn& conn, const json& body)
{
    const std::string name = nkx::jpath::getString(body, "values.name", "");
    const std::string fileName = name + ".cct";
    const auto number = [&](const char* key) {
        return static_cast<std::int32_t>(nkx::jpath::getInt64(body, key, 0));
    };
    const std::int32_t x = number("values.x");
    const std::int32_t y = number("values.y");
    const std::int32_t w = number("values.width");
    const std::int32_t h = number("values.height");

    std::lock_guard lock(e.renderLock);
    auto* list = e.findByPath<CTargetSetList>(kSetListPath);
    if (list == nullptr)
        return conn.sendStatus(500);
    if (!isCustomTargetName(name)) {
        e.error("Add target refused: the name is no bare file name ({} bytes)", name.size());
        return conn.sendStatus(400);
    }
    e.log("Add target name={} pos=({},{}) size={}x{} filename={}", name, x, y, w, h, fileName);
    const CTarget description(nullptr, name, x, y, w, h, fileName);
    if (!list->add(description))
        return conn.sendStatus(400);
    if (!list->save(L""))
        e.error("Add target: the custom target sets were not all saved");
    return conn.sendOK();
}

} // namespace

bool Engine::comm_target_GET(eth::http::Conn& conn)
{
    const std::string req = conn.args().get("req");
    if (req == "list")
        return sendDocument(conn, targetList(*this));
    if (req == "custom-targets-plain-list")
        return sendDocument(conn, customTargetLines(*this));
    return conn.reply(400, "null", "application/json");
}

bool Engine::comm_target_POST(eth::http::Conn& conn)
{
    json body;
    if (!webapi::parseBody(conn, body))
        return true;
    std::vector<std::string> tokens;
    nkx::str::split(nkx::jpath::getString(body, "req", ""), tokens, '.');
    if (tokens.size() >= 2 && tokens[0] == "custom-target" && tokens[1] == "add")
        return addCustomTarget(*this, conn, body);
    return conn.sendStatus(501);
}

} // namespace corvane
