// The data route: the front end's generic access to the object tree and to
// files. GET "data" gives an object's layout, values and tree, or the
// inspector form of a file, a folder or an output target; POST "data"
// writes an object's values, sets one value, runs an object command, or
// moves the first output rectangle of a cached output target.
//
// Objects are addressed by "uid" (it wins when not empty), else by a dotted
// "path" from the Engine, else the Engine itself. File and folder paths go
// through the path policy (a refused path is answered as a missing one);
// target paths ("$[custom_target]/..." and "$[zsys]/[display]/...") name
// no file and go to the target handlers. Every lookup, read and write of
// the tree happens under the render lock; file-system queries and the
// media information run outside it.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/contain.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/http/conn.h"
#include "render/targets/target.h"
#include "render/targets/target_manager.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "render/targets/zsys/manager.h"
#include "webapi/route_body.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using th::zsys::CTarget;
using th::zsys::CTargetSetList;

constexpr const char* kThumbnailWidget = R"({"type": "thumbnail","path": "thumbnail","label": "Preview"})";
constexpr const char* kAudioThumbnailWidget =
    R"({"type": "thumbnail","path": "thumbnail","label": "Preview", "icon":"music" })";
constexpr const char* kFileWidget =
    R"({"type": "edit","path": "path","params": {"max": 50,"min": 1,"disabled": false},"label": "File"})";
constexpr const char* kMediaInfoWidget =
    R"({"type": "table","path": "media-info","params": {"placeholder": "Text","height": 500,"font": "Helvetica","size": 12,"disabled": true},"label":"Information"})";
constexpr const char* kFolderWidget =
    R"({"type": "edit","path": "path","params": {"max": 50,"min": 1,"disabled": false},"label": "Folder"})";
constexpr const char* kTargetWidgets[] = {
    R"({"type": "edit","path": "path","params": {"max": 50,"min": 1,"disabled": true},"label": "File"})",
    R"({"type": "edit","path": "x","label": "X Offset"})",
    R"({"type": "edit","path": "y","label": "Y Offset"})",
    R"({"type": "edit","path": "width","label": "Width"})",
    R"({"type": "edit","path": "height","label": "Height"})",
};

json widget(const char* literal)
{
    json w;
    nkx::jpath::parse(literal, w);
    return w;
}

// "uid" as the text of an unsigned number; anything else reads as 0, which
// names no object.
std::uint64_t uidOf(const std::string& text)
{
    std::uint64_t uid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    return ec == std::errc() && end == text.data() + text.size() ? uid : 0;
}

// The addressed object; the caller holds the render lock.
Obj* addressed(Engine& e, const std::string& uid, const std::string& path)
{
    if (!uid.empty())
        return e.findByUid(uidOf(uid));
    if (!path.empty())
        return e.findByPath(path);
    return &e;
}

// What a file-system path is, after the path policy.
enum class Entry { file, folder, other, none };

Entry entryOf(const Engine& e, const std::string& path, fs::path& checked)
{
    // Target paths are no file paths: they go to the target handlers.
    if (th::zsys::Manager::takesPath(PathPolicy::normalise(path)))
        return Entry::none;
    const PathPolicy::e_checked c = PathPolicy::of(e).check(path, PathPolicy::Use::Read);
    if (!c.ok) {
        e.error("data: refused path ({}): {}", c.reason, path);
        return Entry::other;
    }
    checked = c.path;
    std::error_code ec;
    const fs::file_status st = fs::status(c.path, ec);
    if (ec || !fs::exists(st))
        return Entry::none;
    if (fs::is_regular_file(st))
        return Entry::file;
    if (fs::is_directory(st))
        return Entry::folder;
    return Entry::other;
}

