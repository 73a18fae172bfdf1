// The media's inspector: the widget description the web front end builds
// its form from. Fixed widgets are constant JSON texts; option lists built
// from the tree or the ASIO driver (channel names, cue numbers) go in as
// JSON values, so any character in a name survives.

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/cue_list.h"
#include "project/timeline.h"

namespace corvane {

namespace jp = nkx::jpath;

namespace {

json fromText(std::string_view text) { return widget::fromText(text); }

// The "Cue" select of an action: every other media of the composition by
// its 1-based position.
json cueSelect(const std::string& path, const Media& self, const project::Composition& comp) {
  // The options start empty and get filled below; the path is set after parsing because it depends
  // on which action the select belongs to.
  json select = fromText(R"({"type": "select", "label": "Cue", "options": []})");
  select["path"] = path;
  // Positions count this media too, so skipping it leaves a gap instead of renumbering. For
  // example, if this media is third of four, the options are 1, 2 and 4. getNextCue reads the
  // stored text back, subtracts one and uses it as an index into the cue list.
  int position = 0;
  for (const Obj* media : comp.getMedia(true)) {
    ++position;
    if (media == &self) continue;
    const std::string text = std::to_string(position);
    widget::addOption(select, text, text);
  }
  return select;
}

// Builds one action section under the prefix p, either "action.start." or "action.finish.". The
// widget paths it creates, such as "action.start.code", are the same keys runActions and
// getNextCue read.
json actionSection(const char* label, const std::string& p, const Media& self,
                   const project::Composition& comp) {
  json section = fromText(R"({"type": "section", "items": []})");
  section["label"] = label;

  const std::string time = p + "time", id = p + "id", zwf = p + "zwf", screen = p + "screen",
                    code = p + "code";
  json type = fromText(R"({"type": "select", "label": "Type", "options": []})");
  type["path"] = p + "type";
  // Each option lists every field except the ones its type reads in runActions. Custom reads code,
  // Jump to Cue reads id, and Calibration reads zwf and screen. Pause and Stop read none, so they
  // list all five. Time appears in every list because no action type reads it.
  widget::addOption(type, widget::option("custom", "Custom", {time, id, zwf, screen}));
  widget::addOption(type, widget::option("pause", "Pause", {time, id, zwf, screen, code}));
  widget::addOption(type, widget::option("stop", "Stop", {time, id, zwf, screen, code}));
  widget::addOption(type, widget::option("jump-to-cue", "Jump to Cue", {time, zwf, screen, code}));
  widget::addOption(type, widget::option("calibration", "Calibration", {time, id, code}));
  widget::appendItem(section, std::move(type));

  json timeFader = fromText(R"({"type": "input-fader", "label": "Time",
      "params": {"min": 0, "step": 1, "precision": 0, "suffix": "s"}})");
  timeFader["path"] = time;
  widget::appendItem(section, std::move(timeFader));
  // The cue select writes to the id path, which getNextCue accepts either as an integer or as a
  // whole-number string.
  widget::appendItem(section, cueSelect(id, self, comp));

  json target = fromText(R"({"type": "dropzone_target", "label": "Calibration", "refresh": true})");
  target["path"] = zwf;
  widget::appendItem(section, std::move(target));
  json screens = fromText(R"({"type": "dropzone_screens", "label": "Screen", "refresh": true})");
  screens["path"] = screen;
  widget::appendItem(section, std::move(screens));
  json script = fromText(R"({"type": "edit-multiline",
      "params": {"title": "", "btn": "", "height": "100px"}, "autoupdate": true})");
  script["path"] = code;
  widget::appendItem(section, std::move(script));
  return section;
}

}  // namespace

// Both hooks are empty here. Items added by addLayoutItems land after the Alpha fader, and
// getExtraLayout receives both the top level and the collapse section.
void Media::addLayoutItems(json&) {}
void Media::getExtraLayout(json&, json&) {}

