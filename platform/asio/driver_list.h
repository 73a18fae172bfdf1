#pragma once

// The ASIO driver list: a JSON file in the work folder's config folder
// ("config/asio_drivers.json") that stands in for the registry key
// HKEY_LOCAL_MACHINE "software\asio" and the class table of
// HKEY_CLASSES_ROOT "clsid". The host walks it with the registry's rules:
//
//   {
//     "drivers": [                                   subkeys, in this order
//       {"key": "CorvaneNull",                       subkey name (<= 128 characters;
//                                                    default: the description)
//        "clsid": "{8C6F2A01-5E3B-4C7D-9A10-4E554C4C0001}",
//        "description": "Corvane Null",              what "asio-device" names
//        "settings": {"capture": "capture/out.wav"}} given to the driver when it is made
//     ],
//     "classes": {                                   optional: more driver classes
//       "{…}": {"InprocServer32": "/path/of/driver"}
//     }
//   }
//
// The built-in driver classes are always registered: kNullDriverClass
// ("builtin:null", drivers.h) and kSteppedDriverClass ("builtin:stepped").
// A class of the file whose server is a path passes the DLL check when the
// file exists, but Linux has no loader for it: creating it fails with
// "Class not registered".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::platform::asio {

inline constexpr const char* kNullDriverClass = "{8C6F2A01-5E3B-4C7D-9A10-4E554C4C0001}";
inline constexpr const char* kSteppedDriverClass = "{8C6F2A01-5E3B-4C7D-9A10-535445500002}";
inline constexpr const char* kNullDriverServer = "builtin:null";
inline constexpr const char* kSteppedDriverServer = "builtin:stepped";

// The file's name in the work folder's config folder.
inline constexpr const char* kDriverListFile = "asio_drivers.json";

class DriverList {
 public:
  // Registry limits: subkey names, the "clsid" text and the server path, in
  // bytes with the terminator; the file itself.
  static constexpr std::size_t kMaxKeyName = 129;
  static constexpr std::size_t kMaxClsid = 256;
  static constexpr std::size_t kMaxServerPath = 512;
  static constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

  // Reads the file. False (the key cannot be opened) when it is missing,
  // larger than kMaxFileBytes, or not a JSON object.
  bool open(const std::filesystem::path& file);

  std::size_t subkeyCount() const;
  // The name of subkey `index`; false past the end, for an entry that is no
  // object or has no name, and for a name that does not fit kMaxKeyName.
  bool enumKey(std::size_t index, std::string& name) const;
  // A text value of subkey `index`; false when it is missing, not text, or
  // does not fit maxBytes.
  bool queryValue(std::size_t index, const char* value, std::size_t maxBytes,
                  std::string& out) const;
  // The subkey's "settings" (an empty object when it has none).
  nlohmann::json settings(std::size_t index) const;

  // The server path of the class whose id equals clsid, ignoring letter
  // case ("InprocServer32"); false when there is no such class or its path
  // does not fit kMaxServerPath.
  bool findServer(const std::string& clsid, std::string& path) const;

  // The folder the file was read from; driver settings name files relative
  // to it.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  nlohmann::json root_;
  std::filesystem::path folder_;
};

// The DLL check of a server path: a built-in driver, or a file that exists.
bool serverExists(const std::string& path);

}  // namespace corvane::platform::asio
