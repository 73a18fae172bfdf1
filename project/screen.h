#pragma once

// corvane::project::Screen: a virtual output surface of the show, a canvas
// of its own size into which the media mapped to it are drawn each frame
// and which is then put on the output window, either as one rectangle at
// the screen's place among the outputs it owns or through a calibration
// target ("zwf-ext" over "zwf").
//
// Which outputs a screen owns is kept in the System's "output-list" (the
// entries whose "owner" is the screen's varname). The project tick stores
// getOutputRect() in outputRect every frame before the fields and the
// compositions tick; the canvas size is "w" x "h", or the output
// rectangle's size where those texts are empty.
//
// Model side: values, geometry, layout, single-value writes and commands.
// GL side (render, present and the two overlays) runs on the GL thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/project_obj.h"
#include "project/rect.h"
#include "project/screen_plan.h"

namespace corvane::project {

class System;

class Screen : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Screen", "class corvane::project::Screen")
  CORVANE_OBJ_CLASS_TAG("screen")

  Screen(Obj* parent, std::string name);
  ~Screen() override;

  // Canvas size: "w" / "h" read like atoi when not empty, else the output
  // rectangle's width / height.
  int getWidth() const;
  int getHeight() const;
  // The owned outputs' box relative to the box of all owned outputs: the
  // screen's place inside the output window. {0,0,0,0} without a System.
  e_rect getOutputRect() const;

  // GL thread, once per frame, inside the render frame.
  bool render();
  bool present(void* context, int width, int height);
  void renderOverlayMessage();
  void renderGuides(const std::vector<Obj*>& media);

  json getLayout() override;
  // "output-list": the new list (stored in the System, "output-list.json"
  // written); "target.sys-displays.displays" and
  // "target.sys-displays.splits.items": the whole written values object,
  // whose member of that path goes to the System. Other paths: false.
  bool onSetValue(const std::string& path, const json& value) override;
  // Logs the text; "refresh-outputs" refreshes the System. Always true.
  bool onCommand(const std::string& text) override;

  // The project's first System; null when there is none.
  System* findSystem() const;

  // Written every frame by the project tick (GL thread).
  e_rect outputRect;
  // Canvas size for which the overlay-message font was last considered.
  std::int32_t fontStampW = 0;
  std::int32_t fontStampH = 0;

  // The canvas: frame buffer and colour texture names (0 before the first
  // render with a positive size). GL thread.
  unsigned frameBuffer() const;
  unsigned colorTexture() const;
  // The media drawn by the last render, in drawing order.
  const std::vector<Obj*>& drawnMedia() const { return drawn_; }

  // GL objects of the canvas (screen_gl.h). Released on the GL thread: at
  // once when the screen goes there, else through a GL task; a GL thread
  // that no longer runs took them with its context.
  struct e_gl;

 private:
  // The media of every composition that are mapped to this screen.
  std::vector<e_draw_entry> collectMedia() const;

  std::unique_ptr<e_gl> gl_;
  std::vector<Obj*> drawn_;
};

}  // namespace corvane::project
