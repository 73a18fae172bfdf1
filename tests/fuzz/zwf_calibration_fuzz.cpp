// A ".zwf" calibration file over arbitrary text: refused with no outputs,
// or read into outputs whose every field lies in the ranges of the format
// and whose grid holds exactly columns x rows finite points.
// fuzz-sources: platform/warp/lib/calibration.cpp
// fuzz-options: -max_len=65536
#include "platform/warp/lib/calibration.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<zwb::e_calibration_output> outputs;
    const ZWB_ERROR rc = zwb::parseCalibration(text, 0, outputs);
    if (rc != zwb::kOk)
        return 0;
    if (outputs.size() > zwb::kMaxOutputs)
        std::abort();
    for (const auto& o : outputs) {
        if (o.name.empty() || o.name.size() > 255)
            std::abort();
        if (o.width < 1 || o.width > 65535 || o.height < 1 || o.height > 65535)
            std::abort();
        if (o.columns < 2 || o.rows < 2 || o.columns > zwb::kMaxGridSide || o.rows > zwb::kMaxGridSide)
            std::abort();
        if (o.grid.size() != static_cast<std::size_t>(o.columns) * static_cast<std::size_t>(o.rows))
            std::abort();
        for (const auto& p : o.grid)
            if (!std::isfinite(p.u) || !std::isfinite(p.v) || !std::isfinite(p.blend))
                std::abort();
        if (!std::isfinite(o.black))
            std::abort();
    }
    return 0;
}
