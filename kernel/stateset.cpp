#include "kernel/stateset.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace stateset
{
namespace fs = std::filesystem;

namespace
{
constexpr const char* kRecordHeader = "torvi state set commit";
constexpr const char* kRecordEnd = "end";

// Flushes a file or folder to the disk; 0 or the system's error number. A
// file system that cannot flush that kind of file (EINVAL) counts as flushed.
int Sync(const std::string& path, bool folder)
{
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | (folder ? O_DIRECTORY : 0));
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

// Flushes every folder of `paths` once; 0 or the first error number.
int SyncFolders(const std::vector<std::string>& paths)
{
    std::set<std::string> folders;
    for (const std::string& p : paths) folders.insert(FolderOf(p));
    for (const std::string& folder : folders)
        if (const int reason = Sync(folder, true)) return reason;
    return 0;
}

std::string RecordPath(const std::string& folder)
{
    return folder.empty() ? std::string(kCommitRecordName) : (fs::path(folder) / kCommitRecordName).string();
}

// A member's name in the record: relative to the record's folder when it
// lies inside it (a folder moved as a whole keeps its record true), else
// absolute.
std::string RecordedName(const std::string& path, const std::string& folder)
{
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec).lexically_normal();
    const fs::path base = fs::absolute(folder.empty() ? "." : folder, ec).lexically_normal();
    const fs::path relative = whole.lexically_relative(base);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
    return whole.string();
}

std::string NameFromRecord(const std::string& name, const std::string& folder)
{
    if (fs::path(name).is_absolute()) return name;
    return (fs::path(folder.empty() ? "." : folder) / name).string();
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}
}  // namespace

std::string PlaceOf(const std::string& finalPath)
{
    fs::path place = finalPath;
    for (int hop = 0; hop < 40; ++hop)
    {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(place, ec)) || ec) break;
        const fs::path target = fs::read_symlink(place, ec);
        if (ec) break;
        place = target.is_absolute() ? target : place.parent_path() / target;
    }
    return place.string();
}

StateSet::~StateSet() { Discard(); }

StateSet::Member* StateSet::Find(const std::string& finalPath)
{
    for (Member& m : members_)
        if (m.finalPath == finalPath) return &m;
    return nullptr;
}

StateSet::Member& StateSet::Join(const std::string& finalPath, bool storage)
{
    if (Member* m = Find(finalPath)) return *m;
    members_.push_back(Member{finalPath, PlaceOf(finalPath), storage, false});
    return members_.back();
}

void StateSet::RemoveTemporaries() noexcept
{
    for (const Member& m : members_)
    {
        std::error_code ec;
        fs::remove(m.Temporary(), ec);
    }
}

void StateSet::Open()
{
    Discard();
    unsaved_.clear();
    open_ = true;
}

void StateSet::Discard() noexcept
{
    RemoveTemporaries();
    members_.clear();
    open_ = false;
}

std::string StateSet::GridTarget(const std::string& finalPath)
{
    if (!open_ || endOfRunDepth_ <= 0) return finalPath;
    Member& m = Join(finalPath, false);
    m.whole = false;
    return m.Temporary();
}

void StateSet::GridWritten(const std::string& finalPath)
{
    if (!open_ || endOfRunDepth_ <= 0) return;
    if (Member* m = Find(finalPath)) m->whole = true;
}

std::string StateSet::StorageTarget(const std::string& finalPath)
{
    if (!open_) return finalPath;
    Member* m = Find(finalPath);
    if (!m)
    {
        // a temporary left by a run that was killed must not come before
        // this run's sections
        m = &Join(finalPath, true);
        if (std::FILE* f = std::fopen(m->Temporary().c_str(), "w")) std::fclose(f);
    }
    return m->Temporary();
}

std::vector<std::string> StateSet::UnsavedSections() const
{
    std::vector<std::string> sections;
    for (const UnsavedSection& u : unsaved_) sections.push_back(u.section);
    return sections;
}

std::vector<std::string> StateSet::Members() const
{
    std::vector<std::string> names;
    for (const Member& m : members_) names.push_back(m.finalPath);
    return names;
}

