/*
 * Reads the driver list file, keeps one Driver for each entry whose server exists, and probes each
 * once (create, then close) to log its channel info. The list is swapped in and out whole under
 * lock_, so size, at, find and devices always see a complete list, while drivers are created,
 * probed and destroyed outside it.
 */
#include "media/asio/instance.h"

#include <limits>

#include "platform/asio/driver_list.h"

namespace nkx::ASIO {

namespace pa = corvane::platform::asio;

Instance::~Instance() { stop(); }

bool Instance::start() {
  ScopeLog scope(this, "start()");
  // A repeated start drops and closes the previous drivers first.
  if (size() > 0) stop();
  pa::DriverList list;
  if (!list.open(listFile_)) {
    error("Cannot get ASIO key");
    return true;
  }
  std::vector<std::unique_ptr<Driver>> found;
  for (std::size_t i = 0;; ++i) {
    std::string key;
    std::string clsid;
    // Enumeration ends at the first index with no key or no clsid; an entry without a known or
    // existing server is only skipped.
    if (!list.enumKey(i, key) || !list.queryValue(i, "clsid", pa::DriverList::kMaxClsid, clsid)) break;
    std::string server;
    if (!list.findServer(clsid, server) || !pa::serverExists(server)) continue;
    pa::Guid guid;
    pa::parseGuid(clsid, guid);
    std::string description;
    // A missing description ends enumeration, dropping this and every later entry.
    if (!list.queryValue(i, "description", std::numeric_limits<std::size_t>::max(), description)) break;
    logFmt("driver path={} ", server);
    found.push_back(std::make_unique<Driver>(this, guid, description, server,
                                             pa::e_driver_setup{list.settings(i), list.folder()}));
  }
  if (found.empty()) return error("No ASIO drivers");
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Published whole, so devices() on another thread sees the old list or the new one.
    drivers_ = std::move(found);
  }
  ok("ASIO Started");
  okFmt("{} Devices", size());
  for (std::size_t i = 0; i < size(); ++i) {
    Driver* d = at(i);
    if (d->create()) {
      logFmt("  {}", d->info());
      d->close();
    } else {
      errorFmt("  Cannot retrieve info for device {}", d->description());
    }
  }
  return true;
}

bool Instance::stop() {
  ScopeLog scope(this, "stop()");
  std::vector<std::unique_ptr<Driver>> gone;
  {
    std::lock_guard<std::mutex> lock(lock_);
    gone.swap(drivers_);
  }
  // Each driver closes as it goes, outside the list lock.
  gone.clear();
  return true;
}

std::size_t Instance::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return drivers_.size();
}

Driver* Instance::at(std::size_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  return index < drivers_.size() ? drivers_[index].get() : nullptr;
}

Driver* Instance::find(const std::string& description) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& d : drivers_) {
    if (d->description() == description) return d.get();
  }
  return nullptr;
}

std::vector<Instance::e_device> Instance::devices() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<e_device> out;
  out.reserve(drivers_.size());
  for (const auto& d : drivers_) out.push_back({d->description(), d->info()});
  return out;
}

int Instance::serviceRequests() {
  int restarted = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    Driver* d = at(i);
    // takeResync runs before isStarted, so a request from a driver that is not started is consumed
    // and dropped.
    if (d == nullptr || !d->takeResync() || !d->isStarted()) continue;
    // Runs on the owner thread, where stop can wait for the driver's thread.
    d->stop();
    d->start();
    ++restarted;
  }
  return restarted;
}

}  // namespace nkx::ASIO
