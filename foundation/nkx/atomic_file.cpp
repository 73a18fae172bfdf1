#include "foundation/nkx/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/nkx/log.h"

namespace nkx::fs {

namespace {

std::string errnoText(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

std::filesystem::path folderOf(const std::filesystem::path& target)
{
    const std::filesystem::path dir = target.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

std::string leftoverPrefix(const std::filesystem::path& target)
{
    return "." + target.filename().string() + ".tmp-";
}

// A new temporary name beside the target, unique within this process.
std::filesystem::path temporaryName(const std::filesystem::path& target)
{
    static std::atomic<unsigned> serial{0};
    return folderOf(target) /
           (leftoverPrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives the open file `fd` the name `name` (a new hard link). False with
// errno set; EEXIST when the name is taken.
bool linkOpenFile(int fd, const std::filesystem::path& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Without /proc only the privileged form is left.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// The temporary file of one write. It is locked (flock) from before it has
// a name until the rename is done, so that removeLeftoverTemporaries never
// takes it for a leftover. The destructor closes it and removes its name
// unless it was renamed.
class TempFile
{
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
        if (lock_ >= 0)
            ::close(lock_);
    }

    // An unnamed file in the target's folder when the file system has
    // them and `unnamed` is asked for, else a new named one. False with
    // errno set.
    bool create(const std::filesystem::path& target, bool unnamed)
    {
        if (unnamed) {
            const int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                unnamed_ = true;
                return ::flock(fd_, LOCK_EX) == 0;
            }
            // Only a file system without unnamed files falls back.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = temporaryName(target);
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            // A leftover sweep of another writer may have taken the new
            // name for a leftover in the moment before the lock.
            struct stat mine{}, named{};
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
                ::lstat(candidate.c_str(), &named) == 0 && sameFile(mine, named)) {
                fd_ = fd;
                path_ = candidate.string();
                return true;
            }
            ::close(fd);
        }
        errno = EEXIST;
        return false;
    }

    int fd() const { return fd_; }
    bool unnamed() const { return unnamed_; }

    // Closes the descriptor, keeping the lock through a duplicate; false
    // with errno set when the close reports an error (a late write failure
    // on some file systems).
    bool close()
    {
        lock_ = ::dup(fd_);
        if (lock_ < 0)
            return false;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // Renames the file over the target, giving an unnamed file its
    // temporary name first. False with errno set; namingFailed tells
    // whether the failure came from naming an unnamed file.
    bool renameOver(const std::filesystem::path& target, bool& namingFailed)
    {
        namingFailed = false;
        if (unnamed_ && path_.empty()) {
            for (int attempt = 0;; ++attempt) {
                const std::filesystem::path candidate = temporaryName(target);
                if (linkOpenFile(lock_, candidate)) {
                    path_ = candidate.string();
                    break;
                }
                if (errno != EEXIST || attempt >= 100) {
                    namingFailed = true;
                    return false;
                }
            }
        }
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    int fd_ = -1;
    int lock_ = -1;
    bool unnamed_ = false;
    std::string path_;
};

bool writeAll(int fd, const char* p, std::size_t left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies every byte of `from` (from its start) into `to`.
bool copyBytes(int from, int to)
{
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(to, buffer, static_cast<std::size_t>(n)))
            return false;
        at += n;
    }
}

// Makes the renames in the target's folder durable; a failure here loses
// nothing already written, so it is not reported.
void syncFolder(const std::filesystem::path& target)
{
    const int dfd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

struct e_failure {
    const char* step = nullptr;
    int err = 0;
};

// Fills a temporary file beside the target with fill(fd), flushes it and
// renames it over the target. An unnamed file that cannot be given a name
// (no /proc) is written again as a named one.
template <typename Fill>
bool replaceWith(const std::filesystem::path& target, Fill&& fill, e_failure& failure)
{
    const auto fail = [&failure](const char* step) {
        failure = {step, errno};
        return false;
    };
    removeLeftoverTemporaries(target);
    for (const bool unnamed : {true, false}) {
        TempFile tmp;
        if (!tmp.create(target, unnamed))
            return fail("create");

        // An existing file keeps its permission bits.
        struct stat st{};
        if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(tmp.fd(), st.st_mode & 07777);

        if (!fill(tmp.fd()))
            return fail("write");
        if (::fsync(tmp.fd()) != 0)
            return fail("flush");
        if (!tmp.close())
            return fail("close");
        bool namingFailed = false;
        if (!tmp.renameOver(target, namingFailed)) {
            if (namingFailed && tmp.unnamed())
                continue;
            return fail(namingFailed ? "name" : "rename");
        }
        syncFolder(target);
        return true;
    }
    return fail("name");
}

} // namespace

int removeLeftoverTemporaries(const std::filesystem::path& target)
{
    if (!target.has_filename())
        return 0;
    const std::string prefix = leftoverPrefix(target);
    const std::filesystem::path dir = folderOf(target);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return 0;
    int removed = 0;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        if (!entry.path().filename().string().starts_with(prefix))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened{}, named{};
        // A write that still runs holds its lock.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(entry.path().c_str(), &named) == 0 && sameFile(opened, named) &&
            ::unlink(entry.path().c_str()) == 0) {
            nkx::log::print("Removed %s, left by an interrupted write", entry.path().string().c_str());
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.empty() || !path.has_filename()) {
        nkx::log::error("Cannot write file %s (name: %s)", path.string().c_str(), errnoText(EINVAL).c_str());
        return false;
    }
    e_failure failure;
    const auto fill = [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); };
    if (replaceWith(path, fill, failure))
        return true;
    nkx::log::error("Cannot write file %s (%s: %s)", path.string().c_str(), failure.step,
                    errnoText(failure.err).c_str());
    return false;
}

bool copyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    ec.clear();
    const auto fail = [&ec](int err) {
        ec = std::error_code(err, std::generic_category());
        return false;
    };
    if (!to.has_filename())
        return fail(EINVAL);
    const int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0)
        return fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{src};
    struct stat source{}, target{};
    if (::fstat(src, &source) != 0)
        return fail(errno);
    if (!S_ISREG(source.st_mode))
        return fail(EINVAL);
    if (::stat(to.c_str(), &target) == 0 && sameFile(source, target))
        return true; // already this very file

