// POST "project", kinds "project", "screens" and "fields": the file menu
// makes a new project, saves it, loads a project file and renames the
// project's file; the output editor adds and deletes screens and fields.
//
// The four file actions hold the project-save lock from start to reply (it
// comes before the render lock, as for the main loop's autosave), so no
// autosave and no other file action writes, replaces or renames the project
// meanwhile. The render lock is held only to take the document or to put a
// project in place; files are read and written without it. Every file path
// goes through the path policy.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "engine/loop/loop_clock.h"
#include "foundation/config.h"
#include "foundation/config/startup.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "network/http/conn.h"
#include "project/field.h"
#include "project/project.h"
#include "project/project_file.h"
#include "project/screen.h"
#include "webapi/project_route.h"

namespace corvane::webapi {

namespace {

namespace fs = std::filesystem;
using project::Field;
using project::Screen;

constexpr const char* kScreensPrefix = "$[screens]/";

const json& cannotSave()
{
    static const json message = {{"message", "Cannot save project"}};
    return message;
}

// ------------------------------------------------------------- project files

// The file of project.save and project.load: the default "default.zpp" in
// the work folder for an empty path, a bare file name in the work folder, a
// folder path (ending in a separator) with "default.zpp" in it, any other
// path as it is; then the path variables expanded.
std::wstring projectFilePath(const Engine& e, const std::string& text)
{
    const std::wstring p = nkx::str::fromUtf8(text);
    const size_t sep = p.find_last_of(L"/\\");
    std::wstring resolved;
    if (p.empty())
        resolved = nkx::fs::toWide(e.workFolder / project::kDefaultProjectFile);
    else if (sep == std::wstring::npos)
        resolved = nkx::fs::toWide(e.workFolder) + L"/" + p;
    else if (sep + 1 == p.size())
        resolved = p + nkx::str::fromUtf8(project::kDefaultProjectFile);
    else
        resolved = p;
    return e.expandPath(resolved);
}

PathPolicy::e_checked checkPath(const Engine& e, const std::wstring& path, PathPolicy::Use use)
{
    const std::string text = nkx::str::toUtf8(path);
    PathPolicy::e_checked checked = PathPolicy::of(e).check(text, use);
    if (!checked.ok)
        e.error("project file refused ({}): {}", checked.reason, text);
    return checked;
}

// Both as file-system paths: '\\' and '/' alike, "a/./b" as "a/b".
bool samePath(const std::wstring& a, const std::wstring& b)
{
    if (a.empty() || b.empty())
        return false;
    return nkx::fs::toPath(a).lexically_normal() == nkx::fs::toPath(b).lexically_normal();
}

// The current project's document and uid, taken under the render lock.
struct e_snapshot {
    bool found = false;
    json doc;
    std::uint64_t uid = 0;
    std::string path; // its "path"
};

e_snapshot snapshot(Engine& e)
{
    e_snapshot s;
    std::lock_guard lock(e.renderLock);
    if (const Project* p = e.findByPath<Project>("project")) {
        s.found = true;
        s.doc = p->toJson();
        s.uid = p->uid();
        s.path = nkx::jpath::getString(p->values(), "path", "");
    }
    return s;
}

// Writes the document; after a written file the project, if it is still
// the one the document was taken from, gets "path" and is marked saved,
// and the in-place autosave starts a new period. The caller holds the
// project-save lock.
bool writeProject(Engine& e, const e_snapshot& s, const fs::path& path)
{
    if (!nkx::jpath::saveFile(s.doc, path)) {
        e.error("Project not saved to [{}]", path.string());
        return false;
    }
    {
        std::lock_guard lock(e.renderLock);
        Project* p = e.findByPath<Project>("project");
        if (p != nullptr && p->uid() == s.uid) {
            nkx::jpath::set(p->values(), "path", path.string());
            p->saved = true;
            p->saveTime = p->clock();
        }
    }
    e.autosaveTime = loop::now();
    e.ok("Saved [{}]", path.string());
    return true;
}

// Moves the running project into the trash; the caller holds the render lock.
void trashProject(Engine& e)
{
    if (Project* old = e.findByPath<Project>("project"))
        moveToTrash(e, *old);
}

bool newProject(const e_call& call)
{
    Engine& e = call.engine;
    Obj::ScopeLog scope(&e, "project::new()");
    {
        std::lock_guard saveLock(e.projectSaveLock);
        // Built before the render lock: its constructor takes uids.
        auto made = std::make_unique<Project>(&e, "project", true);
        std::lock_guard lock(e.renderLock);
        trashProject(e);
        e.appendChild(std::move(made));
    }
    e.notify("project-loaded", 1);
    return call.conn.reply(200, "", "application/json");
}

bool saveProject(const e_call& call)
{
    Engine& e = call.engine;
    Obj::ScopeLog scope(&e, "project::save()");
    std::lock_guard saveLock(e.projectSaveLock);
    const std::wstring path = projectFilePath(e, nkx::jpath::getString(call.body, "path", ""));
    const PathPolicy::e_checked checked = checkPath(e, path, PathPolicy::Use::Write);
    if (!checked.ok)
        return call.conn.replyJSON(401, cannotSave());
    const e_snapshot s = snapshot(e);
    if (!s.found)
        return call.conn.sendStatus(400);
    if (!writeProject(e, s, checked.path))
        return call.conn.replyJSON(401, cannotSave());
    return ProjectReply::document(s.doc).send(call.conn);
}

bool loadProject(const e_call& call)
{
    Engine& e = call.engine;
    Obj::ScopeLog scope(&e, "project::load()");
    std::lock_guard saveLock(e.projectSaveLock);
    const std::wstring path = projectFilePath(e, nkx::jpath::getString(call.body, "path", ""));
    const PathPolicy::e_checked checked = checkPath(e, path, PathPolicy::Use::Read);
    json doc;
    const nkx::jpath::LoadResult read =
        checked.ok ? nkx::jpath::loadFileResult(doc, checked.path) : nkx::jpath::LoadResult::missing;
    if (read == nkx::jpath::LoadResult::missing)
        return call.conn.replyJSON(401, {{"message", "Project file not found"}});
    if (read != nkx::jpath::LoadResult::ok || !doc.is_object())
        return call.conn.replyJSON(401, {{"message", "Cannot open project"}});

    bool startUp = false;
    {
        std::lock_guard lock(e.renderLock);
        // Checked before anything changes: without a configuration the
        // running project stays.
        const Config* config = getConfig(&e);
        if (config == nullptr)
            return call.conn.sendStatus(500);
        if (const config::Startup* startup = config->getStartup()) {
            const std::wstring configured = nkx::str::fromUtf8(startup->getString("project", ""));
            startUp = samePath(path, configured) || samePath(path, e.expandPath(configured));
        }
        trashProject(e);
        e.startupArgs = nullptr;
    }
    if (startUp) {
        // The start-up processing sets the main loop's own state (show
        // mode, the automatic play): the main loop runs it at its next turn.
        e.log("Start-up processing asked for {}", checked.path.string());
        e.startupRequested.store(true);
    } else {
        // Built and loaded before the render lock, as at start-up: its media
        // open their files meanwhile.
        auto made = std::make_unique<Project>(&e, "project", false);
        made->fromJson(doc);
        nkx::jpath::set(made->values(), "path", checked.path.string());
        {
            std::lock_guard lock(e.renderLock);
            e.appendChild(std::move(made));
        }
        e.notify("project-loaded", 1);
    }
    return ProjectReply::document(std::move(doc)).send(call.conn);
}

// A name without any folder part.
bool bareFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

bool renameProject(const e_call& call)
{
    Engine& e = call.engine;
    Obj::ScopeLog scope(&e, "project::rename()");
    std::lock_guard saveLock(e.projectSaveLock);
    const std::string name = nkx::jpath::getString(call.body, "newname", "");
    if (name.empty())
        return call.conn.sendStatus(401);
    e.log("rename to {}", nkx::str::narrow(nkx::str::fromUtf8(name)));
    if (!bareFileName(name)) {
        e.error("rename refused: the new name is no bare file name");
        return call.conn.replyJSON(401, cannotSave());
    }
    const e_snapshot s = snapshot(e);
    if (!s.found)
        return call.conn.sendStatus(400);

    const std::wstring oldPath = e.expandPath(nkx::str::fromUtf8(s.path));
    const fs::path folder = s.path.empty() ? e.workFolder : nkx::fs::toPath(oldPath).parent_path();
    fs::path target = folder / fs::path(name);
    if (target.extension().empty())
        target += project::kProjectExtension;
    const PathPolicy::e_checked checked = checkPath(e, nkx::fs::toWide(target), PathPolicy::Use::Write);
    if (!checked.ok || !writeProject(e, s, checked.path))
        return call.conn.replyJSON(401, cannotSave());

    // Only after the new file is written, and only a file inside the roots.
    if (!s.path.empty()) {
        const PathPolicy::e_checked old = checkPath(e, oldPath, PathPolicy::Use::Write);
        std::error_code ec;
        if (old.ok && old.path != checked.path)
            fs::remove(old.path, ec);
    }
    return ProjectReply::document(s.doc).send(call.conn);
}

// -------------------------------------------------------------------- screens

ProjectReply addScreen(const e_project_call& x)
{
    x.engine().log("screens.add");
    Screen* screen = x.project.addChild<Screen>("screen");
    screen->setUid(x.uids[0]);
    const std::int64_t n = x.project.nextScreenIndex();
    screen->setName(fmt::format("screen{}", n));
    nkx::jpath::set(screen->values(), "name", fmt::format("Screen #{}", n));

    Field* field = x.project.addChild<Field>("field");
    field->setUid(x.uids[1]);
    const std::int64_t m = x.project.nextFieldIndex();
    field->setName(fmt::format("field{}", m));
    nkx::jpath::set(field->values(), "name", fmt::format("Field #{}", m));
    nkx::jpath::set(field->values(), "screen", kScreensPrefix + screen->name());
    return ProjectReply::json(200, screen->toJson());
}

ProjectReply deleteScreen(const e_project_call& x)
{
    return deleteOf(x, "uid", "Screen>", isExactly<Screen>);
}

// --------------------------------------------------------------------- fields

ProjectReply addField(const e_project_call& x)
{
    x.engine().log("fields.add");
    Field* field = x.project.addChild<Field>("field");
    field->setUid(x.uids[0]);
    const std::int64_t m = x.project.nextFieldIndex();
    field->setName(fmt::format("field{}", m));
    nkx::jpath::set(field->values(), "name", "New Field");
    // A uid that names no screen falls back to the project's first screen.
    Screen* screen = findExact<Screen>(x.project, x.uid("screen-uid"));
    if (screen == nullptr) {
        const auto screens = x.project.getChildren<Screen>();
        screen = screens.empty() ? nullptr : screens.front();
    }
    if (screen != nullptr)
        nkx::jpath::set(field->values(), "screen", kScreensPrefix + screen->name());
    return ProjectReply::json(200, field->toJson());
}

ProjectReply deleteField(const e_project_call& x)
{
    return deleteOf(x, "uid", "Screen Field>", isExactly<Field>);
}

} // namespace

const ActionTable kProjectFileActions{
    "POST project project",
    {
        {"new", newProject},
        {"save", saveProject},
        {"load", loadProject},
        {"rename", renameProject},
    },
    {501},
};

const ActionTable kScreenActions{
    "POST project screens",
    {
        {"add", locked<addScreen, 2>},
        {"delete", locked<deleteScreen>},
    },
    {501},
};

const ActionTable kFieldActions{
    "POST project fields",
    {
        {"add", locked<addField, 1>},
        {"delete", locked<deleteField>},
    },
    {501},
};

} // namespace corvane::webapi
