#include "media/asio/channel.h"

#include <cstring>

namespace nkx::ASIO {

Channel::Channel(Driver* driver, const corvane::platform::asio::ASIOChannelInfo& info,
                 corvane::platform::asio::ASIOBufferInfo* entry)
    : driver_(driver), info_(info), entry_(entry) {
  name_.assign(info_.name, strnlen(info_.name, sizeof info_.name));
  // Only a channel the switch processes needs samples.
  if (entry_ != nullptr) samples_.assign(kSamples, 0.0f);
}

}  // namespace nkx::ASIO
