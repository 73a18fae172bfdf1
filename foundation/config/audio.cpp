/*
 * Audio holds the defaults of the audio settings and builds their editing layout. The ASIO driver
 * list comes from a process-wide function kept in g_source and installed by setAsioDeviceSource.
 * getLayout appends the fixed widgets first. Only when an Engine is found above this object does
 * it ask the source for drivers and add one option per driver.
 */
#include "foundation/config/audio.h"

#include <mutex>

#include "foundation/config/known_types.h"
#include "foundation/nkx/jpath.h"
#include "foundation/widget/widget.h"

namespace corvane::config {

namespace {
std::mutex g_sourceLock;  // guards g_source
Audio::AsioDeviceSource g_source;
}  // namespace

Audio::Audio(Obj* parent, std::string name) : ConfigObj(parent, std::move(name)) {
  nkx::jpath::set(values_, "extensions", "mp3;wav;");
  nkx::jpath::set(values_, "master-volume", 100);
  nkx::jpath::set(values_, "interface", "portaudio");
  nkx::jpath::set(values_, "asio-device", "");
}

void Audio::setAsioDeviceSource(AsioDeviceSource source) {
  std::lock_guard<std::mutex> g(g_sourceLock);
  g_source = std::move(source);
}

json Audio::getLayout() {
  json layout;
  widget::append(layout, widget::fromText(
                             R"({"type": "edit", "path": "extensions", "label": "Extensions"})"));
  widget::append(layout, widget::fromText(R"({"type": "input-fader", "path": "master-volume",
      "label": "Master Volume", "params": {"min": 0, "step": 1, "precision": 1, "suffix": "%",
      "disabled": false, "format_to_time": false}})"));
  widget::append(layout, widget::fromText(R"({"type": "select", "path": "interface",
      "label": "Audio interface", "options": [
        {"value": "portaudio", "label": "Windows Standard Audio Device"},
        {"value": "asio", "label": "ASIO"}]})"));

  Obj* engine = types::findEngine(this);
  // Without an Engine, the layout ends after the three fixed widgets, with no ASIO select at all.
  if (engine == nullptr) return layout;
  json devices = widget::fromText(
      R"({"type": "select", "path": "asio-device", "label": "ASIO Device", "options": []})");
  AsioDeviceSource source;
  {
    std::lock_guard<std::mutex> g(g_sourceLock);
    // The function is copied out under the lock and called outside it. A slow driver query
    // therefore never blocks setAsioDeviceSource, and a source replaced meanwhile does not affect
    // this call.
    source = g_source;
  }
  // With no source installed, the select is still appended, with an empty option list.
  if (source)
    for (const e_asio_device& d : source(*engine)) widget::addOption(devices, d.description, d.info);
  widget::append(layout, std::move(devices));
  return layout;
}

}  // namespace corvane::config
