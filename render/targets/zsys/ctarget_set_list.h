#pragma once

#include <string>

#include "foundation/obj.h"

namespace corvane::th::zsys {

class CTarget;
class CTargetSet;

// Every custom target set of the work folder's "target" folder, as the
// child "custom-target-set-list" of the zsys handler. The web API adds
// custom targets, edits their rectangles and saves through it; callers
// hold the render lock.
class CTargetSetList : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zsys::CTargetSetList", "class corvane::Obj")

  CTargetSetList(Obj* parent, std::string name);

  // Loads every ".cct" file (any case, not hidden) of the folder (or of the
  // list's folder when empty; a given folder becomes the list's folder).
  // A file that does not load is left out, so a later save cannot empty
  // or delete it. Always true.
  bool load(const std::wstring& folder);

  // Creates the folder and writes every set to <folder>/<set file name>.
  // False when the folder cannot be made or a set was not written.
  bool save(const std::wstring& folder);

  // The custom target "<set file name>/<name>", exactly; null when none.
  CTarget* findTarget(const std::string& fullName) const;

  // Files a copy of the description into the set of its set file name
  // (name + ".cct" when empty), making that set when there is none. False,
  // logged, for a name that is already there or names that cannot be file
  // names. Writes no file: the caller saves.
  bool add(const CTarget& description);

  const std::wstring& folder() const { return folder_; }

  // A name that can stand as one file name in the set folder: not empty,
  // not "." or "..", no '/', '\\' or NUL.
  static bool isBareFileName(const std::string& name);

 private:
  CTargetSet* findSet(const std::string& fileName) const;

  std::wstring folder_;
};

}  // namespace corvane::th::zsys