json Media::getInspectorLayout() {
  // Copies the current name into _varname so the ID field shows it. A numeric entry such as 7
  // comes back through onValueChange as the name "media7".
  jp::set(values_, "_varname", name_);
  const project::Composition* comp = composition();
  // dynamic_cast on a null composition yields null, so a media with no composition counts as
  // neither cue list nor timeline.
  const bool inCueList = dynamic_cast<const project::CueList*>(comp) != nullptr;
  const bool inTimeline = dynamic_cast<const project::Timeline*>(comp) != nullptr;

  json layout = json::array();
  widget::append(layout, fromText(R"({"type": "inspector-title","label": "Media","path": "name"})"));
  // The ID, Color and Visibility row only appears inside a cue list or a timeline.
  if (inCueList || inTimeline) {
    json inline_ = fromText(R"({"type": "inline-section","items": [
        {"label": "ID", "path": "_varname", "type": "edit", "var_number": true},
        {"label": "Color", "path": "ui_color", "type": "color_picker"},
        {"inverse": false, "label": "Visibility", "path": "show", "type": "visibility"}]})");
    if (inTimeline) {
      // The timeline's Loop switch writes freerun. getAudioGain then keeps the gain while the
      // media is not playing or its composition is paused.
      widget::appendItem(inline_, fromText(R"({"label": "Loop","path": "freerun","type": "loop"})"));
    }
    widget::append(layout, std::move(inline_));
  }
  widget::append(layout, fromText(R"({"type": "dropzone_fields","path": "mapping.field",
      "label": "Screen field","refresh":true})"));
  // A media with width gets an image preview. A media with no width but at least one audio channel
  // gets the music icon, and one with neither gets no preview.
  if (hasCapability(kCapThumbnail)) {
    if (getWidth() >= 1) {
      widget::append(layout, fromText(R"({"type": "thumbnail","path": "thumbnail",
          "label": "Preview"})"));
    } else if (jp::getInt64(values_, "audio.channel-count", 0) > 0) {
      widget::append(layout, fromText(R"({"type": "thumbnail","path": "thumbnail",
          "label": "Preview","icon":"music"})"));
    }
  }
  widget::append(layout, fromText(R"({"type": "fader","path": "image.alpha","label": "Alpha",
      "params": {"min": 0,"max": 100,"step": 1,"precision": 0,"suffix": "%","disabled": false}})"));
  addLayoutItems(layout);

  json collapse = fromText(R"({"type": "collapse-section", "items": []})");

  if (hasCapability(kCapAudio)) {
    json audio = fromText(R"({"type": "section","label": "Audio", "items": [],
        "extra": {"type": "switch","path": "audio.mute","inverse": true}})");
    widget::appendItem(audio, fromText(R"({"type": "fader","path": "audio.volume",
        "label": "Volume","params": {"min": 0,"max": 100,"step": 1,"precision": 0,
        "suffix": "%","disabled": false}})"));
    if (const Engine* engine = findEngine()) {
      // A null result from the engine leaves the Audio section with only the volume fader.
      if (json select = engine->audio_FirstChannelSelect(); !select.is_null()) {
        widget::appendItem(audio, std::move(select));
      }
    }
    widget::appendItem(collapse, std::move(audio));
  }

  {
    json fade = fromText(R"({"type": "section","label": "Fade", "items": []})");
    // The hide lists follow fadeLength. Default and None hide all three times, Crossfade keeps
    // only the cross time, and Fade to black keeps the in and out times.
    json select = fromText(R"({"type": "select","path": "fade.type","label": "Fade type",
        "options": [
          {"value":"def","label":"-- Use default --",
           "hide":["fade.in_time","fade.out_time","fade.cross_time"]},
          {"value":"none","label":"None","hide":["fade.in_time","fade.out_time","fade.cross_time"]}]})");
    // Crossfade is offered only inside a cue list, where runActions uses fadeOutTime as the next
    // cue's fade when the type resolves to crossfade.
    if (inCueList) {
      widget::addOption(select, fromText(R"({"value":"crossfade","label":"Crossfade",
          "hide":["fade.in_time","fade.out_time"]})"));
    }
    widget::addOption(select, fromText(R"({"value":"fadetoblack","label":"Fade to black",
        "hide":["fade.cross_time"]})"));
    widget::appendItem(fade, std::move(select));
    // All three faders are always added; the selected fade type's hide list decides which ones are
    // visible, with a range of 0 to 10 seconds.
    for (const auto& [path, label] : {std::pair{"fade.in_time", "In"}, std::pair{"fade.out_time", "Out"},
                                      std::pair{"fade.cross_time", "Lenght"}}) {
      json fader = fromText(R"({"type": "input-fader",
          "params": {"min": 0,"max": 10,"step": 0.1,"precision": 0.1,"suffix": "s"}})");
      fader["path"] = path;
      fader["label"] = label;
      widget::appendItem(fade, std::move(fader));
    }
    widget::appendItem(collapse, std::move(fade));
  }

  {
    json time = fromText(R"({"type": "section","label": "Time", "items": []})");
    // The timeline gets a time offset and the cue list gets its own Loop switch. Duration is
    // always added, and getFade uses it as the end of the envelope for media outside a cue list.
    if (inTimeline) {
      widget::appendItem(time, fromText(R"({"type": "input-fader","path": "time-offset",
          "label": "Offset","params": {"min": 0,"step": 0.1,"precision": 0.1,"suffix": "s",
          "format_to_time": true}})"));
    } else if (inCueList) {
      widget::appendItem(time, fromText(R"({"type": "switch","path": "time.loop","label": "Loop"})"));
    }
    widget::appendItem(time, fromText(R"({"type": "input-fader","path": "duration",
        "label": "Duration","params": {"min": 0,"step": 0.1,"precision": 0.1,"suffix": "s",
        "format_to_time": true}})"));
    widget::appendItem(collapse, std::move(time));
  }

  if (hasCapability(kCapBuffers)) {
    json buffer = fromText(R"({"type": "section","label": "Buffer", "items": [
        {"type": "input-fader","path": "buffer.size","label": "Buffer size","refresh": true,
         "params": {"min": 0,"max": 3,"step": 0.1,"precision": 0.1,"suffix": "s","fade": false}}]})");
    widget::appendItem(collapse, std::move(buffer));
  }

  // The Entire Screen switch hides the size, offset and alignment fields.
  widget::appendItem(collapse, fromText(R"({"type": "section","label": "Size, Position & Scaling",
      "extra": {"type": "switch","path": "mapping.field-override","inverse": false},
      "items": [
        {"type": "scaling", "label": "Scaling", "path": "mapping.scaling", "show_crop":false},
        {"type": "orientation", "label": "Orientation",
         "paths": ["mapping.orientation.flip-h","mapping.orientation.flip-v",
                   "mapping.orientation.angle"]},
        {"type": "switch", "path": "mapping.entire-screen", "label": "Entire Screen",
         "hide": ["mapping.w,mapping.h,mapping.align,mapping.x,mapping.y",""]},
        {"type": "input-pair", "paths": ["mapping.w","mapping.h"], "label": "Size",
         "separator": ","},
        {"type": "input-pair", "paths": ["mapping.x","mapping.y"], "label": "Offset",
         "separator": ","},
        {"type": "align", "label": "Alignment","path": "mapping.align"}]})"));

  // comp is dereferenced only here, which is only reached when inCueList is true and the pointer
  // is therefore not null.
  if (inCueList) {
    widget::appendItem(collapse, actionSection("Action On Enter", "action.start.", *this, *comp));
    widget::appendItem(collapse, actionSection("Action On Leave", "action.finish.", *this, *comp));
  }

  // The Reset button's value "reset" matches the command onCommand handles. That command zeroes
  // the TL and BR corners and sets Overscan to the media's width and height, then the
  // refresh_inspector action redraws the form.
  widget::appendItem(collapse, fromText(R"({"type": "section","label": "Crop & Overscan",
      "items": [
        {"type": "input-pair", "paths": ["image.tl-x","image.tl-y"], "label": "TL"},
        {"type": "input-pair", "paths": ["image.br-x","image.br-y"], "label": "BR"},
        {"type": "input-pair", "paths": ["image.overscan-x","image.overscan-y"],
         "label": "Overscan"},
        {"type": "btn-action","label":"","refresh":true,"text":"Reset","value":"reset",
         "actions":["refresh_inspector"],"width":"100px"}]})"));

  if (hasCapability(kCapMediaInfo)) {
    widget::appendItem(collapse, fromText(R"({"type": "section","label": "Media Info",
        "items": [{"type": "table","path": "media-info","params": {"placeholder": "Text",
        "height": 500,"font": "Helvetica","size": 12,"disabled": true}}]})"));
  }

  // The hook runs before collapse is moved into the layout, so it can still add items to either.
  getExtraLayout(layout, collapse);
  widget::append(layout, std::move(collapse));
  return layout;
}

}  // namespace corvane
