#pragma once
// A ProjectApi with the target handlers of a running Engine: the group
// "target-manager" with the zsys handler, whose custom target sets load
// from (and save to) the work folder's "target" folder.

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/group.h"
#include "foundation/nkx/fs.h"
#include "project_api.h"
#include "render/targets/target.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "render/targets/zsys/manager.h"

namespace corvane::test {

class TargetApi : public ProjectApi {
public:
    TargetApi()
    {
        std::lock_guard lock(e.renderLock);
        auto* zsys = e.addChild<Group>("target-manager")->addChild<th::zsys::Manager>("zsys");
        zsys->start();
    }

    // Opens the target of the path through the Engine's cache, as the GL
    // thread does when a screen names it; its uid (0 when none opened).
    std::uint64_t openTarget(const std::wstring& path)
    {
        std::lock_guard lock(e.renderLock);
        Target* t = e.getTarget(path);
        return t != nullptr ? t->uid() : 0;
    }

    // The number of children of the zsys handler.
    size_t zsysChildren()
    {
        std::lock_guard lock(e.renderLock);
        return e.findByPath("target-manager.zsys")->children().size();
    }

    // The custom target "<set file>/<name>" as a fresh load of the set
    // folder reads it; false when it is not in the files.
    bool savedTarget(const std::string& fullName, th::zsys::CTarget& out) const
    {
        th::zsys::CTargetSetList list(nullptr, "check");
        list.load(nkx::fs::toWide(e.workFolder / "target"));
        const th::zsys::CTarget* t = list.findTarget(fullName);
        if (t == nullptr)
            return false;
        out.x = t->x;
        out.y = t->y;
        out.w = t->w;
        out.h = t->h;
        return true;
    }
};

} // namespace corvane::test
