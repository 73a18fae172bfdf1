// POST "project", kinds "composition", "group" and "track": the timeline
// editor adds, reorders, moves, deletes, shows and hides them; the
// transport buttons play, stop, pause and seek compositions.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/group.h"
#include "project/project.h"
#include "project/timeline.h"
#include "project/track.h"
#include "webapi/project_route.h"

namespace corvane::webapi {

namespace {

using project::Composition;
using project::CueList;
using project::Group;
using project::Timeline;
using project::Track;

// Type test handed to deleteOf. It accepts the whole Composition family, where groups and tracks
// below pass isExactly<...> for one exact class.
bool isComposition(const Obj& obj)
{
    return obj.isFamily<Composition>();
}

// Null both for an unknown uid and for an object outside the Composition family, so callers answer
// 404 for either. The isFamily check guards the dynamic_cast.
Composition* findComposition(const e_project_call& x, std::uint64_t uid)
{
    Obj* o = findInProject(x.project, uid);
    return o != nullptr && o->isFamily<Composition>() ? dynamic_cast<Composition*>(o) : nullptr;
}

// A new object's reply after the placement rule: its saved form, or 500
// when the placement failed (it stays where it was added).
ProjectReply placedReply(const e_project_call& x, Obj& made, Obj& parent, std::int64_t afterUid)
{
    // afterUid goes to the placement rule unchanged. addGroup passes 0 by default and addTrack -1,
    // as their after-uid defaults.
    if (place(x.project, made, parent, afterUid) != Placement::placed) {
        x.engine().error("Cannot place {} after uid {}", made.name(), afterUid);
        return ProjectReply::status(500);
    }
    return ProjectReply::json(200, made.toJson());
}

// ---------------------------------------------------------------- composition

ProjectReply addComposition(const e_project_call& x)
{
    // The type is read before anything is added: an empty or unknown type answers 501 and the
    // project stays as it was. "playlist" is taken as a cue list.
    const std::string type = nkx::jpath::getString(x.body(), "type", "");
    Composition* made = nullptr;
    if (type == "timeline")
        made = x.project.addChild<Timeline>("timeline");
    else if (type == "cuelist" || type == "playlist")
        made = x.project.addChild<CueList>("cuelist");
    else
        return ProjectReply::status(501);
    // x.uids[0] is the one uid this action's table entry counts for (locked<addComposition, 1>).
    made->setUid(x.uids[0]);
    // One counter gives both names: with n = 3 the object is named comp3 and its values.name,
    // shown to the user, is "Composition #3".
    const std::int64_t n = x.project.nextCompositionIndex();
    made->setName(fmt::format("comp{}", n));
    nkx::jpath::set(made->values(), "name", fmt::format("Composition #{}", n));
    return ProjectReply::json(200, made->toJson());
}

ProjectReply moveComposition(const e_project_call& x)
{
    // dest-pos counts only compositions, not all of the project's children, so it is turned into a
    // child index below before moveTo.
    const std::int64_t src = x.integer("src-uid");
    const std::int64_t dest = x.integer("dest-uid");
    const std::int64_t destPos = x.integer("dest-pos");
    Obj::ScopeLog scope(&x.engine(), "Composition> move src_uid={} dest_uid={} dest_pos={}", src, dest, destPos);
    Composition* comp = findComposition(x, static_cast<std::uint64_t>(src));
    if (comp == nullptr)
        return ProjectReply::status(404);

    // The child index of every composition, then the number of children.
    std::vector<std::int64_t> positions;
    const auto& children = x.project.children();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]->isFamily<Composition>())
            positions.push_back(static_cast<std::int64_t>(i));
    // The closing entry is the end of the child list, the target for a move past the last
    // composition. With children [screen, timeline, field, cue list], positions is [1, 3, 4].
    positions.push_back(static_cast<std::int64_t>(children.size()));
    // Logs every candidate index, the end entry included, for tracing a move.
    for (const std::int64_t p : positions)
        x.engine().log("{}", p);

    // last indexes the end entry, and a negative dest-pos or one past it clamps there. In the
    // example, dest-pos 1 moves to child index 3, and dest-pos -1 or 9 moves to child index 4, the
    // end.
    const std::int64_t last = static_cast<std::int64_t>(positions.size()) - 1;
    const std::int64_t p = destPos < 0 || destPos > last ? last : destPos;
    comp->moveTo(&x.project, static_cast<int>(positions[static_cast<size_t>(p)]));
    x.engine().ok("Done!");
    return ProjectReply::ok();
}

ProjectReply deleteComposition(const e_project_call& x)
{
    return deleteOf(x, "src-uid", "Composition>", isComposition);
}

ProjectReply setCompositionTime(const e_project_call& x)
{
    // The time comes from the body's "time" as seconds. An unknown uid or a non-composition
    // answers 404 before any seek.
    const std::uint64_t uid = x.uid("src-uid");
    const double t = x.seconds("time");
    x.engine().log("COMP> set time uid={} time={:.4f}", uid, t);
    Composition* comp = findComposition(x, uid);
    if (comp == nullptr)
        return ProjectReply::status(404);
    comp->stampSeek();
    comp->seek(t, 0);
    return ProjectReply::ok();
}

ProjectReply playComposition(const e_project_call& x)
{
    // Play, stop and pause share one shape: log, look up the composition by src-uid, answer 404
    // when there is none, then make a single call on it.
    const std::uint64_t uid = x.uid("src-uid");
    x.engine().log("COMP> play uid={}", uid);
    Composition* comp = findComposition(x, uid);
    if (comp == nullptr)
        return ProjectReply::status(404);
    comp->play("");
    return ProjectReply::ok();
}

