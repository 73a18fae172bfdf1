// The ASIO driver list read from the driver list file with the registry's
// rules: which entries are kept, where the walk ends, and the probe of each
// kept driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asio_fixture.h"
#include "media/asio/instance.h"

namespace corvane {
namespace {

namespace pa = corvane::platform::asio;
using json = nlohmann::json;
using test::driverEntry;
using test::EngineSandbox;
using test::nullEntry;
using test::steppedEntry;

// Each table case builds the driver list file in a fresh sandbox, or writes raw text, or writes
// nothing. It then starts an Instance on that file and compares the kept drivers' descriptions,
// their info strings and the log with what the case expects. The cases cover a missing or broken
// file, an empty list, list order, classes that are skipped, entries that end the walk, the
// 128/129-character name bound, and servers that fail to load or start. Every case then checks
// that the probe left each driver unloaded and that stop() empties the list.
const char* kOtherClass = "{11111111-2222-3333-4444-555555555555}";

TEST(AsioInstance, DriverListTable) {
  struct Case {
    const char* name;
    const char* fileText;  // null: written from drivers and classes
    std::vector<json> drivers;
    json classes;
    // What start() must return. A missing or broken file still gives true, while a file with no
    // drivers gives false.
    bool result;
    std::vector<std::string> descriptions;
    // Compared only when it has as many entries as descriptions, so an empty vector leaves the
    // info strings unchecked.
    std::vector<std::string> infos;
    // Each text must be found by box.logged; their order is not checked.
    std::vector<std::string> logged;
  };
  // Names of 129 characters end the walk and names of 128 are read, so these two strings sit on
  // either side of the bound.
  const std::string longName(129, 'n');
  const std::string longestName(128, 'n');
  const std::string longClsid = std::string("{") + std::string(300, '0') + "}";
  const Case cases[] = {
      {"no file is an empty list", "", {}, json::object(), true, {}, {}, {"[ERROR] nkx::ASIO::Instance : Cannot get ASIO key"}},
      {"a file that does not parse", "{\"drivers\": [", {}, json::object(), true, {}, {}, {"Cannot get ASIO key"}},
      {"no drivers", nullptr, {}, json::object(), false, {}, {}, {"[ERROR] nkx::ASIO::Instance : No ASIO drivers"}},
      {"two built-in drivers in list order",
       nullptr,
       {nullEntry("Null"), steppedEntry("Stepped", {{"inputs", 0}, {"outputs", 4}})},
       json::object(),
       true,
       {"Null", "Stepped"},
       {"8Out/2In : Null", "4Out/0In : Stepped"},
       {"nkx::ASIO::Instance : driver path=builtin:null ", "[OK] nkx::ASIO::Instance : ASIO Started",
        "[OK] nkx::ASIO::Instance : 2 Devices", "nkx::ASIO::Instance :   8Out/2In : Null",
        "nkx::ASIO::Instance :   4Out/0In : Stepped"}},
      {"a class whose server file is missing is skipped",
       nullptr,
       {driverEntry(kOtherClass, "Gone"), steppedEntry("After")},
       {{kOtherClass, {{"InprocServer32", "/no/such/driver.so"}}}},
       true,
       {"After"},
       {"8Out/2In : After"},
       {}},
      {"a class nobody registered is skipped",
       nullptr,
       {driverEntry(kOtherClass, "Unknown"), steppedEntry("After")},
       json::object(),
       true,
       {"After"},
       {},
       {}},
      {"class ids ignore letter case",
       nullptr,
       {driverEntry("{8c6f2a01-5e3b-4c7d-9a10-535445500002}", "lower")},
       json::object(),
       true,
       {"lower"},
       {"8Out/2In : lower"},
       {}},
      {"an entry without description ends the walk",
       nullptr,
       {steppedEntry("First"), {{"key", "k"}, {"clsid", pa::kSteppedDriverClass}}, steppedEntry("Never")},
       json::object(),
       true,
       {"First"},
       {},
       {}},
      {"an entry without clsid ends the walk",
       nullptr,
       {steppedEntry("First"), {{"key", "k"}, {"description", "d"}}, steppedEntry("Never")},
       json::object(),
       true,
       {"First"},
       {},
       {}},
      {"an entry that is no object ends the walk",
       nullptr,
       {steppedEntry("First"), "text", steppedEntry("Never")},
       json::object(),
       true,
       {"First"},
       {},
       {}},
      {"a name of 129 characters ends the walk",
       nullptr,
       {steppedEntry("First"), {{"key", longName}, {"clsid", pa::kSteppedDriverClass}, {"description", "x"}}},
       json::object(),
       true,
       {"First"},
       {},
       {}},
      {"a name of 128 characters is read",
       nullptr,
       {{{"key", longestName}, {"clsid", pa::kSteppedDriverClass}, {"description", "x"}}},
       json::object(),
       true,
       {"x"},
       {},
       {}},
      {"a clsid longer than its value ends the walk",
       nullptr,
       {steppedEntry("First"), driverEntry("", "Long")},
       json::object(),
       true,
       {"First"},
       {},
       {}},
      {"a server that exists but cannot be loaded is listed without info",
       nullptr,
       {driverEntry(kOtherClass, "Foreign"), steppedEntry("After")},
       {{kOtherClass, {{"InprocServer32", "\\bin\\sh"}}}},
       true,
       {"Foreign", "After"},
       {"", "8Out/2In : After"},
       {"nkx::ASIO::Instance : driver path=/bin/sh ",
        "[ERROR] nkx::ASIO::Driver : rc=80040154 clsid=11111111 2222 3333 4444555555555555 ",
        "[ERROR] nkx::ASIO::Driver : Error: Class not registered",
        "[ERROR] nkx::ASIO::Driver : Cannot load driver", "[ERROR] nkx::ASIO::Driver : init: Cannot load",
        "[ERROR] nkx::ASIO::Instance :   Cannot retrieve info for device Foreign"}},
      {"a driver that cannot start up is listed without info",
       nullptr,
       {steppedEntry("Broken", {{"fail", {"init"}}}), nullEntry("Bad settings", {{"outputs", 500}})},
       json::object(),
       true,
       {"Broken", "Bad settings"},
       {"", ""},
       {"[ERROR] nkx::ASIO::Driver : Cannot init()", "\"outputs\" must be a whole number from 0 to 128",
        "Cannot retrieve info for device Bad settings"}},
  };
  // Each case gets its own sandbox, so files and log lines from one case never reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSandbox box;
    std::vector<json> drivers = c.drivers;
    // The one case whose clsid is too long for its value.
    for (json& d : drivers) {
      if (d.is_object() && d.value("description", "") == "Long") d["clsid"] = longClsid;
    }
    // Raw text goes to the default list path. When the case builds the file from drivers and
    // classes, writeDriverList's returned path replaces it.
    std::filesystem::path file = box.work / "config" / pa::kDriverListFile;
    if (c.fileText == nullptr) {
      file = test::writeDriverList(box.work, drivers, c.classes);
    } else if (*c.fileText != '\0') {
      EngineSandbox::writeFile(file, c.fileText);
    }
    nkx::ASIO::Instance asio;
    // The list file must be set before start() reads it.
    asio.setListFile(file);
    EXPECT_EQ(asio.start(), c.result);
    std::vector<std::string> descriptions;
    std::vector<std::string> infos;
    for (const auto& d : asio.devices()) {
      descriptions.push_back(d.description);
      infos.push_back(d.info);
    }
    EXPECT_EQ(descriptions, c.descriptions);
    // For example, "a class nobody registered" expects the descriptions {"After"} with infos {}.
    // The sizes are 1 and 0, so only the descriptions are compared.
    if (c.infos.size() == c.descriptions.size()) {
      EXPECT_EQ(infos, c.infos);
    }
    for (const std::string& text : c.logged) EXPECT_TRUE(box.logged(text)) << text;
    // After the probe every driver is closed.
    for (std::size_t i = 0; i < asio.size(); ++i) EXPECT_FALSE(asio.at(i)->isLoaded());
    // stop() must succeed even after a failed start and must leave no drivers listed.
    EXPECT_TRUE(asio.stop());
    EXPECT_EQ(asio.size(), 0u);
  }
}

}  // namespace
}  // namespace corvane
