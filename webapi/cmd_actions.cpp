// POST "cmd": the player-wide actions of the front end: close, restart
// (empty, or with the open project written first), save the settings and
// delete a file. Close and restart only set the Engine's shutdown flags;
// the main loop then ends and the shutdown runs on the main thread, the
// same way as for WM_CLOSE and SIGTERM. Every parsed request gets 200.

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/http/conn.h"
#include "project/project.h"
#include "webapi/action_table.h"
#include "webapi/route_body.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr int kTempNames = 999;

// The first "temp_NNN.zpp" of the work folder that does not exist yet.
std::optional<fs::path> freeTempName(const fs::path& work)
{
    for (int n = 1; n <= kTempNames; ++n) {
        const fs::path p = work / fmt::format("temp_{:03}.zpp", n);
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() == fs::file_type::not_found)
            return p;
    }
    return std::nullopt;
}

void restartEmpty(Engine& e)
{
    e.log("Comm: Restart empty");
    std::error_code ec;
    fs::remove(e.workFolder / "__temp_reload_project__.zpp", ec);
    e.requestExit(true, true);
}

// The project is written before the restart is asked for; when it cannot
// be written the player keeps running, so the show is not lost.
void restartWithProject(Engine& e)
{
    // The project-save lock comes before the render lock, as for the
    // in-place autosave.
    std::lock_guard saveLock(e.projectSaveLock);
    json doc;
    std::wstring path;
    {
        std::lock_guard lock(e.renderLock);
        Project* project = e.findByPath<Project>("project");
        if (project == nullptr)
            return;
        doc = project->toJson();
        path = e.expandPath(nkx::str::fromUtf8(nkx::jpath::getString(project->values(), "path", "")));
    }
    if (path.empty()) {
        const std::optional<fs::path> temp = freeTempName(e.workFolder);
        if (!temp) {
            e.error("Comm: Restart cancelled, no free temp_NNN.zpp in {}", e.workFolder.string());
            return;
        }
        path = nkx::fs::toWide(*temp);
    }
    const std::string text = nkx::str::toUtf8(path);
    if (!nkx::jpath::saveFile(doc, nkx::fs::toPath(path))) {
        e.error("Comm: Restart cancelled, cannot write project {}", text);
        return;
    }
    {
        std::lock_guard lock(e.renderLock);
        if (Project* project = e.findByPath<Project>("project"))
            nkx::jpath::set(project->values(), "path", text);
    }
    e.restartProjectPath = path;
    e.log("Comm: Restart loading {}", text);
    e.requestExit(true, false);
}

void saveSettings(Engine& e)
{
    Config* config = nullptr;
    {
        std::lock_guard lock(e.renderLock);
        config = getConfig(&e);
    }
    // The configuration lives as long as the Engine; its objects lock their
    // own values while they are written.
    if (config != nullptr)
        config->save(e.workFolder);
}

void deleteFile(Engine& e, const std::string& text)
{
    const std::wstring raw = nkx::str::fromUtf8(text);
    Obj::ScopeLog scope(&e, "delete-file ({})", text);
    const std::string expanded = nkx::str::toUtf8(e.expandPath(raw));
    const PathPolicy::e_checked checked = PathPolicy::of(e).check(expanded, PathPolicy::Use::Write);
    std::error_code ec;
    // Only a regular file itself, never what a symlink points to.
    if (!checked.ok || !fs::is_regular_file(fs::symlink_status(checked.path, ec))) {
        e.error("Cannot delete file");
        if (!checked.ok)
            e.log("delete-file refused ({}): {}", checked.reason, expanded);
        return;
    }
    if (!fs::remove(checked.path, ec) || ec)
        e.error("Cannot delete file");
}

bool closePlayer(const webapi::e_call& call)
{
    call.engine.requestExit(false, false);
    return call.conn.sendOK();
}

bool restartPlayer(const webapi::e_call& call)
{
    // Only a JSON boolean counts: the text "true" restarts with the project.
    if (nkx::jpath::getBool(call.body, "empty", false))
        restartEmpty(call.engine);
    else
        restartWithProject(call.engine);
    return call.conn.sendOK();
}

bool saveSettingsAction(const webapi::e_call& call)
{
    saveSettings(call.engine);
    return call.conn.sendOK();
}

bool deleteFileAction(const webapi::e_call& call)
{
    deleteFile(call.engine, nkx::jpath::memberString(call.body, "path", ""));
    return call.conn.sendOK();
}

// Any other "req", or none, is answered 200 and does nothing. A missing
// "path" of "delete-file" reads as the empty path, which deletes nothing.
const webapi::ActionTable kCmdPost{
    "POST cmd",
    {
        {"close-corvane", closePlayer},
        {"restart-corvane", restartPlayer},
        {"save-settings", saveSettingsAction},
        {"delete-file", deleteFileAction},
    },
    {200},
};

} // namespace

bool Engine::comm_cmd_POST(eth::http::Conn& conn)
{
    json body;
    if (!webapi::parseBody(conn, body))
        return true;
    return kCmdPost.dispatch({*this, conn, body}, nkx::jpath::memberString(body, "req", ""));
}

} // namespace corvane
