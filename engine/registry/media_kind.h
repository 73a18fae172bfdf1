#pragma once

// Which configured extension list a file extension is on.

#include <string>

namespace corvane::registry {

// "media" when ext (lower-case, without its dot) is a piece of videoList,
// else "audio" when it is one of audioList, else "". Lists are ';'
// separated; each piece is lower-cased and otherwise compared as it is
// (a blank stays part of the piece).
std::string mediaKindOf(const std::string& ext, const std::string& videoList,
                        const std::string& audioList);

}  // namespace corvane::registry
