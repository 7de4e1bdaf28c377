// File-system steps of a state set: flushing files and folders, the names a
// record gives its members, opening a state without waiting on a FIFO or
// touching a device, and following the links of a state's name.
#include "kernel/statesetfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kernel/stateset.h"

namespace stateset
{
namespace fs = std::filesystem;

namespace
{
std::function<int(const std::string&, bool)>& FlushHook()
{
    static std::function<int(const std::string&, bool)> hook;
    return hook;
}
}  // namespace

void SetFlushHook(std::function<int(const std::string& path, bool folder)> hook)
{
    FlushHook() = std::move(hook);
}

namespace files
{
int FlushRefused(const std::string& path, bool folder) { return FlushHook() ? FlushHook()(path, folder) : 0; }

// Flushes a file or folder to the disk; 0 or the system's error number. A
// file system that cannot flush that kind of file (EINVAL) counts as flushed.
int Sync(const std::string& path, bool folder)
{
    if (const int refused = FlushRefused(path, folder)) return refused;
    const int fd =
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return errno;
    int reason = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) reason = errno;
    ::close(fd);
    return reason;
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Flushes every folder of `paths` once; 0 or the first error number, with
// `failed` naming that folder.
int SyncFolders(const std::vector<std::string>& paths, std::string* failed)
{
    std::set<std::string> folders;
    for (const std::string& p : paths) folders.insert(FolderOf(p));
    for (const std::string& folder : folders)
        if (const int reason = Sync(folder, true))
        {
            if (failed) *failed = folder;
            return reason;
        }
    return 0;
}

std::string RecordPath(const std::string& folder)
{
    return folder.empty() ? std::string(kCommitRecordName) : (fs::path(folder) / kCommitRecordName).string();
}

// A member's name in the record: relative to the record's folder when it
// lies inside it (a folder moved as a whole keeps its record true), else
// absolute (which the next run refuses).
std::string RecordedName(const std::string& path, const std::string& folder)
{
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec).lexically_normal();
    const fs::path base = fs::absolute(folder.empty() ? "." : folder, ec).lexically_normal();
    const fs::path relative = whole.lexically_relative(base);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
    return whole.string();
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Removes whatever holds the name `path` (a file, a link, an empty folder)
// and creates it as an empty plain file without following a link. When the
// name cannot be freed, it is left: the writer's own opening then fails and
// says so.
void MakeFresh(const std::string& path)
{
    std::error_code ec;
    fs::remove(path, ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

// Opens the plain file `path` (not followed when it is a link) for reading;
// -1 when it is anything else, which is never opened (a FIFO would make the
// caller wait for a writer, a device may act on being opened).
int OpenPlainFile(const std::string& path)
{
    struct stat seen;
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return -1;
    // not waiting, should it have become a FIFO since; the same file
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == seen.st_dev &&
        info.st_ino == seen.st_ino)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sets the file `fd` back to reads and writes that wait; false (the file
// closed, errno kept) when it cannot.
bool Waiting(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return true;
    const int why = errno;
    ::close(fd);
    errno = why;
    return false;
}
}  // namespace files

std::string PlaceOf(const std::string& finalPath)
{
    constexpr int kMostLinks = 40;  // as many as the system follows
    fs::path place = finalPath;
    for (int hop = 0;; ++hop)
    {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(place, ec)) || ec) return place.string();
        // a loop of links: no link of it is the state's file
        if (hop == kMostLinks) return finalPath;
        const fs::path target = fs::read_symlink(place, ec);
        if (ec) return place.string();
        place = target.is_absolute() ? target : place.parent_path() / target;
    }
}

bool IsWrittenThrough(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool LeadsIntoLoop(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) != 0 && errno == ELOOP;
}

bool LinksLoop(const std::string& path)
{
    // the name resolved part by part as the system resolves it, with no
    // bound but a generous one: a chain of links, however long, ends well
    // within it; links that never end are a loop
    constexpr int kMostLinks = 4096;
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec);
    if (ec) return false;
    fs::path resolved = "/";  // a folder without links
    std::deque<fs::path> rest(std::next(whole.begin()), whole.end());
    for (int links = 0; !rest.empty();)
    {
        const fs::path part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..")
        {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path candidate = resolved / part;
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0) return false;  // the links end at a missing name
        if (!S_ISLNK(info.st_mode))
        {
            resolved = candidate;
            continue;
        }
        if (++links > kMostLinks) return true;
        const fs::path target = fs::read_symlink(candidate, ec);
        if (ec) return false;
        if (target.is_absolute()) resolved = "/";
        const auto from = target.is_absolute() ? std::next(target.begin()) : target.begin();
        rest.insert(rest.begin(), from, target.end());
    }
    return false;
}

std::string UnfollowedLinks(const std::string& path, const std::string& state)
{
    if (LinksLoop(path))
        return path + " is a link that leads into a loop of links, so there is no file " + state;
    return path +
           " is the first link of a chain of more links than the system follows (40), so the file at " +
           "its end cannot be reached " + state + ": link the name to that file through fewer links";
}
}  // namespace stateset
