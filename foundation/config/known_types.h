#pragma once

// Type texts of classes that live above the foundation but that the
// configuration looks up in the object tree (the Engine, the open project,
// its compositions and cues, media, the control listeners). Comparing the
// type text is the exact-class test without a link to those libraries.

#include <string_view>

#include "foundation/obj.h"

namespace corvane::config::types {

inline constexpr const char* kEngine = "class corvane::Engine";
inline constexpr const char* kProject = "class corvane::Project";
inline constexpr const char* kComposition = "class corvane::project::Composition";
inline constexpr const char* kTimeline = "class corvane::project::Timeline";
inline constexpr const char* kCueList = "class corvane::project::CueList";
inline constexpr const char* kCue = "class corvane::project::Cue";
inline constexpr const char* kMedia = "class corvane::Media";
inline constexpr const char* kOscListener = "class corvane::comm::OSCListener";
inline constexpr const char* kTcpCmdServer = "class corvane::comm::TCPCmdServer";

// The dynamic class of o is the one with this type text.
inline bool isExactly(const Obj* o, std::string_view typeText) {
  return o != nullptr && std::string_view(o->typeName()) == typeText;
}

// o belongs to the family whose base has this type text.
inline bool isFamily(const Obj* o, std::string_view baseTypeText) {
  return o != nullptr && std::string_view(o->baseTypeName()) == baseTypeText;
}

// The nearest ancestor of o (its parent first) that is the Engine; null
// when there is none.
inline Obj* findEngine(const Obj* o) {
  for (Obj* p = o != nullptr ? o->parent() : nullptr; p != nullptr; p = p->parent())
    if (isExactly(p, kEngine)) return p;
  return nullptr;
}

}  // namespace corvane::config::types
