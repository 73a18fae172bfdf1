#pragma once

// The local time text of log headers and file names: "2024-03-05T14:07+0100"
// (date, 'T', hours and minutes, UTC offset); in file names ':' becomes '_'.

#include <ctime>
#include <string>

namespace nkx::time {

// "{:%F}T{:%R%z}" of the local time, ':' kept (log headers, the health-check line).
std::string localTimeText(std::time_t when);
// The same with every ':' replaced by '_' (file names).
std::string fileTimeText(std::time_t when);
std::string fileTimeTextNow();

}  // namespace nkx::time
