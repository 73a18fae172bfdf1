// A custom target set file (.cct) over arbitrary bytes: loaded from a real
// file, written out again and loaded back. What a set writes loads again
// with the same targets; a file that does not load keeps the set as it was.
// (Files are written plainly: the atomic save syncs to disk, which would
// cost most of each run.)
// fuzz-sources: render/targets/zsys/ctarget_set.cpp render/targets/zsys/ctarget.cpp render/targets/parse_int.cpp
// fuzz-sources: foundation/obj.cpp foundation/log_capture.cpp foundation/nkx/jpath.cpp foundation/nkx/atomic_file.cpp
// fuzz-sources: foundation/nkx/fs.cpp foundation/nkx/log.cpp foundation/nkx/str.cpp foundation/nkx/utf.cpp foundation/nkx/time.cpp
// fuzz-libs: tinyxml2
// fuzz-options: -max_len=16384
#include "foundation/nkx/fs.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using corvane::th::zsys::CTarget;
using corvane::th::zsys::CTargetSet;

// A folder of this process for the two files, removed at exit.
struct Folder {
  Folder() { std::filesystem::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("ctarget_set_fuzz." + std::to_string(::getpid()));
};

const std::filesystem::path& folder() {
  static const Folder f;
  return f.path;
}

void write(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

struct e_row {
  std::string name;
  std::int32_t x, y, w, h;
  bool operator==(const e_row&) const = default;
};

std::vector<e_row> rows(const CTargetSet& set) {
  std::vector<e_row> out;
  for (const CTarget* t : set.getChildrenExact<CTarget>()) out.push_back({t->name(), t->x, t->y, t->w, t->h});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path in = folder() / "in.cct";
  const std::filesystem::path again = folder() / "again.cct";
  write(in, std::string_view(reinterpret_cast<const char*>(data), size));

  CTargetSet set(nullptr, "");
  set.addTarget("kept", 1, 2, 3, 4, "in.cct");
  const std::vector<e_row> before = rows(set);
  if (!set.load(nkx::fs::toWide(in))) {
    if (rows(set) != before) std::abort();
    return 0;
  }
  const std::vector<e_row> loaded = rows(set);
  if (loaded.size() > CTargetSet::kMaxTargets) std::abort();
  write(again, set.toXml());

  CTargetSet back(nullptr, "");
  if (!back.load(nkx::fs::toWide(again))) std::abort();
  if (rows(back) != loaded) std::abort();
  return 0;
}
