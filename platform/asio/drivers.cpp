/*
 * Turns a server string from the driver list into a built-in driver object, and COM-style result
 * codes into message text.
 */
#include "platform/asio/drivers.h"

#include "platform/asio/driver_list.h"
#include "platform/asio/null_driver.h"
#include "platform/asio/stepped_driver.h"

namespace corvane::platform::asio {

std::uint32_t createInstance(const std::string& server, const e_driver_setup& setup, IASIO** driver) {
  if (driver == nullptr) return kClassNotRegistered;
  *driver = nullptr;
  if (server == kNullDriverServer) {
    *driver = new NullDriver(setup.settings, setup.folder);
  } else if (server == kSteppedDriverServer) {
    *driver = new SteppedDriver(setup.settings, setup.folder);
  } else {
    return kClassNotRegistered;
  }
  return kCreateOk;
}

std::string resultText(std::uint32_t result) {
  // Only the low 16 bits are compared, so 0x80040154 and any other code ending in 0x0154 get the
  // same text.
  switch (result & 0xFFFF) {
    case kClassNotRegistered & 0xFFFF:
      return "Class not registered: no driver can be loaded from a file on this system";
    default:
      return "";
  }
}

}  // namespace corvane::platform::asio
