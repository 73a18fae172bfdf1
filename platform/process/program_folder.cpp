/*
 * Finds the folder of the running executable by reading the /proc/self/exe link and taking its
 * parent.
 */
#include "platform/process/program_folder.h"

#include <system_error>

namespace corvane::platform::process {

std::filesystem::path programFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace corvane::platform::process
