// The OSC packet walk over arbitrary datagrams: only the codec's own errors
// may leave it.
// fuzz-sources: network/osc/*.cpp
// fuzz-options: -max_len=4096
#include "network/osc/osc_error.h"
#include "network/osc/osc_packet_walk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        OSCPP::Server::walkPacket(data, size, [](std::string_view address, OSCPP::Server::ArgReader& args) {
            volatile size_t sink = address.size();
            // Read every argument, alternating the two conversions; other
            // tags throw ParseError.
            bool asInt = true;
            while (!args.atEnd()) {
                if (asInt)
                    sink = sink + static_cast<uint32_t>(args.int32());
                else
                    sink = sink + (args.float32() > 0.0f ? 1u : 0u);
                asInt = !asInt;
            }
            (void)sink;
        });
    } catch (const OSCPP::Error&) {
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "Unaligned pointer")
            std::abort();
    }
    return 0;
}
