#pragma once
// An ApiEngine with what the project route needs of a running Engine: the
// trash, a project (with its default screen and field) and, when asked,
// the HAP media handler. Requests go through curl; the test reads the tree
// under the render lock, as the route's own threads change it under that
// lock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api_engine.h"
#include "engine/trash.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/mh/hap/media_manager.h"
#include "project/project.h"

namespace corvane::test {

class ProjectApi : public ApiEngine {
public:
    explicit ProjectApi(bool withHap = false)
    {
        e.addChild<Trash>("trash");
        if (withHap)
            e.addChild<Group>("media-manager")->addChild<mh::hap::MediaManager>("hap");
        e.addChild<Project>("project", true);
        started = start();
    }

    // POST "project" with the JSON body.
    ApiReply act(const json& body) const { return post("project", body.dump()); }

    // The "_uid" of an action's saved-form reply; 0 when the action failed.
    std::uint64_t add(const json& body) const
    {
        const ApiReply r = act(body);
        json j;
        if (r.status != 200 || !nkx::jpath::parse(r.body, j))
            return 0;
        return static_cast<std::uint64_t>(nkx::jpath::getInt64(j, "_uid", 0));
    }

    std::uint64_t addComposition(const char* type = "timeline") const
    {
        return add({{"req", "composition.add"}, {"type", type}});
    }

    // GET "project" with req=tree, parsed.
    json tree() const
    {
        json j;
        nkx::jpath::parse(get("project?req=tree").body, j);
        return j;
    }

    // Puts a new project (with its default screen and field) in place of
    // the current one.
    void resetProject()
    {
        auto made = std::make_unique<Project>(&e, "project", true);
        std::lock_guard lock(e.renderLock);
        if (Obj* old = e.findChild("project"))
            e.takeChild(old);
        e.appendChild(std::move(made));
    }

    // Builds a T named name as the last child of the object parentUid (0:
    // the project), with a fresh uid, as a scene for the request under test.
    template <typename T>
    std::uint64_t make(std::uint64_t parentUid, const std::string& name)
    {
        const std::uint64_t uid = e.newUid();
        std::lock_guard lock(e.renderLock);
        Obj* parent = parentUid != 0 ? e.findByUid(parentUid) : e.findChild("project");
        if (parent == nullptr)
            return 0;
        parent->addChild<T>(name)->setUid(uid);
        return uid;
    }

    // Runs fn(project) under the render lock.
    template <typename F>
    auto withProject(F&& fn)
    {
        std::lock_guard lock(e.renderLock);
        return fn(*e.findByPath<Project>("project"));
    }

    // The object's name and parent's name, "" when there is none.
    std::pair<std::string, std::string> where(std::uint64_t uid)
    {
        std::lock_guard lock(e.renderLock);
        const Obj* o = e.findByUid(uid);
        if (o == nullptr)
            return {"", ""};
        return {o->name(), o->parent() != nullptr ? o->parent()->name() : ""};
    }

    // The object's values (null when there is none).
    json values(std::uint64_t uid)
    {
        std::lock_guard lock(e.renderLock);
        const Obj* o = e.findByUid(uid);
        return o != nullptr ? o->values() : json();
    }

    bool started = false;
};

} // namespace corvane::test
