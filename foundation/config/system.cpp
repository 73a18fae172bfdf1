/*
 * Sets the system configuration's defaults and builds its fixed settings layout, which does not
 * depend on the object tree and is the same on every call.
 */
#include "foundation/config/system.h"

#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::config {

System::System(Obj* parent, std::string name) : ConfigObj(parent, std::move(name)) {
  // The background colour starts as the text "#000000", edited in a plain text field.
  nkx::jpath::set(values_, "bkcolor", "#000000");
  nkx::jpath::set(values_, "out-message-time", 3.0);
  nkx::jpath::set(values_, "_sl_var", "");
  nkx::jpath::set(values_, "autosave.use", true);
  // "autosave.period" is held as the text "10" and edited in a text field rather than a fader, so
  // a reader takes it as a string or converts it.
  nkx::jpath::set(values_, "autosave.period", "10");
}

json System::getLayout() {
  json layout;
  widget::append(layout, widget::fromText(R"({"type": "edit", "path": "bkcolor",
      "label": "Back Color", "params": {"width": "100px"}})"));
  widget::append(layout, widget::fromText(R"({"type": "input-fader", "path": "out-message-time",
      "label": "Out Message Time", "params": {"min": 0, "step": 1.0, "precision": 1.0,
      "suffix": "s", "disabled": false, "format_to_time": true}})"));
  widget::append(layout, widget::fromText(R"({"type": "edit-multiline", "path": "_sl_var",
      "params": {"title": "Global Variables", "height": "100px"}})"));
  widget::append(layout, widget::fromText(
                             R"({"type": "switch", "path": "autosave.use", "label": "Autosave",
      "right": true})"));
  widget::append(layout, widget::fromText(R"({"type": "edit", "path": "autosave.period",
      "label": "Autosave period (min) ", "params": {"width": "100px"}})"));
  return layout;
}

}  // namespace corvane::config
