#include "render/gl_thread/frame_rate.h"

#include <cmath>

namespace corvane {

double glFrameRate(double frameSeconds) {
  if (std::isnan(frameSeconds)) return 0.0;
  if (frameSeconds <= 0.0) return 100.0;  // faster than the clock can tell
  const double fps = 1.0 / frameSeconds;
  if (fps > 100.0) return 100.0;
  if (fps < 0.0) return 0.0;
  return fps;
}

}  // namespace corvane
