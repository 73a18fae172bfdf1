#pragma once

// corvane::Project: the project root, the Engine's child "project". It holds
// the show: its System "system" (always the first child), Screens, Fields
// and Compositions (Timelines and CueLists), all direct children.
//
// Threads: update and present run on the GL thread under the Engine's
// render lock; every other thread that reads or changes the project holds
// that lock for the work (project/tree_lock.h). The background autosave
// gets only the text of the tree, serialised here in update, so it never
// touches the tree.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/nkx/time.h"
#include "project/project_obj.h"

namespace corvane {

namespace project {
class Screen;
class System;
}  // namespace project

class Project : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Project", "class corvane::Obj")
  CORVANE_OBJ_CLASS_TAG("project")

  // The parent is the Engine. With addDefaultScreen the project gets its
  // screen "screen{N}" owning an output and the field "field{N}" on it.
  Project(Obj* parent, std::string name, bool addDefaultScreen);
  ~Project() override;

  // Always true.
  bool addDefaultScreen();
  // Once per frame on the GL thread: screen output rectangles, field
  // rectangles and "screen-uid", every composition's tick, then the
  // autosave check. Always true.
  bool update(double time);
  // Every screen presents to the output window. Always true.
  bool present(void* context, int width, int height);

  // Array of every composition's status; null when there is none.
  json getCompositionStatus();
  // Object of every media's status (whole tree) keyed by its uid in
  // decimal; null when there is none.
  json getMediaStatus();
  // The screen named ref ("$[screens]/" prefix allowed), else the first
  // screen; null without screens.
  project::Screen* findScreen(const std::string& ref) const;

  // Next numbers for new screens, fields and compositions: the value of
  // "varindex.screen" / "varindex.field" / "varindex.composition" (1 when
  // absent); the value is then stored plus 1.
  std::int64_t nextScreenIndex();
  std::int64_t nextFieldIndex();
  std::int64_t nextCompositionIndex();

  json getLayout() override;
  // "path" is not a client's to write: load, save and rename set it after
  // they checked it. Every other leaf is stored.
  bool onValueChange(const std::string& path, json& target, const json& value) override;
  bool onCommand(const std::string& text) override;

  // ---- output target (project_target.cpp) ----
  // The paths whose writes onTargetValueChange handles: "target.*",
  // "control.reset-button", "control.test-button" and "count".
  static bool isTargetValuePath(const std::string& path);
  bool onTargetValueChange(const std::string& path, json& target, const json& value);
  // "target.sys-displays.displays" (display selection) and
  // "target.sys-displays.splits.{show,rows,cols,items}"; values is the
  // whole written values object. Any other path: false.
  bool onSetValue(const std::string& path, const json& values) override;
  // GL thread (the task "loading-target"): the target of the expanded
  // calibration path sets the output rectangle, or clears it when no
  // handler takes the path. Always true.
  bool applyTarget(const std::wstring& path);
  // How long a calibration load waits for the GL thread.
  static constexpr int kLoadTargetWaitMs = 5000;
  // Loads a saved project (project/project_file.cpp): keeps the project's
  // own name and raises the Engine's uid counter above every loaded uid.
  bool fromJson(const json& saved) override;

  // ---- saving ----
  // Monotonic seconds of construction or of the last save; saved is false
  // until the first save or autosave. Written under the render lock.
  double saveTime = 0.0;
  bool saved = false;
  // Monotonic seconds of construction, then of each autosave start and
  // each autosave write; the autosave is due one period after it.
  double autosaveTime = 0.0;
  double autosaveInterval = 0.0;
  // Text of the tree that the last autosave wrote; an unchanged tree is not
  // written again.
  std::string lastAutosaveText;

  // One autosave job: the text goes to <folder>/<stem>_autosave_0.zpp after
  // the older copies moved up one number (up to 9).
  struct e_autosave_job {
    std::filesystem::path folder;
    std::string stem;
    std::string text;
  };
  // Rotates and writes; false (logged) when the newest copy was not
  // written. Runs on the autosave thread; touches no object.
  static bool autosave(const e_autosave_job& job);
  // True while an autosave thread runs.
  bool autosaveBusy() const;

  // The monotonic clock the project reads (seconds); tests set their own.
  double (*clock)() = &nkx::time::now;

 private:
  struct e_autosave_state;
  void checkAutosave();
  void collectAutosaveResult();
  bool startAutosave();

  std::shared_ptr<e_autosave_state> autosaveState_;
};

}  // namespace corvane
