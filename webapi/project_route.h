#pragma once
// What the actions of the project route share (webapi/project_*.cpp).
//
// Every tree action runs inside runLocked: the render lock is taken, the
// project found, the action chooses its reply while it reads and changes
// the tree, the lock is released and only then is the reply sent. Objects
// named by a uid are looked up among the project's own descendants only:
// the configuration, the communication objects and the trash are never
// reached through this route.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/obj.h"
#include "webapi/action_table.h"

namespace corvane {
class Project;
}  // namespace corvane

namespace corvane::webapi {

using json = nlohmann::json;

// The one reply of an action, chosen under the render lock and sent after
// it was released.
class ProjectReply {
public:
    // A status line without a body (sendStatus).
    static ProjectReply status(int code);
    // 200 "OK" without a body (sendOK).
    static ProjectReply ok();
    // The value through replyJSON (an object's saved form, a message).
    static ProjectReply json(int code, nlohmann::json value);
    // The value serialised here and sent with the type "application/json"
    // (reply); the project file actions and cue.add answer so.
    static ProjectReply document(nlohmann::json value);
    // Text through reply; type null sends no content type.
    static ProjectReply text(int code, std::string body, const char* type);

    bool send(eth::http::Conn& conn) const;

private:
    enum class Kind { status, ok, json, document, text };
    Kind kind_ = Kind::status;
    int code_ = 200;
    nlohmann::json value_;
    std::string body_;
    const char* type_ = nullptr;
};

// One action's view of the request: the call and the project, valid while
// the action runs (the render lock is held).
struct e_project_call {
    static constexpr size_t kMaxUids = 2;

    const e_call& call;
    Project& project;
    // The uids the action asked for, taken before the render lock: the uid
    // counter is a file, written with a sync, that the frames must not wait
    // for. A uid an action does not use is never given out again.
    std::array<std::uint64_t, kMaxUids> uids{};

    Engine& engine() const { return call.engine; }
    const json& body() const { return call.body; }
    // A uid argument: a JSON integer (a float truncated); def when absent or
    // of another type, so a uid sent as a string reads as def.
    std::int64_t integer(const char* key, std::int64_t def = 0) const;
    std::uint64_t uid(const char* key) const { return static_cast<std::uint64_t>(integer(key)); }
    // A time argument in seconds; def when absent, not a number or not
    // finite.
    double seconds(const char* key, double def = 0.0) const;
};

using ProjectAction = ProjectReply (*)(const e_project_call&);

// Takes uidCount fresh uids, then the render lock; finds the project (400
// when there is none), runs the action, releases the lock and sends the
// action's reply.
bool runLocked(const e_call& call, size_t uidCount, const std::function<ProjectReply(const e_project_call&)>& action);

template <ProjectAction action, size_t uidCount = 0>
bool locked(const e_call& call)
{
    static_assert(uidCount <= e_project_call::kMaxUids);
    return runLocked(call, uidCount, action);
}

// The project's strict descendant with the uid; null for 0 or none.
Obj* findInProject(const Project& project, std::uint64_t uid);

// The same when the object is exactly a T.
template <typename T>
T* findExact(const Project& project, std::uint64_t uid)
{
    Obj* o = findInProject(project, uid);
    return o != nullptr && o->isType<T>() ? static_cast<T*>(o) : nullptr;
}

// Whether an object belongs to the class an action takes.
using ClassTest = bool (*)(const Obj&);
template <typename T>
bool isExactly(const Obj& obj)
{
    return obj.isType<T>();
}

// The deletes: logs "<what> Delete <uid>" (what such as "Group>") and
// moves the object the argument key names into the trash when it passes
// the test; 400 when it does not, or the move fails.
ProjectReply deleteOf(const e_project_call& x, const char* key, const char* what, ClassTest test);

// The show actions: logs "<what> Show/Hide <uid>" and writes "show" :=
// "values.show" (only a JSON boolean counts) straight into the values of
// the object "src-uid" names. With a test, 400 when the object does not
// pass it; without one any object takes it, and none is no failure.
ProjectReply showOf(const e_project_call& x, const char* what, ClassTest test);

// The classes a project is built of, which no move may put elsewhere: the
// compositions, screens, fields, the system and the project.
bool isStructural(const Obj& obj);

// Whether parent is obj itself or lies below it.
bool isWithin(const Obj* parent, const Obj& obj);

// The placement rule of "after-uid": 0 first child of parent, -1 its last
// child, any other uid right after that object in that object's parent.
enum class Placement { placed, failed, intoItself };
Placement place(const Project& project, Obj& obj, Obj& parent, std::int64_t afterUid);

// The moves (group.move, track.move, media.move): obj into parent by the
// placement rule with "after-uid" (default 0). 400 for a class the project
// is built of and for a move into obj itself or below it, 500 when the
// placement fails; moved (when given) tells whether obj moved.
ProjectReply moveObject(const e_project_call& x, Obj& obj, Obj& parent, bool* moved = nullptr);

// Moves the object into the Engine's trash as its last child; false
// without a trash.
bool moveToTrash(Engine& engine, Obj& obj);

// The kinds of the route, one table each (webapi/project_*.cpp).
extern const ActionTable kCompositionActions;
extern const ActionTable kGroupActions;
extern const ActionTable kTrackActions;
extern const ActionTable kCueActions;
extern const ActionTable kMediaActions;
extern const ActionTable kProjectFileActions;
extern const ActionTable kScreenActions;
extern const ActionTable kFieldActions;

}  // namespace corvane::webapi
