#include "kernel/stateset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kernel/statesetfiles.h"

namespace stateset
{
namespace fs = std::filesystem;

using namespace files;  // NOLINT: the state set's own file-system steps

namespace
{
// The second form of the record: members by their name in the record's
// folder, with the size and checksum of what was written, and the states'
// date. (The first form listed the files only.)
constexpr const char* kRecordHeader = "torvi state set commit 2";
// The third form: the second with the line "period <year> <month> <day>
// <hour> <step hours>" after the states' date, for states put in place
// before the end of their run's period.
constexpr const char* kEarlyRecordHeader = "torvi state set commit 3";
constexpr const char* kFirstFormHeader = "torvi state set commit";
constexpr const char* kRecordEnd = "end";
constexpr std::size_t kMaxRecordBytes = 64u << 20;

bool ReadWholeFile(const std::string& path, std::string& text);

// Writes `text` as the file `path` (under a temporary name, moved over it):
// an earlier record put back.
void PutBack(const std::string& path, const std::string& text)
{
    const std::string temporary = path + kTemporarySuffix;
    std::error_code ec;
    fs::remove(temporary, ec);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    bool whole = true;
    for (std::size_t done = 0; whole && done < text.size();)
    {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        whole = put > 0;
        if (whole) done += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) whole = false;
    if (whole) fs::rename(temporary, path, ec);
    if (!whole || ec) fs::remove(temporary, ec);
}
}  // namespace

std::string DateText(const StatesDate& date)
{
    return std::to_string(date.day) + "." + std::to_string(date.month) + "." + std::to_string(date.year) +
           ", " + std::to_string(date.hour) + " h";
}

long long HoursOf(const StatesDate& date)
{
    // days from 1.3.0 of the proleptic Gregorian calendar
    const long long y = date.year - (date.month <= 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    const long long dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return (era * 146097 + dayOfEra) * 24 + date.hour;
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

bool StateSet::WritesThrough(const std::string& finalPath) const
{
    return std::find(writtenThrough_.begin(), writtenThrough_.end(), finalPath) != writtenThrough_.end();
}

bool StateSet::GoesThrough(const std::string& finalPath)
{
    if (!IsWrittenThrough(finalPath) && !LeadsIntoLoop(finalPath)) return false;
    if (!WritesThrough(finalPath)) writtenThrough_.push_back(finalPath);
    return true;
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
    writtenThrough_.clear();
    open_ = false;
}

std::string StateSet::GridTarget(const std::string& finalPath)
{
    if (!open_ || endOfRunDepth_ <= 0) return finalPath;
    Member* m = Find(finalPath);
    if (!m)
    {
        // a device (a null device to discard the state), a FIFO or a socket
        // is written through and never renamed over; a link into a loop of
        // links has no file, and the writer's own open says so
        if (GoesThrough(finalPath)) return finalPath;
        m = &Join(finalPath, false);
    }
    m->whole = false;
    MakeFresh(m->Temporary());
    return m->Temporary();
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
        if (GoesThrough(finalPath)) return finalPath;
        // a temporary left by a run that was killed must not come before
        // this run's sections, nor a link planted at its name lead them
        // elsewhere
        m = &Join(finalPath, true);
        MakeFresh(m->Temporary());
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

bool StateSet::WriteRecord(const std::string& record, const std::string& what,
                           const std::vector<RecordedMember>& listed, int& reason) const
{
    const std::string folder = FolderOf(record);
    const std::string temporary = record + kTemporarySuffix;
    std::error_code ec;
    fs::remove(temporary, ec);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!f)
    {
        reason = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::string line = what;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    const bool early = periodEnd_.known && statesDate_.known;
    std::fprintf(f, "%s\n%s\n", early ? kEarlyRecordHeader : kRecordHeader, line.c_str());
    if (statesDate_.known)
        std::fprintf(f, "states %d %d %d %d\n", statesDate_.year, statesDate_.month, statesDate_.day,
                     statesDate_.hour);
    else
        std::fprintf(f, "states none\n");
    if (early)
        std::fprintf(f, "period %d %d %d %d %d\n", periodEnd_.year, periodEnd_.month, periodEnd_.day,
                     periodEnd_.hour, stepHours_ > 0 ? stepHours_ : 0);
    std::fprintf(f, "%zu\n", listed.size());
    for (const RecordedMember& m : listed)
        std::fprintf(f, "%llu %016llx %zu %s\n", m.size, m.checksum, m.name.size(), m.name.c_str());
    std::fprintf(f, "%s\n", kRecordEnd);
    bool whole = std::fflush(f) == 0 && !std::ferror(f);
    if (whole)
        if (const int refused = FlushRefused(temporary, false))
        {
            whole = false;
            errno = refused;
        }
    if (whole && ::fsync(::fileno(f)) != 0 && errno != EINVAL) whole = false;
    if (!whole) reason = errno;
    if (std::fclose(f) != 0 && whole)
    {
        whole = false;
        reason = errno;
    }
    // the record it replaces (of a killed run, or of states put in place
    // before their period's end) stays in force until this one is on the disk
    std::string earlier;
    std::error_code statusError;  // no earlier record: not this record's failure
    const bool hadEarlier =
        fs::is_regular_file(fs::symlink_status(record, statusError)) && ReadWholeFile(record, earlier);
    if (whole) fs::rename(temporary, record, ec);
    if (!whole || ec)
    {
        if (ec) reason = ec.value();
        fs::remove(temporary, ec);
        return false;
    }
    if (const int r = Sync(folder, true))
    {
        // a record not surely on the disk protects nothing: no move yet, and
        // the folder's protection as it was before
        reason = r;
        if (hadEarlier)
            PutBack(record, earlier);
        else
            fs::remove(record, ec);
        return false;
    }
    return true;
}

CommitResult& StateSet::Fail(CommitResult& result, const std::string& failed, int reason)
{
    result.failed = failed;
    result.reason = reason;
    Discard();
    return result;
}

CommitResult StateSet::Commit(const std::string& recordFolder, const std::string& what)
{
    CommitResult result;
    // a final name taken by a folder would refuse its move half-way through
    // the set, and one that has become a device, FIFO or socket is never
    // renamed over: then none is moved
    for (const Member& m : members_)
    {
        std::error_code ec;
        if (fs::is_directory(m.placePath, ec)) return Fail(result, m.finalPath, EISDIR);
        if (IsWrittenThrough(m.placePath)) return Fail(result, m.finalPath, EEXIST);
    }
    // every member on the disk before the record says that they are whole,
    // the record listing what each of them holds
    const std::string record = RecordPath(recordFolder);
    std::vector<std::string> temporaries, places;
    std::vector<RecordedMember> listed;
    for (bool storage : {false, true})
        for (const Member& m : members_)
        {
            if (m.storage != storage) continue;
            if (const int why = Sync(m.Temporary(), false))
            {
                result.flushFailed = true;
                return Fail(result, m.finalPath, why);
            }
            RecordedMember entry{RecordedName(m.finalPath, FolderOf(record)), 0, 0};
            if (!FileChecksum(m.Temporary(), entry.size, entry.checksum))
                return Fail(result, m.finalPath, errno ? errno : EIO);
            listed.push_back(entry);
            temporaries.push_back(m.Temporary());
            places.push_back(m.placePath);
        }
    std::string unflushed;
    if (const int why = SyncFolders(temporaries, &unflushed))
    {
        result.flushFailed = true;
        return Fail(result, unflushed, why);
    }
    if (!members_.empty())
    {
        int why = 0;
        if (!WriteRecord(record, what, listed, why))
        {
            result.recordFailed = true;
            return Fail(result, record, why);
        }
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
                    result.failed = m.finalPath;
                    result.reason = ec.value();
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
    result.movedSome = moved > 0;
    members_.clear();
    open_ = false;
    if (refused) return result;  // the record stays for the next run
    // moves not surely on the disk: the record stays, so that the next run
    // checks the states against it
    std::string folder;
    if (const int why = SyncFolders(places, &folder))
    {
        result.failed = folder;
        result.reason = why;
        result.allMovedUnflushed = true;
        return result;
    }
    result.whole = true;
    if (listed.empty()) return result;  // no state: the folder's record, if any, stays
    if (periodEnd_.known && statesDate_.known)
    {
        // states of a step before their period's end: the record stays with
        // them, keeping their date for the next run
        result.recordKept = true;
        return result;
    }
    std::error_code ec;
    fs::remove(record, ec);
    if (ec)
    {
        // the states are in place; the record stays with them, keeping their
        // date (the caller says so)
        result.recordLeft = record;
        result.recordLeftReason = ec.value();
        return result;
    }
    Sync(FolderOf(record), true);
    return result;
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

std::FILE* OpenTarget(const StateSet* set, const std::string& target, const char* mode)
{
    if (!set || !set->WritesThrough(target)) return std::fopen(target.c_str(), mode);
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC));
    if (fd < 0 || !Waiting(fd)) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f)
    {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return f;
}

std::string WhyNotOpened(const StateSet* set, const std::string& finalPath, int error)
{
    std::error_code ec;
    const std::string temporary = set ? set->MemberFile(finalPath) : std::string();
    if (!temporary.empty() && fs::is_directory(fs::symlink_status(temporary, ec)))
        return temporary +
               ", the name the state is written under until the run's states are put in place, is a folder "
               "that is not this run's";
    if (error == ELOOP && LeadsIntoLoop(finalPath)) return UnfollowedLinks(finalPath, "to hold the state");
    struct stat info;
    if (error != ENXIO || ::stat(finalPath.c_str(), &info) != 0) return {};
    const std::string node = fs::path(PlaceOf(finalPath)).lexically_normal().string();
    const std::string leads = node == finalPath ? finalPath + " is " : finalPath + " leads to ";
    if (S_ISFIFO(info.st_mode))
        return leads +
               (node == finalPath ? "a FIFO that no program reads"
                                  : "the FIFO " + node + ", which no program reads") +
               ": a state is written into a FIFO only while a program reads it";
    if (S_ISSOCK(info.st_mode))
        return leads + (node == finalPath ? "a unix socket" : "the unix socket " + node) +
               ", which cannot be opened as a file: a state is never written into a socket";
    return {};
}

bool FileChecksum(const std::string& path, unsigned long long& size, unsigned long long& checksum)
{
    size = 0;
    checksum = 14695981039346656037ull;  // 64-bit FNV-1a
    const int fd = OpenPlainFile(path);
    if (fd < 0 || !Waiting(fd)) return false;
    bool read = true;
    std::vector<unsigned char> buffer(1u << 16);
    while (read)
    {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
        {
            read = got == 0;
            break;
        }
        for (ssize_t i = 0; i < got; ++i)
            checksum = (checksum ^ buffer[static_cast<std::size_t>(i)]) * 1099511628211ull;
        size += static_cast<unsigned long long>(got);
    }
    ::close(fd);
    return read;
}

std::string RefusedMemberName(const std::string& name)
{
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string::npos) return "a name with a zero byte";
    if (name[0] == '/') return "an absolute name";
    std::size_t from = 0;
    while (true)
    {
        const std::size_t to = name.find('/', from);
        const std::string part = name.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (part.empty() || part == "." || part == "..")
            return "a name that leaves the folder or names a folder";
        if (to == std::string::npos) break;
        from = to + 1;
    }
    const std::string last = fs::path(name).filename().string();
    if (last == kCommitRecordName || last == std::string(kCommitRecordName) + kTemporarySuffix)
        return "the name of a commit record";
    const std::string suffix = kTemporarySuffix;
    if (last.size() >= suffix.size() && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0)
        return "the name of a temporary";
    return {};
}

namespace
{
// A whole number of decimal (or, with `hex`, 16 hexadecimal) digits.
bool WholeNumber(const std::string& text, unsigned long long& value, bool hex = false)
{
    if (text.empty() || text.size() > (hex ? 16u : 19u)) return false;
    for (char c : text)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    value = std::strtoull(text.c_str(), nullptr, hex ? 16 : 10);
    return !hex || text.size() == 16;
}

// A date line: `head` followed by "<year> <month> <day> <hour>" and, with
// `step`, the step's hours (0 .. 8784).
bool ParseDateLine(const std::string& line, const char* head, StatesDate& date, int* step)
{
    date = StatesDate();
    std::vector<std::string> words;
    std::size_t from = 0;
    for (std::size_t to; (to = line.find(' ', from)) != std::string::npos; from = to + 1)
        words.push_back(line.substr(from, to - from));
    words.push_back(line.substr(from));
    unsigned long long v[5] = {};
    const std::size_t numbers = step ? 5 : 4;
    if (words.size() != numbers + 1 || words[0] != head) return false;
    for (std::size_t i = 0; i < numbers; ++i)
        if (!WholeNumber(words[i + 1], v[i])) return false;
    if (v[0] < 1 || v[0] > 9999 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 24) return false;
    if (step && v[4] > 8784) return false;
    date = StatesDate{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                      static_cast<int>(v[3]), true};
    if (step) *step = static_cast<int>(v[4]);
    return true;
}

// The states' line: "states none" or "states <year> <month> <day> <hour>".
bool ParseStates(const std::string& line, StatesDate& date)
{
    date = StatesDate();
    return line == "states none" || ParseDateLine(line, "states", date, nullptr);
}

// The line of the third form: "period <year> <month> <day> <hour> <step hours>".
bool ParsePeriod(const std::string& line, StatesDate& end, int& stepHours)
{
    return ParseDateLine(line, "period", end, &stepHours);
}
}  // namespace

bool ParseFirstFormRecord(const std::string& text, std::vector<std::string>& names)
{
    names.clear();
    std::size_t at = 0;
    const auto line = [&](std::string& out)
    {
        const std::size_t to = text.find('\n', at);
        if (to == std::string::npos) return false;
        out = text.substr(at, to - at);
        at = to + 1;
        return true;
    };
    std::string header, what, countText, end;
    unsigned long long count = 0;
    if (!line(header) || header != kFirstFormHeader || !line(what) || !line(countText) ||
        !WholeNumber(countText, count) || count > 100000)
        return false;
    for (unsigned long long i = 0; i < count; ++i)
    {
        const std::size_t space = text.find(' ', at);
        unsigned long long length = 0;
        if (space == std::string::npos || !WholeNumber(text.substr(at, space - at), length) ||
            length > 65536 || text.size() - (space + 1) < length + 1 || text[space + 1 + length] != '\n')
            return false;
        names.push_back(text.substr(space + 1, length));
        at = space + 2 + length;
    }
    return line(end) && end == kRecordEnd && at == text.size();
}

bool ParseCommitRecord(const std::string& text, CommitRecord& record)
{
    record = CommitRecord();
    std::size_t at = 0;
    const auto until = [&](char end, std::string& out)
    {
        const std::size_t to = text.find(end, at);
        if (to == std::string::npos) return false;
        out = text.substr(at, to - at);
        at = to + 1;
        return out.find('\n') == std::string::npos;
    };
    std::string header, states, period, countText, end;
    unsigned long long count = 0;
    if (!until('\n', header) || (header != kRecordHeader && header != kEarlyRecordHeader) ||
        !until('\n', record.what) || !until('\n', states) || !ParseStates(states, record.states))
        return false;
    if (header == kEarlyRecordHeader && (!until('\n', period) || !record.states.known ||
                                         !ParsePeriod(period, record.periodEnd, record.stepHours)))
        return false;
    if (!until('\n', countText) || !WholeNumber(countText, count) || count > 100000) return false;
    for (unsigned long long i = 0; i < count; ++i)
    {
        std::string size, checksum, length;
        RecordedMember m;
        unsigned long long nameLength = 0;
        if (!until(' ', size) || !WholeNumber(size, m.size) || !until(' ', checksum) ||
            !WholeNumber(checksum, m.checksum, true) || !until(' ', length) ||
            !WholeNumber(length, nameLength) || nameLength > 65536 || text.size() - at < nameLength + 1)
            return false;
        m.name = text.substr(at, nameLength);
        at += nameLength;
        if (text[at++] != '\n') return false;
        record.members.push_back(m);
    }
    return until('\n', end) && end == kRecordEnd && at == text.size();
}

namespace
{
bool ReadWholeFile(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = OpenPlainFile(path);
    if (fd < 0 || !Waiting(fd)) return false;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f)
    {
        ::close(fd);
        return false;
    }
    char buffer[8192];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    {
        text.append(buffer, got);
        if (text.size() > kMaxRecordBytes) break;
    }
    const bool whole = !std::ferror(f) && text.size() <= kMaxRecordBytes;
    std::fclose(f);
    return whole;
}

// True when `path` (a name in `folder`, its last part not followed) lies in
// `folder` itself, not in a place a link of a folder on its way leads to.
bool InsideFolder(const std::string& folder, const std::string& path)
{
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder.empty() ? "." : folder, ec);
    if (ec) return false;
    const fs::path parent = fs::weakly_canonical(fs::path(path).parent_path(), ec);
    if (ec) return false;
    auto b = base.begin();
    auto p = parent.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == parent.end() || *p != *b) return false;
    return true;
}

enum class MemberFound
{
    kWaiting,  // its temporary is there as written: to be moved
    kMoved,    // its final file is the one written
};

// What became of the recorded member `m` in `folder`; "" in `problem` when
// it may be finished.
MemberFound Examine(const std::string& folder, const RecordedMember& m, const StateSet* inUse,
                    std::string& place, std::string& problem)
{
    const std::string shown = folder.empty() ? std::string("./") : folder;
    if (const std::string why = RefusedMemberName(m.name); !why.empty())
    {
        problem = "the record names \"" + m.name + "\", which is not a file of the folder " + shown + " (" +
                  why + ")";
        return MemberFound::kWaiting;
    }
    const std::string finalPath = (fs::path(folder.empty() ? "." : folder) / m.name).string();
    if (!InsideFolder(folder, finalPath))
    {
        problem = "the record names " + finalPath +
                  ", which a link of a folder on its way leads out of the folder " + shown;
        return MemberFound::kWaiting;
    }
    place = PlaceOf(finalPath);
    const std::string temporary = place + kTemporarySuffix;
    std::error_code ec;
    if (LeadsIntoLoop(finalPath))
    {
        problem = UnfollowedLinks(finalPath, "to put the state in");
        return MemberFound::kWaiting;
    }
    if (inUse && inUse->HasPlace(place) && Exists(temporary))
    {
        problem = "this run has already written over " + temporary;
        return MemberFound::kWaiting;
    }
    if (fs::is_directory(place, ec) || IsWrittenThrough(place))
    {
        problem = temporary + " cannot be moved over " + place +
                  (fs::is_directory(place, ec) ? " (it is a folder)" : " (it is not a plain file)");
        return MemberFound::kWaiting;
    }
    unsigned long long size = 0, checksum = 0;
    const auto matches = [&](const std::string& path)
    { return FileChecksum(path, size, checksum) && size == m.size && checksum == m.checksum; };
    // the file that run wrote is in place: moved, whatever stands at the
    // temporary's name (a later run stopped before its own commit leaves
    // its temporaries there, and its next run makes them afresh)
    if (Exists(place) && matches(place)) return MemberFound::kMoved;
    if (Exists(temporary))
    {
        if (!matches(temporary))
            problem = temporary +
                      " is not the file that run wrote (it is not a plain file, or its size or "
                      "checksum differs from the record's)";
        return MemberFound::kWaiting;
    }
    if (!Exists(place))
        problem = "neither " + place + " nor " + temporary + " exists";
    else
        problem = temporary + " is gone and " + place +
                  " is not the file that run wrote (it was removed, replaced or changed)";
    return MemberFound::kMoved;
}
}  // namespace

