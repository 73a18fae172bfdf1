#pragma once

// Opening a web address in the user's browser through xdg-open. Only http
// and https addresses are opened: anything else (file:, javascript:, an
// option-like text) could make the opener run or show something else.

#include <string>
#include <string_view>

namespace corvane::platform::ui {

inline constexpr const char* kXdgOpen = "/usr/bin/xdg-open";

// True when the text is an http(s) address that is safe to hand over:
// scheme http:// or https:// (any case), a host part, no blanks or control
// characters, at most 4096 bytes.
bool isOpenableUrl(std::string_view url);

// Starts the opener (a detached child, the URL as its one argument) and
// returns without waiting. False when the URL is refused or the opener
// cannot be started; error then says why.
bool openUrl(std::string_view url, std::string& error, const std::string& opener = kXdgOpen);

}  // namespace corvane::platform::ui
