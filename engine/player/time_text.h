#pragma once

// The local time text of the log and marker names: "2024-03-05T14_07+0100"
// (date, 'T', hours and minutes, UTC offset), ':' replaced by '_'.

#include <ctime>
#include <string>

namespace corvane::player {

// "{:%F}T{:%R%z}" of the local time, ':' kept (the health-check line).
std::string localTimeText(std::time_t when);
// The same with every ':' replaced by '_' (file names).
std::string fileTimeText(std::time_t when);
std::string fileTimeTextNow();

}  // namespace corvane::player
