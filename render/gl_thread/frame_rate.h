#pragma once

namespace corvane {

// The "main::gl" sample of one frame: 1 / the frame's length in seconds,
// held to 0..100 (a frame shorter than 10 ms counts as 100).
double glFrameRate(double frameSeconds);

}  // namespace corvane
