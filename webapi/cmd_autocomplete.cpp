/*
 * Builds the completion reply of the cue-script editor. The number of '.'-separated tokens sets
 * the level, and the level picks project and composition names with item slots, media slots, or
 * verbs.
 */
#include "webapi/cmd_autocomplete.h"

#include <fmt/format.h>

#include "foundation/nkx/str.h"

namespace corvane::webapi {

using json = nlohmann::json;

json autocomplete(const std::string& text, const std::vector<std::string>& compositions)
{
    std::vector<std::string> tokens;
    nkx::str::split(text, tokens, '.');
    int level = static_cast<int>(tokens.size());
    // A trailing '.' counts one level deeper, so typing the dot already offers the next level. For
    // example, "item3" gives level 1 and "item3." gives level 2.
    if (!text.empty() && text.back() == '.')
        ++level;

    json list = json::array();
    if (level <= 1) {
        list.push_back("project");
        for (const std::string& name : compositions)
            list.push_back(name);
        for (int i = 1; i <= 10; ++i)
            list.push_back(fmt::format("item{}", i));
    } else if (level == 2) {
        for (int i = 1; i <= 10; ++i)
            list.push_back(fmt::format("media{}", i));
    } else {
        for (const char* verb : {"play", "stop", "pause", "kill", "function1", "function2", "function3", "clear"})
            list.push_back(verb);
    }

    json src = json::object();
    src["level"] = level;
    // "item" is left out when the text gave no tokens.
    if (!tokens.empty())
        src["item"] = tokens;

    json reply = json::object();
    reply["path"] = text;
    reply["src"] = std::move(src);
    reply["list"] = std::move(list);
    return reply;
}

}  // namespace corvane::webapi
