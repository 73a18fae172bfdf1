#pragma once

// corvane::config::Audio ("audio", config_audio.json): audio extensions,
// master volume, the output interface and the ASIO driver.
//
// The ASIO driver list belongs to the Engine. The Engine hands the layout a
// way to read it with setAsioDeviceSource(); until then the layout offers
// no drivers.

#include <functional>
#include <string>
#include <vector>

#include "foundation/config_obj.h"

namespace corvane::config {

// One ASIO driver as the layout offers it.
struct e_asio_device {
  std::string description;  // what "asio-device" stores
  std::string info;         // "{}Out/{}In : {}", empty for a driver that could not be created
};

class Audio : public ConfigObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::config::Audio", "class corvane::ConfigObj")
  CORVANE_OBJ_CLASS_TAG("config_audio")

  // Reads the driver list of an Engine, in list order.
  using AsioDeviceSource = std::function<std::vector<e_asio_device>(Obj& engine)>;

  Audio(Obj* parent, std::string name);

  const char* fileName() const override { return "config_audio.json"; }
  // The "ASIO Device" select is there only below an Engine.
  json getLayout() override;

  // Process-wide; an empty function takes the source away.
  static void setAsioDeviceSource(AsioDeviceSource source);
};

}  // namespace corvane::config
