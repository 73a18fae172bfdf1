#pragma once

// The program's own version texts, compiled in from the build's project
// version (there is no version resource to read on this platform).

#include <string>

namespace nkx::win {

// The value for a version key: "ProductVersion" and "FileVersion" give the
// version ("2.0.0"), "ProductName" gives "Corvane2". A key without a value
// gives "<<error-2>>". Never fails otherwise; safe from any thread.
std::string getVersionString(const std::string& key);

}  // namespace nkx::win