// The inspector form of an existing file, flagged members only.
json fileForm(Engine& e, const std::string& path, const fs::path& checked, bool layout, bool values)
{
    json reply = json::object();
    const std::wstring wide = nkx::str::fromUtf8(PathPolicy::normalise(path));
    std::string kind;
    {
        std::lock_guard lock(e.renderLock);
        kind = e.getMediaKind(wide);
    }
    if (layout) {
        json& l = reply["layout"] = json::array();
        if (kind == "media")
            l.push_back(widget(kThumbnailWidget));
        else if (kind == "audio")
            l.push_back(widget(kAudioThumbnailWidget));
        l.push_back(widget(kFileWidget));
        l.push_back(widget(kMediaInfoWidget));
    }
    if (values) {
        json& v = reply["values"] = json::object();
        v["thumbnail"] = "cmd?req=thumbnail&path=" + path;
        v["path"] = path;
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(checked, ec);
        if (!ec)
            v["size"] = static_cast<std::uint64_t>(size);
        v["media-info"] = e.getMediaInfoText(nkx::str::fromUtf8(checked.string()));
    }
    return reply;
}

json folderForm(const std::string& path, bool layout, bool values)
{
    json reply = json::object();
    if (layout)
        reply["layout"] = json::array({widget(kFolderWidget)});
    if (values)
        reply["values"] = {{"path", path}};
    return reply;
}

// The target row of the inspector for a target path: a target made for
// this reply only, removed and destroyed before the lock is let go. False
// when no handler makes one.
bool targetForm(Engine& e, const std::string& path, bool layout, bool values, json& reply)
{
    std::lock_guard lock(e.renderLock);
    Obj* handler = e.findByPath("target-manager.zsys");
    if (handler == nullptr || !handler->isFamily<TargetManager>())
        return false;
    auto* manager = static_cast<TargetManager*>(handler);
    if (manager->failed())
        return false;
    // A handler that throws is answered as one that makes no target.
    Target* target = nullptr;
    if (!contain(manager, "createTarget", path, [&] { target = manager->createTarget(nkx::str::fromUtf8(path)); }) ||
        target == nullptr)
        return false;
    const std::unique_ptr<Obj> made = manager->takeChild(target);
    reply = json::object();
    if (layout) {
        json& l = reply["layout"] = json::array();
        for (const char* w : kTargetWidgets)
            l.push_back(widget(w));
    }
    if (values) {
        const Target::e_output out = target->getOutput(0);
        reply["values"] = {{"path", nkx::jpath::getString(target->values(), "target-name", "")},
                           {"x", out.x},
                           {"y", out.y},
                           {"width", out.width},
                           {"height", out.height}};
    }
    return true;
}

bool sendForm(eth::http::Conn& conn, const json& reply)
{
    return conn.replyJSON(200, reply.empty() ? json() : reply);
}

bool getObject(Engine& e, eth::http::Conn& conn)
{
    const auto& args = conn.args();
    json reply;
    {
        std::lock_guard lock(e.renderLock);
        Obj* o = addressed(e, args.get("uid"), args.get("path"));
        if (o == nullptr)
            return conn.sendStatus(404);
        if (args.has("layout"))
            reply["layout"] = o->getLayout();
        if (args.has("values"))
            reply["values"] = o->getValues();
        if (args.has("tree"))
            reply["tree"] = o->toTreeJson();
    }
    return conn.replyJSON(200, reply);
}

bool getFile(Engine& e, eth::http::Conn& conn)
{
    const std::string path = conn.args().get("path");
    if (path.empty())
        return conn.sendStatus(400);
    const bool layout = conn.args().has("layout");
    const bool values = conn.args().has("values");
    fs::path checked;
    switch (entryOf(e, path, checked)) {
    case Entry::file:
        return sendForm(conn, fileForm(e, path, checked, layout, values));
    case Entry::folder:
        return sendForm(conn, folderForm(path, layout, values));
    case Entry::other:
        return conn.sendStatus(checked.empty() ? 404 : 403);
    case Entry::none:
        break;
    }
    json reply;
    if (!targetForm(e, PathPolicy::normalise(path), layout, values, reply))
        return conn.sendStatus(404);
    return sendForm(conn, reply);
}