std::vector<std::string> StateSet::UnfinishedGrids() const
{
    std::vector<std::string> names;
    for (const Member& m : members_)
        if (!m.storage && !m.whole) names.push_back(m.finalPath);
    return names;
}

std::string StateSet::MemberFile(const std::string& finalPath) const
{
    for (const Member& m : members_)
        if (m.finalPath == finalPath) return m.Temporary();
    return {};
}

bool StateSet::HasPlace(const std::string& placePath) const
{
    std::error_code ec;
    const fs::path wanted = fs::absolute(placePath, ec).lexically_normal();
    for (const Member& m : members_)
        if (fs::absolute(m.placePath, ec).lexically_normal() == wanted) return true;
    return false;
}

bool StateSet::WriteRecord(const std::string& record, const std::string& what, int& reason) const
{
    const std::string folder = FolderOf(record);
    const std::string temporary = record + kTemporarySuffix;
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
    {
        reason = errno;
        return false;
    }
    std::string line = what;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(f, "%s\n%s\n%zu\n", kRecordHeader, line.c_str(), members_.size());
    for (bool storage : {false, true})
        for (const Member& m : members_)
        {
            if (m.storage != storage) continue;
            const std::string name = RecordedName(m.placePath, folder);
            std::fprintf(f, "%zu %s\n", name.size(), name.c_str());
        }
    std::fprintf(f, "%s\n", kRecordEnd);
    bool whole = std::fflush(f) == 0 && !std::ferror(f);
    if (whole && ::fsync(::fileno(f)) != 0 && errno != EINVAL) whole = false;
    if (!whole) reason = errno;
    if (std::fclose(f) != 0 && whole)
    {
        whole = false;
        reason = errno;
    }
    std::error_code ec;
    if (whole) fs::rename(temporary, record, ec);
    if (!whole || ec)
    {
        if (ec) reason = ec.value();
        fs::remove(temporary, ec);
        return false;
    }
    if (const int r = Sync(folder, true))
    {
        // a record not surely on the disk protects nothing: no move yet
        reason = r;
        fs::remove(record, ec);
        return false;
    }
    return true;
}

bool StateSet::Commit(const std::string& recordFolder, const std::string& what, std::string& failed,
                      int& reason, bool& movedSome)
{
    failed.clear();
    reason = 0;
    movedSome = false;
    const auto fail = [&](const std::string& name, int why)
    {
        failed = name;
        reason = why;
        Discard();
        return false;
    };
    // a final name taken by a folder would refuse its move half-way through
    // the set: then none is moved
    for (const Member& m : members_)
    {
        std::error_code ec;
        if (fs::is_directory(m.placePath, ec)) return fail(m.finalPath, EISDIR);
    }
    // every member on the disk before the record says that they are whole
    std::vector<std::string> temporaries, places;
    for (const Member& m : members_)
    {
        if (const int why = Sync(m.Temporary(), false)) return fail(m.finalPath, why);
        temporaries.push_back(m.Temporary());
        places.push_back(m.placePath);
    }
    if (const int why = SyncFolders(temporaries)) return fail(FolderOf(temporaries.front()), why);
    const std::string record = RecordPath(recordFolder);
    if (!members_.empty())
    {
        int why = 0;
        if (!WriteRecord(record, what, why)) return fail(record, why);
    }

    const int count = static_cast<int>(members_.size());
    int moved = 0;
    bool refused = false;
    for (bool storage : {false, true})
        for (const Member& m : members_)
        {
            if (m.storage != storage) continue;
            if (moveHook_) moveHook_(moved, count);
            std::error_code ec;
            fs::rename(m.Temporary(), m.placePath, ec);
            if (ec)
            {
                if (!refused)
                {
                    failed = m.finalPath;
                    reason = ec.value();
                }
                refused = true;
                continue;
            }
            ++moved;
        }
    if (!members_.empty())
    {
        if (moveHook_) moveHook_(moved, count);
    }
    movedSome = moved > 0;
    members_.clear();
    open_ = false;
    if (refused) return false;  // the record stays for the next run
    SyncFolders(places);
    std::error_code ec;
    fs::remove(record, ec);
    Sync(FolderOf(record), true);
    return true;
}

