/*
 * Keeps one CTargetSet child per set file of a folder and finds custom targets across them by full
 * name. load replaces the children with the sets of every readable ".cct" file; add files a
 * description into the set named by its set file name, making that set first when needed; save
 * writes each set into the folder under its own file name. add touches no file except moving an
 * unreadable existing one aside, so a caller must save to keep what it added.
 */
#include "render/targets/zsys/ctarget_set_list.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set.h"

namespace corvane::th::zsys {
namespace {

bool hasNameSeparator(const std::string& name) {
  // Built with an explicit length of 3 so the NUL is part of the set; a plain literal would end
  // before it.
  return name.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
}

std::wstring joinPath(const std::wstring& folder, const std::string& fileName) {
  const std::wstring name = nkx::str::fromUtf8(fileName);
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  // A slash is added only when the folder does not end in one: "sets" and "sets/" with "b.cct"
  // both give "sets/b.cct".
  return last == L'/' || last == L'\\' ? folder + name : folder + L"/" + name;
}

}  // namespace

CTargetSetList::CTargetSetList(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

bool CTargetSetList::isBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && !hasNameSeparator(name);
}

bool CTargetSetList::load(const std::wstring& folder) {
  if (!folder.empty()) folder_ = folder;
  // Every old set is dropped first, so a missing folder leaves the list empty and still returns
  // true.
  for (CTargetSet* set : getChildrenExact<CTargetSet>()) takeChild(set);

  const std::filesystem::path dir = nkx::fs::toPath(folder_);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return true;

  std::filesystem::directory_iterator it(dir, ec);
  // Iteration errors end the loop through ec and are logged once afterwards; a file whose status
  // cannot be read is skipped on its own.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code statError;
    const auto status = it->status(statError);
    if (statError || !std::filesystem::is_regular_file(status)) continue;
    const std::string fileName = nkx::str::toUtf8(nkx::fs::toWide(it->path().filename()));
    const std::string extension = nkx::str::toUtf8(nkx::fs::toWide(it->path().extension()));
    // Dot files are the hidden files here; there is no system bit.
    if (nkx::str::toLower(extension) != ".cct" || fileName.front() == '.') continue;

    auto set = std::make_unique<CTargetSet>(this, "");
    if (!set->load(nkx::fs::toWide(it->path()))) {
      error("Cannot load custom target set ({}); it is left as it is", fileName);
      continue;
    }
    appendChild(std::move(set));
  }
  if (ec) error("Cannot read files from TARGET folder");
  return true;
}

bool CTargetSetList::save(const std::wstring& folder) {
  const std::wstring dir = folder.empty() ? folder_ : folder;
  std::error_code ec;
  std::filesystem::create_directories(nkx::fs::toPath(dir), ec);
  if (ec) return error("Cannot create folder ({}): {}", nkx::str::toUtf8(dir), ec.message());
  bool ok = true;
  for (CTargetSet* set : getChildrenExact<CTargetSet>()) {
    // A failed set does not stop the loop: the others are still written and the result turns
    // false.
    if (!set->save(joinPath(dir, set->getFileName()))) ok = false;
  }
  return ok;
}

CTarget* CTargetSetList::findTarget(const std::string& fullName) const {
  for (const CTargetSet* set : getChildrenExact<CTargetSet>()) {
    for (CTarget* t : set->getChildrenExact<CTarget>()) {
      if (t->getFullName() == fullName) return t;
    }
  }
  return nullptr;
}

CTargetSet* CTargetSetList::findSet(const std::string& fileName) const {
  for (CTargetSet* set : getChildrenExact<CTargetSet>()) {
    if (set->getFileName() == fileName) return set;
  }
  return nullptr;
}

bool CTargetSetList::add(const CTarget& d) {
  // A description "wall" with no set file name goes to "wall.cct" and gets the full name
  // "wall.cct/wall".
  const std::string fileName = !d.setFileName.empty() ? d.setFileName : d.name() + ".cct";
  log("add({}) name={} filename={}", fileName, d.name(), d.setFileName);
  // The set file name names a file in the set folder and the target name
  // is one element of a target path: neither may carry a separator.
  if (!isBareFileName(fileName) || hasNameSeparator(d.name())) {
    return error("add({}) refused: not a plain file name", fileName);
  }

  CTargetSet* set = findSet(fileName);
  if (set == nullptr) {
    auto fresh = std::make_unique<CTargetSet>(this, "");
    const std::wstring path = joinPath(folder_, fileName);
    std::error_code ec;
    // A set file already on disk is read first, so adding keeps its targets; an error from exists
    // counts as no file.
    if (std::filesystem::exists(nkx::fs::toPath(path), ec) && !fresh->load(path)) {
      // Unreadable: keep the old bytes aside rather than overwrite them.
      nkx::fs::keepAside(nkx::fs::toPath(path));
    }
    // The path is set even after a failed load, so the next save writes a new file in the old
    // one's place.
    fresh->setPath(path);
    set = static_cast<CTargetSet*>(appendChild(std::move(fresh)));
  }
  const std::string fullName = fileName + "/" + d.name();
  for (const CTarget* t : set->getChildrenExact<CTarget>()) {
    // Duplicates are judged by full name within this one set.
    if (t->getFullName() == fullName) return error("{} already exists", d.name());
  }
  // The resolved file name is passed, not the description's, so a target filed under the default
  // name carries that name.
  set->addTarget(d.name(), d.x, d.y, d.w, d.h, fileName);
  return true;
}

}  // namespace corvane::th::zsys