    removeLeftoverTemporaries(to);
    // The lock on the source covers the new link from its first moment.
    if (::flock(src, LOCK_EX) != 0)
        return fail(errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path link = temporaryName(to);
        if (!linkOpenFile(src, link)) {
            if (errno == EEXIST)
                continue;
            break; // no hard links here: copy the bytes
        }
        if (::rename(link.c_str(), to.c_str()) != 0) {
            const int err = errno;
            ::unlink(link.c_str());
            return fail(err);
        }
        // rename() leaves both names when they already were one file.
        ::unlink(link.c_str());
        syncFolder(to);
        return true;
    }
    ::flock(src, LOCK_UN);

    e_failure failure;
    if (replaceWith(to, [src](int fd) { return copyBytes(src, fd); }, failure))
        return true;
    return fail(failure.err);
}

std::filesystem::path keepAside(const std::filesystem::path& path)
{
    for (int n = 1; n <= 100; ++n) {
        std::filesystem::path aside = path;
        aside += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
        // Never replace an earlier copy: it may be the only one of its kind.
        int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // The file system cannot refuse a replace itself.
            std::error_code ec;
            if (std::filesystem::exists(aside, ec) || ec)
                continue;
            rc = ::rename(path.c_str(), aside.c_str());
        }
        if (rc == 0) {
            nkx::log::print("Unreadable file kept as %s", aside.string().c_str());
            return aside;
        }
        if (errno == EEXIST)
            continue;
        nkx::log::error("Cannot move %s aside (%s)", path.string().c_str(), errnoText(errno).c_str());
        return {};
    }
    nkx::log::error("Cannot move %s aside (too many earlier copies)", path.string().c_str());
    return {};
}

} // namespace nkx::fs
