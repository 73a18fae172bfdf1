#pragma once
// Walks a received OSC datagram: bundles (nested to a bounded depth) and
// messages, calling the handler once per message in the order they stand.
// Time tags are skipped; every element is handled at once. The walk stops at
// the first error (OSCPP::Error or std::runtime_error "Unaligned pointer");
// messages handled before it stay handled.

#include "network/osc/osc_reader.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace OSCPP::Server {

// Deeper nesting is refused with a ParseError, so a hostile datagram cannot
// drive the walk's recursion.
inline constexpr int kMaxBundleDepth = 32;

using MessageHandler = std::function<void(std::string_view address, ArgReader& args)>;

void walkPacket(const void* data, size_t size, const MessageHandler& handler);

// True when [data, data + size) starts an OSC bundle ("#bundle", NUL and a time tag).
bool isBundle(const std::byte* data, size_t size);

} // namespace OSCPP::Server
