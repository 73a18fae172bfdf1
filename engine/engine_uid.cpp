// The uid counter: one sequence for media, targets and project objects,
// kept in "uid.bin" of the work folder (8 bytes, little-endian, the last uid
// handed out) so that uids stay unique across runs.

#include <fstream>
#include <string_view>
#include <system_error>

#include "engine/engine.h"
#include "foundation/nkx/atomic_file.h"

namespace corvane {

namespace {

constexpr std::uint64_t kFirstStored = 1000;  // a fresh folder's first uid is 1001

bool writeCounter(const std::filesystem::path& file, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return nkx::fs::writeFileAtomic(file, std::string_view(bytes, sizeof bytes));
}

}  // namespace

// Up to 8 bytes from the start of the file into the low-order bytes of the
// value; an empty file reads 0. ok is false when the file could not be read.
std::uint64_t Engine::readUidFile(const std::filesystem::path& file, bool& ok) const {
  ok = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  char bytes[8] = {};
  in.read(bytes, sizeof bytes);
  if (in.bad()) return 0;
  const std::streamsize got = in.gcount();
  std::uint64_t value = 0;
  for (std::streamsize i = 0; i < got; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  ok = true;
  return value;
}

std::uint64_t Engine::newUid() {
  std::lock_guard<std::mutex> lock(uidLock);
  const std::filesystem::path file = workFolder / "uid.bin";

  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    if (!writeCounter(file, kFirstStored)) error("Cannot create {}", file.string());
  }

  bool ok = false;
  std::uint64_t value = readUidFile(file, ok);
  if (!ok) {
    // Never restart below a fresh folder's sequence; the project loader
    // raises the mark above every loaded uid (reserveUid).
    error("Cannot read {}; going on from the last uid of this run", file.string());
    value = kFirstStored;
  }
  // The counter never goes backwards, whatever happens to the file.
  if (value < uidHighWater_) value = uidHighWater_;
  if (value >= kMaxUid) {
    // Going on would pass the largest uid or wrap; going back could hand
    // out a uid twice.
    error("No uid left: the uid counter stands at {}, the largest uid is {}", value, kMaxUid);
    return 0;
  }
  ++value;
  uidHighWater_ = value;
  if (!writeCounter(file, value)) error("Cannot write {}", file.string());
  return value;
}

void Engine::reserveUid(std::uint64_t uid) {
  std::lock_guard<std::mutex> lock(uidLock);
  if (uid > kMaxUid) {
    error("Uid {} not reserved: the largest uid is {}", uid, kMaxUid);
    return;
  }
  if (uid <= uidHighWater_) return;
  const std::filesystem::path file = workFolder / "uid.bin";
  bool ok = false;
  const std::uint64_t stored = readUidFile(file, ok);
  uidHighWater_ = uid;
  if (ok && stored >= uid) return;
  if (!writeCounter(file, uid)) error("Cannot write {}", file.string());
}

}  // namespace corvane
