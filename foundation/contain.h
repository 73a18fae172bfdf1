#pragma once

// A failure stays inside the handler, task or connection that caused it.
// contain() runs one operation of a handler and turns an exception it
// throws into an error line of the owner that names the operation and what
// it ran for (a media's file, a target's path); the caller then takes that
// one thing out of play and goes on:
//
//   if (!contain(this, "decode", sourceName(), [&] { result = decode(request); }))
//     failed_.store(true);
//
// Thread entries use it the same way around their whole body.

#include <string_view>
#include <utility>

namespace corvane {

class Obj;

// For the exception being handled: logs "<what> threw (<subject>): <its
// text>" (without the brackets when subject is empty) as an error of owner
// (null: a plain line), with control characters escaped. Never throws.
void logThrown(const Obj* owner, std::string_view what, std::string_view subject) noexcept;

// Runs fn; false, logged, when it threw.
template <typename F>
bool contain(const Obj* owner, std::string_view what, std::string_view subject, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    logThrown(owner, what, subject);
    return false;
  }
}

}  // namespace corvane
