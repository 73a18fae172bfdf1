#pragma once

// ThreadSanitizer suppressions for code that renders with Mesa. llvmpipe's
// worker threads synchronise through primitives ThreadSanitizer does not see
// (the driver is not instrumented), so it reports the driver's own mutexes
// and buffers as races, and its lock order against ours (the render lock
// held while it takes its own and the X connection's locks) as inversions;
// libxcb's connection lock, handed between its reader and writer paths,
// shows as a double lock. Races and inversions among our own locks are
// still reported.

namespace corvane::test {

// A constant, not a function: ThreadSanitizer reads it through its start-up
// hook before its runtime can take an instrumented call.
inline constexpr char kMesaTsanSuppressions[] =
         "race:swrast_dri.so\n"
         "race:libgallium\n"
         "race:libLLVM\n"
         "called_from_lib:swrast_dri.so\n"
         "deadlock:swrast_dri.so\n"
         "deadlock:libLLVM\n"
         "deadlock:libxcb.so\n"
         "deadlock:libX11.so\n"
         "mutex:libxcb.so\n"
         "mutex:swrast_dri.so\n";

}  // namespace corvane::test