bool postObject(Engine& e, eth::http::Conn& conn, const json& body)
{
    const std::string varname = nkx::jpath::memberString(body, "varname", "");
    const json* values = body.is_object() && body.contains("values") ? &body["values"] : nullptr;
    json refusal;
    {
        std::lock_guard lock(e.renderLock);
        Obj* o = addressed(e, nkx::jpath::memberString(body, "uid", ""), nkx::jpath::memberString(body, "path", ""));
        if (o == nullptr)
            return conn.sendStatus(404);
        if (!varname.empty()) {
            if (o->setValue(varname, values != nullptr ? *values : json()))
                return conn.sendOK();
            refusal = o->message();
        } else if (values != nullptr && !o->setValues(*values)) {
            refusal = o->message();
        } else {
            if (body.contains("cmd") && body["cmd"].is_string())
                o->command(body["cmd"].get<std::string>());
            return conn.sendOK();
        }
    }
    return conn.replyJSON(401, refusal);
}

// The cache entry whose path equals the request path element by element.
Target* cachedTarget(Engine& e, const std::string& path)
{
    const fs::path wanted(PathPolicy::normalise(path));
    for (const auto& [key, target] : e.targetCache)
        if (target != nullptr && fs::path(PathPolicy::normalise(nkx::str::toUtf8(key))) == wanted)
            return target;
    return nullptr;
}

std::int32_t numberOr(const json& values, const char* key, std::int32_t def)
{
    const auto it = values.find(key);
    if (it == values.end() || !it->is_number())
        return def;
    return static_cast<std::int32_t>(nkx::jpath::getInt64(values, key, def));
}

bool postTarget(Engine& e, eth::http::Conn& conn, const json& body)
{
    const std::string path = nkx::jpath::getString(body, "path", "");
    if (path.empty())
        return conn.sendStatus(400);
    fs::path checked;
    const Entry entry = entryOf(e, path, checked);
    if (entry == Entry::file || entry == Entry::folder)
        return conn.sendOK();
    if (entry == Entry::other)
        return conn.sendStatus(404);
    const auto values = body.find("values");
    if (values == body.end() || !values->is_object())
        return conn.sendStatus(404);

    std::lock_guard lock(e.renderLock);
    Target* target = cachedTarget(e, path);
    if (target == nullptr)
        return conn.sendStatus(404);
    Target::e_output rect = target->getOutput(0);
    rect.x = numberOr(*values, "x", rect.x);
    rect.y = numberOr(*values, "y", rect.y);
    rect.width = numberOr(*values, "width", rect.width);
    rect.height = numberOr(*values, "height", rect.height);
    if (!target->setFirstOutput(rect))
        return conn.sendStatus(404);

    std::vector<std::string> parts;
    nkx::str::split(PathPolicy::normalise(path), parts, '/');
    if (!parts.empty() && parts[0] == "$[custom_target]") {
        if (auto* list = e.findByPath<CTargetSetList>("target-manager.zsys.custom-target-set-list")) {
            const std::string set = parts.size() > 1 ? parts[1] : std::string();
            const std::string name = parts.size() > 2 ? parts[2] : std::string();
            if (CTarget* t = list->findTarget(set + "/" + name)) {
                t->x = rect.x;
                t->y = rect.y;
                t->w = rect.width;
                t->h = rect.height;
            }
            if (!list->save(L""))
                e.error("data: the custom target sets were not all saved");
        }
    }
    return conn.sendOK();
}

} // namespace

bool Engine::comm_data_GET(eth::http::Conn& conn)
{
    const std::string type = conn.args().get("type");
    if (type == "corObj")
        return getObject(*this, conn);
    if (type == "osFile")
        return getFile(*this, conn);
    return conn.replyJSON(200, json());
}

bool Engine::comm_data_POST(eth::http::Conn& conn)
{
    json body;
    if (!webapi::parseBody(conn, body))
        return true;
    const std::string type = nkx::jpath::getString(body, "type", "");
    if (type == "corObj")
        return postObject(*this, conn, body);
    if (type == "osFile")
        return postTarget(*this, conn, body);
    return conn.sendOK();
}

} // namespace corvane
