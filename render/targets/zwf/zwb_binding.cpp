/*
 * Reference-counts the process-wide warp library. The first ZwbReference::take loads the library
 * and looks up every entry; the reset that drops the last reference clears the entry table and
 * closes the library. zwb() hands out the table without locking, so its pointers are only set
 * while a reference is held.
 */
#include "render/targets/zwf/zwb_binding.h"

#include <atomic>
#include <mutex>

#include "platform/warp/warp_library.h"

namespace corvane::th::zwf {
namespace {

// Loading and unloading happen under `lock` on the thread that moves the
// count through 0 and 1; the count itself is read without it.
std::mutex lock;  // guards library, entries and problem
std::atomic<int> count{0};
void* library = nullptr;
e_zwb_entries entries;
std::string problem;

bool load(std::string& message) {
  std::string why;
  library = platform::warp::openLibrary(why);
  e_zwb_entries found;
  const char* missing = nullptr;
#define CORVANE_ZWB_FIND(name)                                                                     \
  if (missing == nullptr) {                                                                        \
    found.name = reinterpret_cast<decltype(&::name)>(platform::warp::findEntry(library, #name));   \
    if (found.name == nullptr) missing = #name;                                                    \
  }
  // Lookup stops at the first missing entry; the rest stay null and `found` is dropped.
  CORVANE_ZWB_ENTRIES(CORVANE_ZWB_FIND)
#undef CORVANE_ZWB_FIND
  if (missing != nullptr) {
    message = std::string("Could not load ") + missing;
    // Either the loader's reason when the library itself did not open, or which entry the library
    // lacked.
    problem = library == nullptr ? why : std::string(platform::warp::kLibraryFile) + " lacks " + missing;
    platform::warp::closeLibrary(library);
    library = nullptr;
    return false;
  }
  // The shared table is replaced only when every entry was found.
  entries = found;
  return true;
}

}  // namespace

ZwbReference& ZwbReference::operator=(ZwbReference&& other) noexcept {
  if (this != &other) {
    // The reference this one held is released before it takes the other's.
    reset();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

bool ZwbReference::take(std::string& message) {
  // Taking twice still counts once.
  if (held_) return true;
  std::lock_guard<std::mutex> guard(lock);
  // The check and the load share the lock, so two threads cannot both load.
  if (count.load() == 0 && !load(message)) return false;
  count.fetch_add(1);
  held_ = true;
  return true;
}

void ZwbReference::reset() {
  if (!held_) return;
  held_ = false;
  std::lock_guard<std::mutex> guard(lock);
  // Only the reset that moves the count from 1 to 0 unloads; the table is emptied first, so its
  // pointers read null afterwards.
  if (count.fetch_sub(1) != 1) return;
  entries = e_zwb_entries{};
  platform::warp::closeLibrary(library);
  library = nullptr;
}

const e_zwb_entries& zwb() { return entries; }
int zwbReferences() { return count.load(); }

std::string zwbLastLoadProblem() {
  std::lock_guard<std::mutex> guard(lock);
  return problem;
}

}  // namespace corvane::th::zwf
