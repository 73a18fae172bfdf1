/*
 * Reads and writes one custom target set file as XML through tinyxml2, the CTarget children of a
 * CTargetSet standing for the file's ctarget elements. load checks the file's size, parses it,
 * builds every CTarget aside and only then swaps them in for the old children. toXml prints the
 * children and turns line ends into CR LF; save writes that text atomically, or deletes the file
 * when no child is left. The set's stored path is the default for load and save and the source of
 * the set file name each CTarget carries.
 */
#include "render/targets/zsys/ctarget_set.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <tinyxml2.h>

#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "render/targets/parse_int.h"
#include "render/targets/zsys/ctarget.h"

namespace corvane::th::zsys {
namespace {

std::int32_t intAttribute(const tinyxml2::XMLElement* e, const char* name) {
  const char* text = e->Attribute(name);
  std::int32_t value = 0;
  // An absent attribute or a number that does not parse also leaves 0.
  if (text != nullptr) parseCInt(text, value);  // out of range reads as 0
  return value;
}

// The printer's text with CR LF line ends. The printer writes no CR of its
// own, so a CR here is one of a name's: it becomes a character reference, as
// a reader turns a bare CR into a line feed and the name would change.
std::string withCrLf(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      out += "&#13;";
      continue;
    }
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

}  // namespace

CTargetSet::CTargetSet(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

bool CTargetSet::load(const std::wstring& path) {
  if (!path.empty()) path_ = path;
  const std::filesystem::path file = nkx::fs::toPath(path_);
  std::error_code ec;
  // A stat error, a missing file among them, gives false without a log.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return false;
  if (size > kMaxFileBytes) {
    return error("{} is larger than {} bytes", nkx::str::toUtf8(path_), kMaxFileBytes);
  }
  std::vector<std::uint8_t> bytes;
  // A zero from readFile is taken as a failed read.
  if (nkx::fs::readFile(bytes, path_) == 0) return false;

  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != tinyxml2::XML_SUCCESS) {
    return false;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement("ctarget_set");
  if (root == nullptr) return false;

  const std::string fileName = getFileName();
  // Targets are collected here so a file refused halfway, by the count limit, leaves the current
  // children in place.
  std::vector<std::unique_ptr<CTarget>> targets;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("ctarget"); e != nullptr;
       e = e->NextSiblingElement("ctarget")) {
    // Checked before the element is added: the element after the 10000th refuses the whole file.
    if (targets.size() >= kMaxTargets) {
      return error("{} holds more than {} custom targets", nkx::str::toUtf8(path_), kMaxTargets);
    }
    const std::int32_t h = intAttribute(e, "h");
    const std::int32_t w = intAttribute(e, "w");
    const std::int32_t y = intAttribute(e, "y");
    const std::int32_t x = intAttribute(e, "x");
    const char* name = e->Attribute("name");
    targets.push_back(std::make_unique<CTarget>(this, name != nullptr ? name : "", x, y, w, h, fileName));
  }

  // The old children are taken out first, then the new ones appended in file order.
  for (CTarget* old : getChildrenExact<CTarget>()) takeChild(old);
  for (auto& t : targets) appendChild(std::move(t));
  return true;
}

std::string CTargetSet::toXml() const {
  // Not compact: the printer indents and breaks lines, which withCrLf then turns into CR LF.
  tinyxml2::XMLPrinter printer(nullptr, false, 0);
  printer.OpenElement("ctarget_set");
  for (const CTarget* t : getChildrenExact<CTarget>()) {
    printer.OpenElement("ctarget");
    printer.PushAttribute("name", t->name().c_str());
    printer.PushAttribute("x", t->x);
    printer.PushAttribute("y", t->y);
    printer.PushAttribute("w", t->w);
    printer.PushAttribute("h", t->h);
    printer.CloseElement();
  }
  printer.CloseElement();
  return withCrLf(printer.CStr());
}

bool CTargetSet::save(const std::wstring& path) {
  const std::wstring target = path.empty() ? path_ : path;
  const std::filesystem::path file = nkx::fs::toPath(target);
  // An empty set leaves no file behind; removing a file that is not there sets no error code.
  if (getChildrenExact<CTarget>().empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);  // a file that is not there is no error
    if (ec) return error("Cannot delete file ({})", nkx::str::toUtf8(target));
    return true;
  }
  if (!nkx::fs::writeFileAtomic(file, toXml())) {
    return error("Cannot write file ({})", nkx::str::toUtf8(target));
  }
  return true;
}

CTarget* CTargetSet::addTarget(const std::string& name, std::int32_t x, std::int32_t y, std::int32_t w,
                               std::int32_t h, const std::string& setFileName) {
  return addChild<CTarget>(name, x, y, w, h, setFileName);
}

std::string CTargetSet::getFileName() const {
  std::vector<std::wstring> parts;
  nkx::str::splitPath(path_, parts);
  // An empty path gives an empty file name.
  return parts.empty() ? std::string() : nkx::str::toUtf8(parts.back());
}

}  // namespace corvane::th::zsys