ProjectReply stopComposition(const e_project_call& x)
{
    const std::uint64_t uid = x.uid("src-uid");
    x.engine().log("COMP> stop uid={}", uid);
    Composition* comp = findComposition(x, uid);
    if (comp == nullptr)
        return ProjectReply::status(404);
    comp->stop();
    return ProjectReply::ok();
}

ProjectReply pauseComposition(const e_project_call& x)
{
    const std::uint64_t uid = x.uid("src-uid");
    x.engine().log("COMP> pause uid={}", uid);
    Composition* comp = findComposition(x, uid);
    if (comp == nullptr)
        return ProjectReply::status(404);
    comp->pause();
    return ProjectReply::ok();
}

// Any object of the project, whatever its class.
ProjectReply showComposition(const e_project_call& x)
{
    return showOf(x, "Composition>", nullptr);
}

// ---------------------------------------------------------------------- group

ProjectReply addGroup(const e_project_call& x)
{
    // after-uid defaults to 0 here, where addTrack uses -1. The destination must be exactly a
    // Timeline, checked before a child is added, so a bad uid changes nothing.
    const std::int64_t after = x.integer("after-uid", 0);
    Timeline* dest = findExact<Timeline>(x.project, x.uid("dest-uid"));
    if (dest == nullptr)
        return ProjectReply::status(400);
    Group* group = dest->addChild<Group>("group");
    group->setUid(x.uids[0]);
    // The group number comes from the destination timeline's own counter, not the project's.
    group->setName(fmt::format("group{}", dest->nextGroupIndex()));
    return placedReply(x, *group, *dest, after);
}

ProjectReply moveGroup(const e_project_call& x)
{
    // The destination must be exactly a Timeline. An unknown uid for either side answers 400;
    // otherwise moveObject does the move and builds the reply.
    Obj* src = findInProject(x.project, x.uid("src-uid"));
    Timeline* dest = findExact<Timeline>(x.project, x.uid("dest-uid"));
    if (src == nullptr || dest == nullptr)
        return ProjectReply::status(400);
    return moveObject(x, *src, *dest);
}

ProjectReply deleteGroup(const e_project_call& x)
{
    // An exact class test, unlike deleteComposition's family test.
    return deleteOf(x, "src-uid", "Group>", isExactly<Group>);
}

ProjectReply showGroup(const e_project_call& x)
{
    return showOf(x, "Group>", isExactly<Group>);
}

// ---------------------------------------------------------------------- track

Obj* trackParent(const e_project_call& x, std::uint64_t uid)
{
    // Only a Timeline or a Group, by exact type, can hold tracks. Anything else gives null, and
    // the callers answer 400.
    Obj* o = findInProject(x.project, uid);
    return o != nullptr && (o->isType<Timeline>() || o->isType<Group>()) ? o : nullptr;
}

ProjectReply addTrack(const e_project_call& x)
{
    const std::int64_t after = x.integer("after-uid", -1);
    Obj* dest = trackParent(x, x.uid("dest-uid"));
    if (dest == nullptr)
        return ProjectReply::status(400);
    Track* track = dest->addChild<Track>("track");
    track->setUid(x.uids[0]);
    // The timeline itself, or the timeline above the group.
    if (Composition* comp = track->findParent<Composition>())
        track->setName(fmt::format("track{}", comp->nextTrackIndex()));
    // With no Composition above the destination the track is not renamed, and no track number is
    // taken.
    return placedReply(x, *track, *dest, after);
}

ProjectReply moveTrack(const e_project_call& x)
{
    Obj* src = findInProject(x.project, x.uid("src-uid"));
    // Same checks as moveGroup, with trackParent widening the destination to a group as well as a
    // timeline.
    Obj* dest = trackParent(x, x.uid("dest-uid"));
    if (src == nullptr || dest == nullptr)
        return ProjectReply::status(400);
    return moveObject(x, *src, *dest);
}

ProjectReply deleteTrack(const e_project_call& x)
{
    return deleteOf(x, "src-uid", "Track>", isExactly<Track>);
}

ProjectReply showTrack(const e_project_call& x)
{
    return showOf(x, "Track>", isExactly<Track>);
}

} // namespace

// Each handler runs through locked<>. The second argument on the add entries matches how many
// entries of x.uids the handler reads: one here, two for screens.
const ActionTable kCompositionActions{
    "POST project composition",
    {
        {"add", locked<addComposition, 1>},
        {"move", locked<moveComposition>},
        {"delete", locked<deleteComposition>},
        {"set-time", locked<setCompositionTime>},
        {"play", locked<playComposition>},
        {"stop", locked<stopComposition>},
        {"pause", locked<pauseComposition>},
        {"show", locked<showComposition>},
    },
    {501},
};

const ActionTable kGroupActions{
    "POST project group",
    {
        {"add", locked<addGroup, 1>},
        {"move", locked<moveGroup>},
        {"delete", locked<deleteGroup>},
        {"show", locked<showGroup>},
    },
    {501},
};

const ActionTable kTrackActions{
    "POST project track",
    {
        {"add", locked<addTrack, 1>},
        {"move", locked<moveTrack>},
        {"delete", locked<deleteTrack>},
        {"show", locked<showTrack>},
    },
    {501},
};

} // namespace corvane::webapi
