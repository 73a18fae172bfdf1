// POST "project", kinds "cue" and "media": the cue markers of a timeline
// (add, move, delete), the items of a cue list (previous, next, go-to),
// and media files added to tracks and cue lists, moved, replaced, deleted,
// shown, started and seeked.
//
// A media path arrives as UTF-8 and has its path variables expanded; a
// path to a file must then pass the path policy, or it is answered as a
// file that does not exist. A virtual path (its first element a variable
// that names no folder, such as a live feed) goes to the media handlers as
// it is, and they decide.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/project.h"
#include "project/timeline.h"
#include "project/track.h"
#include "webapi/project_route.h"

namespace corvane::webapi {

namespace {

namespace fs = std::filesystem;
using project::Composition;
using project::Cue;
using project::CueList;
using project::Timeline;
using project::Track;

// Same lookup rule as findComposition: null for an unknown uid or a non-Media object, so the
// callers treat both alike.
Media* findMedia(const e_project_call& x, std::uint64_t uid)
{
    Obj* o = findInProject(x.project, uid);
    return o != nullptr && o->isFamily<Media>() ? dynamic_cast<Media*>(o) : nullptr;
}

// ------------------------------------------------------------------------ cue

ProjectReply addCue(const e_project_call& x)
{
    // A "none" action is stored as "custom", and a missing type stays empty. The time offset is
    // read as seconds from values.time-offset.
    std::string type = nkx::jpath::getString(x.body(), "values.action.type", "");
    if (type == "none")
        type = "custom";
    const double offset = x.seconds("values.time-offset");
    // Only an exact Timeline takes cues. Any other uid answers 400 before a child is added.
    Timeline* timeline = findExact<Timeline>(x.project, x.uid("dest-uid"));
    if (timeline == nullptr)
        return ProjectReply::status(400);
    const std::int64_t current = nkx::jpath::getInt64(timeline->values(), "cue.current_index", 0);
    // Cue numbers follow the timeline's cue.current_index: with 4 stored, the new cue gets index 5
    // and the name Cue5. At the int64 maximum the index stays there instead of overflowing.
    const std::int64_t index = current < std::numeric_limits<std::int64_t>::max() ? current + 1 : current;
    Cue* cue = timeline->addChild<Cue>("cue");
    cue->setUid(x.uids[0]);
    // The object name uses the composition's cue counter, which is separate from the index kept in
    // the cue's values.
    if (Composition* comp = cue->findParent<Composition>())
        cue->setName(fmt::format("cue{}", comp->nextCueIndex()));
    json& v = cue->values();
    nkx::jpath::set(v, "time-offset", offset);
    nkx::jpath::set(v, "action.type", type);
    nkx::jpath::set(v, "index", index);
    nkx::jpath::set(v, "name", fmt::format("Cue{}", index));
    // The counter is written back so the next cue gets the following number.
    nkx::jpath::set(timeline->values(), "cue.current_index", index);
    return ProjectReply::document(cue->toJson());
}

ProjectReply moveCue(const e_project_call& x)
{
    // Only values.time-offset changes, on whatever object the uid names; parent and order stay. An
    // unknown uid answers 400.
    Obj* o = findInProject(x.project, x.uid("src-uid"));
    if (o == nullptr)
        return ProjectReply::status(400);
    nkx::jpath::set(o->values(), "time-offset", x.seconds("time-offset"));
    return ProjectReply::ok();
}

ProjectReply deleteCue(const e_project_call& x)
{
    return deleteOf(x, "src-uid", "Cue>", isExactly<Cue>);
}

// The cue list of cue.prev and cue.next with its playing item.
struct e_playing {
    // Null when comp-uid names no exact CueList.
    CueList* list = nullptr;
    // Null when the list has no current item or the item is not Media. A non-null item implies a
    // non-null list.
    Media* item = nullptr;
};

e_playing playingItem(const e_project_call& x)
{
    e_playing p;
    p.list = findExact<CueList>(x.project, x.uid("comp-uid"));
    if (p.list != nullptr)
        p.item = dynamic_cast<Media*>(p.list->getCurrentMedia());
    return p;
}

ProjectReply previousCue(const e_project_call& x)
{
    const e_playing p = playingItem(x);
    if (p.item == nullptr)
        return ProjectReply::status(404);
    // An item the list does not contain answers 404. At index 0 there is nothing before it, and
    // the reply is ok without a change; at index 2 the list goes to item 1.
    const std::int64_t at = p.list->indexOfMedia(p.item);
    if (at < 0)
        return ProjectReply::status(404);
    if (at > 0)
        p.list->gotoCue(p.list->getMedia(at - 1));
    return ProjectReply::ok();
}

ProjectReply nextCue(const e_project_call& x)
{
    const e_playing p = playingItem(x);
    if (p.item == nullptr)
        return ProjectReply::status(404);
    // getNextCue gives null at the end of the list; then nothing changes and the reply is still
    // ok.
    if (Media* next = p.item->getNextCue())
        p.list->gotoCue(next);
    return ProjectReply::ok();
}

ProjectReply gotoCue(const e_project_call& x)
{
    // Only logs the requested cue-uid and answers ok; no cue is changed.
    x.engine().log("Cue> Goto {}", x.uid("cue-uid"));
    return ProjectReply::ok();
}

// ---------------------------------------------------------------------- media

// The path a media request names, as the loader gets it.
struct e_media_path {
    // False until a check passes, so every early return of resolveMediaPath yields a refused path.
    bool allowed = false;
    // Set for a path that still starts with "$[" after expansion. Such a path is never checked
    // against the file system.
    bool isVirtual = false;
    // The expanded path for a virtual one; otherwise the policy's checked path in wide form.
    std::wstring path;
    std::string text; // as requested, for the log
};

// Runs before the render lock: the policy looks at the file system.
e_media_path resolveMediaPath(const Engine& engine, const std::string& text)
{
    e_media_path m;
    m.text = text;
    // Expansion runs first, so a variable naming a folder becomes a real path for the policy. A
    // path still starting with "$[" after normalising is handled as virtual.
    const std::wstring expanded = engine.expandPath(nkx::str::fromUtf8(text));
    const std::string utf8 = PathPolicy::normalise(nkx::str::toUtf8(expanded));
    if (utf8.starts_with("$[")) {
        // Names no file of ours; only a way up out of it is refused.
        std::vector<std::wstring> parts;
        // A virtual path is refused if any element is "..", or if its UTF-8 text holds a byte
        // below 0x20. Bytes of multi-byte characters are 0x80 or more and pass.
        nkx::str::splitPath(expanded, parts);
        for (const std::wstring& part : parts)
            if (part == L"..")
                return m;
        for (const char c : utf8)
            if (static_cast<unsigned char>(c) < 0x20)
                return m;
        m.allowed = true;
        m.isVirtual = true;
        m.path = expanded;
        return m;
    }
    // Files are checked for reading. A refusal logs the policy's reason with the text as requested
    // and leaves allowed false.
    const PathPolicy::e_checked checked = PathPolicy::of(engine).check(utf8, PathPolicy::Use::Read);
    if (!checked.ok) {
        engine.error("media path refused ({}): {}", checked.reason, text);
        return m;
    }
    m.allowed = true;
    // The path kept is the one the policy returns, not the expanded text.
    m.path = nkx::fs::toWide(checked.path);
    return m;
}

bool fileExists(const e_media_path& m)
{
    // The error_code overload keeps a failing exists call from throwing; such a path counts as
    // missing. A virtual path counts as existing with no look at the disk.
    std::error_code ec;
    return m.allowed && (m.isVirtual || fs::exists(nkx::fs::toPath(m.path), ec));
}

Obj* mediaDestination(const e_project_call& x)
{
    // Media go only into an exact CueList or Track. Anything else gives null, which the callers
    // answer with 400.
    Obj* o = findInProject(x.project, x.uid("dest-uid"));
    return o != nullptr && (o->isType<CueList>() || o->isType<Track>()) ? o : nullptr;
}

// The initial values of a new media: a copy of the body's "values".
json initialValues(const e_project_call& x)
{
    // Copied whatever its JSON type. A body without values gives a null json.
    const auto v = x.body().find("values");
    return v != x.body().end() ? *v : json();
}

// media.add from its load on: loads into dest, applies the defaults, places,
// numbers and starts the media. Null, with the reply set, on failure.
Media* loadInto(const e_project_call& x, const e_media_path& path, const json& values, Obj& dest,
                ProjectReply& reply)
{
    // The configuration is checked before loading, so a missing one answers 500 with nothing
    // added.
    const Config* config = getConfig(&x.engine());
    if (config == nullptr) {
        reply = ProjectReply::status(500);
        return nullptr;
    }
    // A refused path is never loaded and answers 404, like a file that fails to load.
    Media* media = path.allowed ? x.engine().loadMediaByPath(path.path, values, &dest, 0) : nullptr;
    if (media == nullptr) {
        x.engine().error("Cannot load media");
        reply = ProjectReply::status(404);
        return nullptr;
    }
    // Fade defaults from the video configuration, then a track's own defaults, are applied before
    // the media is placed.
    if (const config::Video* video = config->getVideo())
        video->applyFadeDefaults(media);
    if (dest.isType<Track>())
        Track::applyDefaults(static_cast<const Track&>(dest), media);
    // after-uid defaults to 0. A failed placement answers 500, although the media has already been
    // loaded by then.
    if (place(x.project, *media, dest, x.integer("after-uid", 0)) != Placement::placed) {
        x.engine().error("Cannot place media after uid {}", x.integer("after-uid", 0));
        reply = ProjectReply::status(500);
        return nullptr;
    }
    // The name comes from the composition above the new place. With no composition above, the
    // media is not renamed.
    if (Composition* comp = media->findParent<Composition>())
        media->setName(fmt::format("media{}", comp->nextMediaIndex()));
    media->start();
    // The reply is built after start, from the started media.
    reply = ProjectReply::json(200, media->toJson());
    return media;
}

ProjectReply addMedia(const e_project_call& x, const e_media_path& path)
{
    // An unknown or wrong destination answers 400 before any load.
    Obj* dest = mediaDestination(x);
    if (dest == nullptr)
        return ProjectReply::status(400);
    ProjectReply reply;
    loadInto(x, path, initialValues(x), *dest, reply);
    return reply;
}

bool addMediaAction(const e_call& call)
{
    // The path is resolved before runLocked, outside the render lock, since the policy reads the
    // file system. The 0 is the uid count, as loadInto reads none from x.uids.
    const e_media_path path = resolveMediaPath(call.engine, nkx::jpath::getString(call.body, "path", ""));
    return runLocked(call, 0, [&path](const e_project_call& x) { return addMedia(x, path); });
}

ProjectReply replaceMedia(const e_project_call& x, const e_media_path& path, bool exists)
{
    const std::uint64_t replaceUid = x.uid("replace-uid");
    // The log line is written first, even for a request that then fails.
    x.engine().log("media.replace(dest-uid={},replace-uid={},path={},toff={:.4f}", x.uid("dest-uid"), replaceUid,
                   path.text, x.seconds("values.time-offset"));
    // A missing or refused file, or a replace-uid of 0, answers 404 before any lookup, so the
    // replaced media stays.
    if (!exists || replaceUid == 0)
        return ProjectReply::status(404);
    Media* replaced = findMedia(x, replaceUid);
    if (replaced == nullptr) {
        x.engine().error("Object not found");
        return ProjectReply::status(404);
    }
    // The new media inherits the old one's duration, or 0.0 when it has none. With values {"name":
    // "a"} and an old duration of 12.5, the load gets {"name": "a", "duration": 12.5}. Non-object
    // values are first replaced by an empty object so the key can be set.
    const double duration = nkx::jpath::getDouble(replaced->values(), "duration", 0.0);
    Obj* dest = mediaDestination(x);
    if (dest == nullptr)
        return ProjectReply::status(400);
    json values = initialValues(x);
    if (!values.is_object())
        values = json::object();
    values["duration"] = duration;
    ProjectReply reply;
    // The old media goes to the trash only after the new one is loaded and placed. A failed trash
    // is logged, but the reply stays the new media's 200.
    if (loadInto(x, path, values, *dest, reply) != nullptr && !moveToTrash(x.engine(), *replaced))
        x.engine().error("Cannot move the replaced media {} into the trash", replaceUid);
    return reply;
}

bool replaceMediaAction(const e_call& call)
{
    const e_media_path path = resolveMediaPath(call.engine, nkx::jpath::getString(call.body, "path", ""));
    // exists is also taken before the lock, while the file system is looked at.
    const bool exists = fileExists(path);
    return runLocked(call, 0, [&path, exists](const e_project_call& x) { return replaceMedia(x, path, exists); });
}

ProjectReply moveMedia(const e_project_call& x)
{
    // Both uids are looked up in the whole project. Unlike the group and track moves, an unknown
    // one answers 404.
    Obj* src = findInProject(x.project, x.uid("src-uid"));
    Obj* dest = findInProject(x.project, x.uid("dest-uid"));
    if (src == nullptr || dest == nullptr)
        return ProjectReply::status(404);
    bool moved = false;
    ProjectReply reply = moveObject(x, *src, *dest, &moved);
    // The time offset is set from values.time-offset only when moveObject reports a move, so a
    // refused move leaves it as it was.
    if (moved)
        nkx::jpath::set(src->values(), "time-offset", x.seconds("values.time-offset"));
    return reply;
}

ProjectReply deleteMedia(const e_project_call& x)
{
    const std::uint64_t uid = x.uid("src-uid");
    x.engine().log("media-delete> uid={}", uid);
    Obj* o = findInProject(x.project, uid);
    // An unknown uid and a failed trash both answer 501.
    if (o == nullptr) {
        x.engine().error("Object not found");
        return ProjectReply::status(501);
    }
    if (!moveToTrash(x.engine(), *o))
        return ProjectReply::status(501);
    x.engine().ok("parent={}", o->parent()->name());
    return ProjectReply::ok();
}

// Answers 501 also after the seek.
ProjectReply setMediaTime(const e_project_call& x)
{
    const std::uint64_t uid = x.uid("src-uid");
    const double t = x.seconds("time");
    x.engine().log("MEDIA set time uid={} time={:.4f}", uid, t);
    // The seek goes to the composition above the media, not to the media itself. A missing media,
    // or one with no composition above it, is skipped silently.
    if (Media* media = findMedia(x, uid))
        if (Composition* comp = media->findParent<Composition>())
            comp->seek(t, 0);
    return ProjectReply::status(501);
}

ProjectReply playMedia(const e_project_call& x)
{
    const std::uint64_t uid = x.uid("src-uid");
    x.engine().log("MEDIA play uid={}", uid);
    Media* media = findMedia(x, uid);
    // Only a media directly inside a cue list can be played; it becomes the list's current cue
    // through gotoCue. Anything else answers 501.
    if (media == nullptr || media->parent() == nullptr || !media->parent()->isType<CueList>())
        return ProjectReply::status(501);
    static_cast<CueList*>(media->parent())->gotoCue(media);
    return ProjectReply::ok();
}

// Any object of the project, whatever its class.
ProjectReply showMedia(const e_project_call& x)
{
    return showOf(x, "Media>", nullptr);
}

} // namespace

// Every cue action runs under locked<>, and only add asks for a uid.
const ActionTable kCueActions{
    "POST project cue",
    {
        {"add", locked<addCue, 1>},
        {"move", locked<moveCue>},
        {"delete", locked<deleteCue>},
        {"prev", locked<previousCue>},
        {"next", locked<nextCue>},
        {"goto", locked<gotoCue>},
    },
    {501},
};

// add and replace are plain handlers, not locked<>. They resolve the path first, and replace also
// checks the file, before taking the lock through runLocked themselves.
const ActionTable kMediaActions{
    "POST project media",
    {
        {"add", addMediaAction},
        {"move", locked<moveMedia>},
        {"replace", replaceMediaAction},
        {"delete", locked<deleteMedia>},
        {"set-time", locked<setMediaTime>},
        {"play", locked<playMedia>},
        {"show", locked<showMedia>},
    },
    {501},
};

} // namespace corvane::webapi
