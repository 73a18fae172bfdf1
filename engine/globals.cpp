/*
 * Fills a new Globals object's values with the default switches right after the Obj base is built,
 * so readers find every key from the start.
 */
#include "engine/globals.h"

#include "foundation/nkx/jpath.h"

namespace corvane {

Globals::Globals(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
  nkx::jpath::set(values(), "show-mode", false);
  nkx::jpath::set(values(), "show-test", 0);
  nkx::jpath::set(values(), "audio-volume", 100.0);
  nkx::jpath::set(values(), "audio-mute", false);
  nkx::jpath::set(values(), "video-mute", false);
  nkx::jpath::set(values(), "show-guides", false);
}

}  // namespace corvane
