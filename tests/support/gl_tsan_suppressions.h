#pragma once

// The Mesa suppressions (mesa_tsan_suppressions.h) for a test program that
// renders with Mesa itself.
//
// Include this header in exactly one source file of a test program: it
// defines the hook that ThreadSanitizer reads at start-up.

#include "support/mesa_tsan_suppressions.h"

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return corvane::test::kMesaTsanSuppressions; }
