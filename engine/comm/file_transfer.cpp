// The "filetransfer" WebSocket: the browser uploads one file, named by the
// query ("destfilepath", path variables allowed) with its length
// ("filesize"), as a series of data frames.
//
// The destination goes through the path policy; the bytes go to
// "<name>.part" beside it (never through a symlink), which replaces the
// destination only when every byte has arrived and was written. An upload
// that ends early leaves the destination as it was.
//
// An upload owns its part file by an exclusive lock on it for as long as it
// runs. A part file nobody holds (left by a killed player) is taken over and
// emptied; one that another upload holds refuses the new upload.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/time.h"
#include "foundation/nkx/utf.h"
#include "network/eth/socket.h"
#include "network/http/conn.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr int kCheckPeriodMs = 1000;
constexpr double kUploadLimitSeconds = 900.0;

// What the worker and the reader share for one upload.
struct e_upload {
    eth::http::Conn* conn = nullptr;
    int fd = -1;             // the part file; written by the reader only
    std::uint64_t size = 0;  // expected bytes
    std::uint64_t received = 0; // written by the reader only
    bool writeFailed = false;   // written by the reader only
    std::mutex lock;             // guards done
    std::condition_variable doneChanged;
    bool done = false;           // the reader has ended
};

// _atoi64: blanks, a sign, digits; 0 when there is no number. Values that
// do not fit give 0 too (refused below).
std::int64_t parseSize(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    std::int64_t v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    return r.ec == std::errc() ? v : 0;
}

bool hasControlByte(const std::string& text)
{
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

bool writeAll(int fd, const std::uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

enum class PartOpen { Owned, Busy, Failed };

// Opens and locks "<name>.part" in the folder. The lock is taken on what the
// name pointed to when it was opened; should another upload have renamed or
// removed that file meanwhile, the name is opened again.
PartOpen openPart(int dirFd, const std::string& partName, int& fd)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = ::openat(dirFd, partName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return PartOpen::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
            return errno == EWOULDBLOCK ? PartOpen::Busy : PartOpen::Failed;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::fstatat(dirFd, partName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            if (::ftruncate(fd, 0) == 0)
                return PartOpen::Owned;
            ::close(fd);
            fd = -1;
            return PartOpen::Failed;
        }
        ::close(fd); // renamed or removed under us: open the name again
        fd = -1;
    }
    return PartOpen::Busy;
}

void closeSocket(eth::http::Conn& conn)
{
    if (eth::Socket* s = conn.socket())
        s->close();
}

// The reader thread: appends the payload of every data frame until the
// expected size is reached, the channel ends or a write fails.
void comm_file_transfer_RTH(const Engine& engine, e_upload& up)
{
    Obj::ScopeLog scope(&engine, "RTH(filetransfer)");
    eth::http::Conn::e_frame frame;
    while (up.conn->readFrame(frame)) {
        // Pings, pongs and closes carry no file bytes.
        if (frame.opcode != eth::http::ws::kContinuation && frame.opcode != eth::http::ws::kText &&
            frame.opcode != eth::http::ws::kBinary)
            continue;
        const std::uint64_t room = up.size - up.received;
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(frame.payload.size(), room));
        if (!writeAll(up.fd, frame.payload.data(), n)) {
            up.writeFailed = true;
            engine.error("Write to file failed at {} of {}", up.received, up.size);
            closeSocket(*up.conn);
            break;
        }
        up.received += n;
        if (up.received >= up.size) {
            engine.log("FILE SIZE REACHED {} of {}", up.received, up.size);
            closeSocket(*up.conn);
            break;
        }
    }
    std::lock_guard lock(up.lock);
    up.done = true;
    up.doneChanged.notify_all();
}

} // namespace

bool Engine::comm_file_transfer_WS(eth::http::Conn& conn)
{
    ScopeLog scope(this, "comm_file_transfer_WS({},{})", conn.peerIp(), conn.getTarget());
    if (!conn.upgradeWebSocket())
        return error("Cannot upgrade socket");

    const std::string raw = conn.args().get("destfilepath");
    const std::int64_t size = parseSize(conn.args().get("filesize"));
    std::string dest;
    if (!hasControlByte(raw) && nkx::utf::isValidUtf8(raw))
        dest = nkx::str::toUtf8(expandPath(nkx::str::fromUtf8(raw)));
    log("DESTINATION FILE={} SIZE={}", dest, size);

    // A refused upload ends the channel here: nothing else is sent on it.
    const auto refuse = [&](std::string_view why) {
        closeSocket(conn);
        return error("Upload refused ({}): {}", why, dest);
    };
    if (raw.empty())
        return error("DESTINATION FILE STRING EMPTY"), refuse("empty destination");
    if (dest.empty())
        return refuse("control byte or invalid text in destination");
    const PathPolicy::e_checked checked = PathPolicy::of(*this).check(dest, PathPolicy::Use::Write);
    if (!checked.ok)
        return refuse(checked.reason);
    if (size <= 0)
        return refuse("no file size");
    std::error_code ec;
    const fs::path folder = checked.path.parent_path();
    const fs::space_info space = fs::space(folder, ec);
    if (ec || static_cast<std::uint64_t>(size) > space.available)
        return refuse("not enough free space");

    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return error("Could not open file"), refuse("folder cannot be opened");
    const std::string name = checked.path.filename().string();
    const std::string partName = name + ".part";
    e_upload up;
    up.conn = &conn;
    up.size = static_cast<std::uint64_t>(size);
    switch (openPart(dirFd, partName, up.fd)) {
    case PartOpen::Owned:
        break;
    case PartOpen::Busy:
        ::close(dirFd);
        return refuse("part file in use by another upload");
    case PartOpen::Failed:
        ::close(dirFd);
        return error("Could not open file"), refuse("part file cannot be made");
    }

    std::thread reader([this, &up] { comm_file_transfer_RTH(*this, up); });

    const double start = nkx::time::now();
    for (;;) {
        {
            std::unique_lock lock(up.lock);
            up.doneChanged.wait_for(lock, std::chrono::milliseconds(kCheckPeriodMs), [&] { return up.done; });
        }
        if (!conn.sendText("Check")) {
            log("Cannot send");
            break;
        }
        if (nkx::time::now() - start >= kUploadLimitSeconds)
            break;
    }
    log("CLOSING CONNECTION..");
    closeSocket(conn);
    log("WAITING FOR RTH...");
    reader.join();

    // The part file is renamed or removed while its lock is still held, so
    // no other upload can take it over in between.
    const bool complete = !up.writeFailed && up.received >= up.size;
    const bool placed = complete && ::fsync(up.fd) == 0 &&
                        ::renameat(dirFd, partName.c_str(), dirFd, name.c_str()) == 0;
    if (placed) {
        ::fsync(dirFd);
        ok("Upload complete: {} ({} bytes)", checked.path.string(), up.received);
    } else {
        ::unlinkat(dirFd, partName.c_str(), 0);
        error("Upload incomplete, {} of {} bytes: {} left as it was", up.received, up.size, checked.path.string());
    }
    ::close(up.fd);
    ::close(dirFd);
    return true;
}

} // namespace corvane