EndOfRunWrite::EndOfRunWrite(StateSet* set) : set_(set)
{
    if (set_) ++set_->endOfRunDepth_;
}

EndOfRunWrite::~EndOfRunWrite()
{
    if (set_) --set_->endOfRunDepth_;
}

std::string GridTarget(StateSet* set, const std::string& finalPath)
{
    return set ? set->GridTarget(finalPath) : finalPath;
}

void GridWritten(StateSet* set, const std::string& finalPath)
{
    if (set) set->GridWritten(finalPath);
}

std::string StorageTarget(StateSet* set, const std::string& finalPath)
{
    return set ? set->StorageTarget(finalPath) : finalPath;
}

namespace
{
// The members listed in `record`; false when it is not whole.
bool ReadRecord(const std::string& record, std::string& what, std::vector<std::string>& names)
{
    std::FILE* f = std::fopen(record.c_str(), "r");
    if (!f) return false;
    const auto line = [&](std::string& text)
    {
        text.clear();
        for (int c; (c = std::fgetc(f)) != EOF;)
        {
            if (c == '\n') return true;
            text += static_cast<char>(c);
        }
        return false;
    };
    std::string header, countText;
    bool whole = line(header) && header == kRecordHeader && line(what) && line(countText);
    long count = whole ? std::strtol(countText.c_str(), nullptr, 10) : -1;
    whole = whole && count >= 0 && count < 1000000;
    for (long i = 0; whole && i < count; ++i)
    {
        unsigned long length = 0;
        if (std::fscanf(f, "%lu", &length) != 1 || length == 0 || length > 65536 || std::fgetc(f) != ' ')
        {
            whole = false;
            break;
        }
        std::string name(length, '\0');
        whole = std::fread(&name[0], 1, length, f) == length && std::fgetc(f) == '\n';
        names.push_back(name);
    }
    std::string end;
    whole = whole && line(end) && end == kRecordEnd;
    std::fclose(f);
    return whole;
}
}  // namespace

InterruptedCommit FinishInterruptedCommit(const std::string& folder, const StateSet* inUse)
{
    InterruptedCommit result;
    result.record = RecordPath(folder);
    std::error_code ec;
    // a record that never reached its name: no move was made
    fs::remove(result.record + kTemporarySuffix, ec);
    if (!Exists(result.record)) return result;
    const auto refuse = [&](std::string problem)
    {
        result.outcome = InterruptedCommit::Outcome::kRefused;
        result.problem = std::move(problem);
        return result;
    };
    std::vector<std::string> names;
    if (!ReadRecord(result.record, result.what, names)) return refuse("the commit record is damaged");
    result.members = static_cast<int>(names.size());
    std::vector<std::string> places;
    for (const std::string& name : names)
    {
        const std::string place = NameFromRecord(name, folder);
        places.push_back(place);
        if (inUse && inUse->HasPlace(place) && Exists(place + kTemporarySuffix))
            return refuse("this run has already written over " + place + kTemporarySuffix);
        if (!Exists(place + kTemporarySuffix) && !Exists(place))
            return refuse("neither " + place + " nor " + place + kTemporarySuffix + " exists");
        if (Exists(place + kTemporarySuffix) && fs::is_directory(place, ec))
            return refuse(place + kTemporarySuffix + " cannot be moved over " + place + " (it is a folder)");
    }
    for (const std::string& place : places)
    {
        if (!Exists(place + kTemporarySuffix)) continue;  // moved before the run ended
        fs::rename(place + kTemporarySuffix, place, ec);
        if (ec)
            return refuse(place + kTemporarySuffix + " cannot be moved over " + place + " (" + ec.message() +
                          ")");
        ++result.movedNow;
    }
    SyncFolders(places);
    fs::remove(result.record, ec);
    if (ec) return refuse("the commit record cannot be removed (" + ec.message() + ")");
    Sync(folder, true);
    result.outcome = InterruptedCommit::Outcome::kFinished;
    return result;
}
}  // namespace stateset
