#pragma once

// nkx::ASIO::Instance: the ASIO driver list, a member of the Engine. start()
// reads the driver list file (platform/asio/driver_list.h, in place of the
// registry), keeps one Driver per listed driver whose server exists, and
// probes each once (create, then close) for its channel counts.
//
// Threads: start, stop and serviceRequests run on the thread that owns the
// drivers (Engine creation, then the main loop). devices() may be called
// from any thread (the configuration's layout on an HTTP worker).

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/nkx/log.h"
#include "media/asio/driver.h"

namespace nkx::ASIO {

class Instance : public nkx::log::Obj {
 public:
  struct e_device {
    std::string description;
    std::string info;
  };

  Instance() = default;
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const char* className() const override { return "nkx::ASIO::Instance"; }

  // The driver list file start() reads.
  void setListFile(std::filesystem::path file) { listFile_ = std::move(file); }
  const std::filesystem::path& listFile() const { return listFile_; }

  // True with an empty list when the file cannot be read ("Cannot get ASIO
  // key"); false when it lists no driver ("No ASIO drivers").
  bool start();
  // Destroys every driver (each closed first). Always true.
  bool stop();

  // Owner thread: the drivers, in list order.
  std::size_t size() const;
  Driver* at(std::size_t index) const;
  // The first driver whose description equals the text exactly; null when none.
  Driver* find(const std::string& description) const;
  // Any thread: description and info text of every driver, in list order.
  std::vector<e_device> devices() const;

  // Owner thread: restarts each started driver that asked for a resync
  // from its own thread. Returns how many were restarted.
  int serviceRequests();

 private:
  std::filesystem::path listFile_;
  mutable std::mutex lock_;  // guards drivers_ (the list; the drivers guard themselves)
  std::vector<std::unique_ptr<Driver>> drivers_;
};

}  // namespace nkx::ASIO
