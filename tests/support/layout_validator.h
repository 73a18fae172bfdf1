#pragma once

// Checks an inspector widget description against the widget vocabulary, for
// every layout test:
//   - the description is null or an array of widget objects;
//   - every "type" (recursively through "items" and "extra") is a known word;
//   - "path" is a text, "paths" an array of texts, "label" a text, "params"
//     an object; containers hold an "items" array, selects an "options"
//     array of {"value": text or number, "label": text, optional "hide"};
//   - a switch's "hide" is two texts; every path named in a "hide" list is
//     the path of a widget of the same description;
//   - with values given, every widget path names an existing value (the
//     object's name "_varname" and the name-only path of a "btn-command"
//     excepted).
//
//   EXPECT_THAT(test::checkLayout(obj.getLayout(), obj.getValues()), ::testing::IsEmpty());

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::test {

// One text per problem found; empty when the description is sound.
std::vector<std::string> checkLayout(const nlohmann::json& layout,
                                     const nlohmann::json& values = nullptr);

}  // namespace corvane::test
