// GET "cmd": the front end's read-only queries, chosen by the argument
// "req": thumbnails, image files, media information, the player's status,
// the configuration, completion lists, the communication settings and the
// About page.
//
// Every file path that arrives here goes through the path policy; a path
// it refuses is answered the way a missing file is.

#include <mutex>
#include <string>
#include <vector>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/audio.h"
#include "foundation/config/comm.h"
#include "foundation/config/startup.h"
#include "foundation/config/system.h"
#include "foundation/config/video.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "network/http/conn.h"
#include "project/composition.h"
#include "project/project.h"
#include "webapi/action_table.h"
#include "webapi/cmd_autocomplete.h"
#include "webapi/comm_summary.h"
#include "webapi/route_body.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

using webapi::serialise;

// The checked form of a path argument; empty when the policy refuses it.
fs::path readablePath(const Engine& e, const std::string& path, const char* request)
{
    const PathPolicy::e_checked checked = PathPolicy::of(e).check(path, PathPolicy::Use::Read);
    if (!checked.ok) {
        e.error("{}: refused path ({}): {}", request, checked.reason, path);
        return {};
    }
    return checked.path;
}

bool sendThumbnail(const webapi::e_call& call)
{
    Engine& e = call.engine;
    eth::http::Conn& conn = call.conn;
    const std::string path = conn.args().get("path");
    const bool check = conn.args().has("check");
    if (readablePath(e, path, "thumbnail").empty())
        return conn.sendStatus(404);
    int status = 404;
    // Runs the thumbnail tool on this worker when needed; no lock is held.
    const std::wstring thumbnail = e.getThumbnail(nkx::str::fromUtf8(PathPolicy::normalise(path)), status);
    if (check || status != 200)
        return conn.sendStatus(status);
    return conn.sendImage(nkx::fs::toPath(thumbnail));
}

bool sendImageFile(const webapi::e_call& call)
{
    const fs::path path = readablePath(call.engine, call.conn.args().get("path"), "image");
    // Nothing sent: the server answers 404.
    return !path.empty() && call.conn.sendImage(path);
}

bool sendJsonText(eth::http::Conn& conn, const json& value)
{
    std::string text;
    serialise(value, text);
    return conn.reply(200, text, "application/json");
}

bool sendMediaInfo(const webapi::e_call& call)
{
    Engine& e = call.engine;
    eth::http::Conn& conn = call.conn;
    const std::string path = conn.args().get("path");
    if (readablePath(e, path, "mediainfo").empty())
        return sendJsonText(conn, json());
    return sendJsonText(conn, e.getMediaInfoJson(nkx::str::fromUtf8(PathPolicy::normalise(path))));
}

bool sendInfo(const webapi::e_call& call)
{
    // The status takes the locks it needs itself (the info channel calls it
    // the same way).
    return sendJsonText(call.conn, call.engine.getInfo());
}

bool sendConfig(const webapi::e_call& call)
{
    Engine& e = call.engine;
    eth::http::Conn& conn = call.conn;
    json reply = json::object();
    {
        std::lock_guard lock(e.renderLock);
        const Config* config = getConfig(&e);
        if (config == nullptr)
            return conn.sendStatus(500);
        const std::pair<const char*, const ConfigObj*> parts[] = {
            {"video", config->getVideo()},   {"audio", config->getAudio()},   {"startup", config->getStartup()},
            {"comm", config->getComm()},     {"system", config->getSystem()},
        };
        for (const auto& [key, obj] : parts) {
            if (obj == nullptr)
                return conn.sendStatus(500);
            reply[key] = obj->getValues();
        }
    }
    return conn.replyJSON(200, reply);
}

bool sendAutocomplete(const webapi::e_call& call)
{
    Engine& e = call.engine;
    const std::string text = call.conn.args().get("path");
    std::vector<std::string> compositions;
    {
        std::lock_guard lock(e.renderLock);
        if (const Project* current = e.findByPath<Project>("project"))
            for (const auto* comp : current->getChildren<project::Composition>())
                compositions.push_back(comp->name());
    }
    return call.conn.replyJSON(200, webapi::autocomplete(text, compositions));
}

bool sendTextInfo(const webapi::e_call& call)
{
    webapi::CommSummary summary;
    if (!webapi::CommSummary::collect(call.engine, summary))
        return call.conn.sendStatus(500);
    return call.conn.reply(200, summary.text(), nullptr);
}

bool sendSysInfo(const webapi::e_call& call)
{
    webapi::CommSummary summary;
    if (!webapi::CommSummary::collect(call.engine, summary))
        return call.conn.sendStatus(500);
    return call.conn.replyJSON(200, summary.sysinfo());
}

json section(const char* title, std::vector<std::string> items)
{
    json s = json::object();
    s["title"] = title;
    s["type"] = "section";
    s["items"] = std::move(items);
    return s;
}

bool sendAbout(const webapi::e_call& call)
{
    const json about = json::array({
        section("Product Information",
                {"Corvane2 media server by the Corvane team", "https://www.corvane.example", "2026", "",
                 "Version " + call.engine.versionText, "",
                 "Media content included in installer is for test purposes, not for commercial display"}),
        section("Third party libraries", {"ffmpeg", "medialooks", "portaudio", "HAP", "NotchLC", "",
                                          "Please refer to Corvane website for further information"}),
        section("Credits", {"Playback engine and web control: the Corvane developers",
                            "Video codecs: the HAP and NotchLC authors", "Decoding and demuxing: the FFmpeg project",
                            ""}),
    });
    return call.conn.replyJSON(200, about);
}

// The requests in the order they are tested; any other "req", or none,
// gets 400 with the body "null". No request has a required argument: a
// missing "path" reads as the empty path.
const webapi::ActionTable kCmdGet{
    "GET cmd",
    {
        {"thumbnail", sendThumbnail},
        {"image", sendImageFile},
        {"mediainfo", sendMediaInfo},
        {"info", sendInfo},
        {"config", sendConfig},
        {"autocomplete", sendAutocomplete},
        {"textinfo", sendTextInfo},
        {"sysinfo", sendSysInfo},
        {"about", sendAbout},
    },
    {400, true},
};

} // namespace

bool Engine::comm_cmd_GET(eth::http::Conn& conn)
{
    return kCmdGet.dispatch({*this, conn}, conn.args().get("req"));
}

} // namespace corvane
