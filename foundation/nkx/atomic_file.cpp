#include "foundation/nkx/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/nkx/log.h"

namespace nkx::fs {

namespace {

std::string errnoText(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile
{
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    // Creates a new unique file beside `target`; false with errno set.
    bool create(const std::filesystem::path& target)
    {
        static std::atomic<unsigned> serial{0};
        const std::string base = target.filename().string();
        const std::filesystem::path dir = target.parent_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(serial.fetch_add(1));
            const std::filesystem::path candidate = dir.empty() ? std::filesystem::path(name) : dir / name;
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                path_ = candidate.string();
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        errno = EEXIST;
        return false;
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor; false with errno set when the close reports an
    // error (a late write failure on some file systems).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // The file now has its final name: keep it.
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

bool writeAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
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

bool fail(const std::filesystem::path& path, const char* step, int err)
{
    nkx::log::error("Cannot write file %s (%s: %s)", path.string().c_str(), step, errnoText(err).c_str());
    return false;
}

} // namespace

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.empty() || !path.has_filename())
        return fail(path, "name", EINVAL);

    TempFile tmp;
    if (!tmp.create(path))
        return fail(path, "create", errno);

    // An existing file keeps its permission bits.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(tmp.fd(), st.st_mode & 07777);

    if (!writeAll(tmp.fd(), bytes))
        return fail(path, "write", errno);
    if (::fsync(tmp.fd()) != 0)
        return fail(path, "flush", errno);
    if (!tmp.close())
        return fail(path, "close", errno);
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        return fail(path, "rename", errno);
    tmp.release();

    // Make the rename itself durable; a failure here loses nothing already
    // written, so it is not reported.
    const std::filesystem::path dir = path.parent_path();
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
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