namespace
{
// Why a record of the first form (written by an earlier version, its
// members without sizes or checksums) is not finished here: a name it
// lists that is not a file of the folder, or else that it is of that form.
std::string FirstFormProblem(const std::string& folder, const std::vector<std::string>& names)
{
    const std::string shown = folder.empty() ? std::string("./") : folder;
    for (const std::string& name : names)
    {
        if (const std::string why = RefusedMemberName(name); !why.empty())
            return "the record names \"" + name + "\", which is not a file of the folder " + shown + " (" +
                   why + ")";
        const std::string finalPath = (fs::path(folder.empty() ? "." : folder) / name).string();
        if (!InsideFolder(folder, finalPath))
            return "the record names " + finalPath +
                   ", which a link of a folder on its way leads out of the folder " + shown;
    }
    return {};
}
}  // namespace

bool RemoveCommitRecord(const std::string& folder, std::string& problem)
{
    problem.clear();
    std::error_code ec;
    fs::remove(RecordPath(folder), ec);
    if (ec)
    {
        problem = "the commit record " + RecordPath(folder) + " cannot be removed (" + ec.message() + ")";
        return false;
    }
    Sync(folder, true);
    return true;
}

InterruptedCommit FinishInterruptedCommit(const std::string& folder, const StateSet* inUse, bool keepRecord)
{
    InterruptedCommit result;
    result.record = RecordPath(folder);
    std::error_code ec;
    // a record that never reached its name: no move was made
    if (!fs::is_directory(result.record + kTemporarySuffix, ec))
        fs::remove(result.record + kTemporarySuffix, ec);
    if (!Exists(result.record)) return result;
    const auto refuse = [&](std::string problem)
    {
        result.outcome = InterruptedCommit::Outcome::kRefused;
        result.problem = std::move(problem);
        return result;
    };
    std::string text;
    CommitRecord record;
    if (!fs::is_regular_file(fs::symlink_status(result.record, ec)) || !ReadWholeFile(result.record, text))
        return refuse("the commit record is damaged");
    if (std::vector<std::string> names; ParseFirstFormRecord(text, names))
    {
        if (std::string problem = FirstFormProblem(folder, names); !problem.empty()) return refuse(problem);
        result.earlierForm = true;
        result.members = static_cast<int>(names.size());
        for (const std::string& name : names)
            if (Exists(PlaceOf((fs::path(folder.empty() ? "." : folder) / name).string()) + kTemporarySuffix))
                ++result.temporariesLeft;
        return refuse(
            "the commit record was written by an earlier version of the program, which listed no "
            "sizes or checksums of the states, so this version cannot tell whether they are whole");
    }
    if (!ParseCommitRecord(text, record)) return refuse("the commit record is damaged");
    result.what = record.what;
    result.states = record.states;
    result.periodEnd = record.periodEnd;
    result.stepHours = record.stepHours;
    result.members = static_cast<int>(record.members.size());
    // every member is examined before any is moved
    std::vector<std::string> places, waiting;
    for (const RecordedMember& m : record.members)
    {
        std::string place, problem;
        const MemberFound found = Examine(folder, m, inUse, place, problem);
        if (!problem.empty()) return refuse(problem);
        places.push_back(place);
        if (found == MemberFound::kWaiting) waiting.push_back(place);
    }
    for (const std::string& place : waiting)
    {
        fs::rename(place + kTemporarySuffix, place, ec);
        if (ec)
        {
            result.reason = ec.value();
            return refuse(place + kTemporarySuffix + " cannot be moved over " + place + " (" + ec.message() +
                          ")");
        }
        ++result.movedNow;
    }
    std::string unflushed;
    if (const int why = SyncFolders(places, &unflushed))
    {
        result.unflushed = true;
        result.reason = why;
        return refuse("the folder " + unflushed + " cannot be flushed to the disk after the moves (" +
                      std::error_code(why, std::generic_category()).message() + ")");
    }
    result.outcome = InterruptedCommit::Outcome::kFinished;
    if (keepRecord) return result;
    if (std::string problem; !RemoveCommitRecord(folder, problem)) return refuse(problem);
    return result;
}
}  // namespace stateset
