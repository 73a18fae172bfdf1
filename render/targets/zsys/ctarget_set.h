#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/obj.h"

namespace corvane::th::zsys {

class CTarget;

// One ".cct" file: its custom targets as children, in file order and then
// in the order added. The object itself has an empty name.
//
// The file is an XML document without declaration, lines ending in CR LF:
//   <ctarget_set>
//       <ctarget name="left" x="0" y="0" w="1920" h="1080"/>
//   </ctarget_set>
class CTargetSet : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zsys::CTargetSet", "class corvane::Obj")

  // Files above this size or with more custom targets are refused whole.
  static constexpr std::size_t kMaxFileBytes = 4u << 20;
  static constexpr std::size_t kMaxTargets = 10000;

  CTargetSet(Obj* parent, std::string name);

  // Reads the file (path, or the set's own path when empty; a given path
  // becomes the set's path). The children are replaced only when the file
  // reads: a missing, unreadable, too large or malformed file, or one
  // without a top-level "ctarget_set", gives false and keeps them.
  bool load(const std::wstring& path);

  // Writes the set (atomically) to path, or to its own path when empty; a
  // set without custom targets deletes the file instead. False, logged,
  // when the file could not be written or deleted.
  bool save(const std::wstring& path);

  // Appends a custom target and returns it.
  CTarget* addTarget(const std::string& name, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, const std::string& setFileName);

  // The last element of the path, extension included (UTF-8).
  std::string getFileName() const;

  const std::wstring& path() const { return path_; }
  void setPath(std::wstring path) { path_ = std::move(path); }

  // The file's bytes for these custom targets (CR LF line ends).
  std::string toXml() const;

 private:
  std::wstring path_;
};

}  // namespace corvane::th::zsys
