#include "project/media_ops.h"

namespace corvane::project {

namespace {
// Written once at static initialisation (or by a test before it builds a
// tree), read afterwards.
e_media_ops installed;
}  // namespace

void setMediaOps(const e_media_ops& ops) { installed = ops; }

const e_media_ops& mediaOps() { return installed; }

}  // namespace corvane::project
