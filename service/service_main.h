#pragma once

// Corvane2 Service from its command line to its exit code: "-w" waits,
// one instance per user, the log with its header, the hidden window with
// the tray icon, the window loop, and the shutdown that stops the player.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process/instance_lock.h"

namespace corvane {

class Service;

inline constexpr const wchar_t* kServiceImage = L"corvane2-service.exe";
inline constexpr const char* kServiceLogName = "corvane2-service.log";
inline constexpr const char* kServiceLockName = "corvane2-service.lock";
inline constexpr const char* kAlreadyRunning = "Corvane2 Service is already running.";

// The arguments after the program name, left to right: "-w" and a number
// waits that many milliseconds at once ("-w" as the last argument ends the
// scan); "-log" and "-ui" do nothing; anything else is skipped.
void parseServiceOptions(const std::vector<std::wstring>& args, const std::function<void(int ms)>& wait);

// The single-instance rule: the lock file in the runtime folder decides;
// whether another service process can be seen only chooses the message.
// True when this process is the one; otherwise message says why not. When
// no lock can be had at all the process check decides.
bool claimSingleInstance(platform::process::InstanceLock& lock, const std::filesystem::path& runtimeDir,
                         std::string& message);

// The log header lines, in order.
std::vector<std::string> serviceLogHeader(const std::string& startText, const std::filesystem::path& work,
                                          const std::string& version);

int serviceMain(int argc, char** argv);

} // namespace corvane
