#pragma once

// The user's standard folders: the XDG user dirs of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), else
// $HOME/Documents, $HOME/Videos, $HOME/Pictures, $HOME/Music.

#include <filesystem>
#include <string_view>

namespace corvane::platform::folders {

enum class UserDir { Documents, Videos, Pictures, Music };

// The folder for this user (it need not exist). Empty only when no home
// folder can be found at all.
std::filesystem::path userDir(UserDir which);

// The same from an explicit home folder and user-dirs.dirs text (empty text:
// no such file), so the rules can be checked without touching the real home.
std::filesystem::path resolveUserDir(UserDir which, const std::filesystem::path& home,
                                     std::string_view userDirsText);

}  // namespace corvane::platform::folders
