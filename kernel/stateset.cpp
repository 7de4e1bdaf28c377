#include "kernel/stateset.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace stateset
{
namespace
{
struct Member
{
    std::string finalPath;
    bool storage = false;
    bool whole = false;

    std::string Temporary() const { return finalPath + kTemporarySuffix; }
};

// Written and read by the control thread only.
struct OpenSet
{
    bool open = false;
    int endOfRunDepth = 0;
    std::vector<Member> members;
};
OpenSet g_set;

Member* Find(const std::string& finalPath)
{
    for (Member& m : g_set.members)
        if (m.finalPath == finalPath) return &m;
    return nullptr;
}

Member& Join(const std::string& finalPath, bool storage)
{
    if (Member* m = Find(finalPath)) return *m;
    g_set.members.push_back(Member{finalPath, storage, false});
    return g_set.members.back();
}

void RemoveTemporaries() noexcept
{
    for (const Member& m : g_set.members)
    {
        std::error_code ec;
        std::filesystem::remove(m.Temporary(), ec);
    }
}
}  // namespace

void Open()
{
    Discard();
    g_set.open = true;
}

bool IsOpen() { return g_set.open; }

void Discard() noexcept
{
    RemoveTemporaries();
    g_set.members.clear();
    g_set.open = false;
}

EndOfRunWrite::EndOfRunWrite() { ++g_set.endOfRunDepth; }
EndOfRunWrite::~EndOfRunWrite() { --g_set.endOfRunDepth; }

std::string GridTarget(const std::string& finalPath)
{
    if (!g_set.open || g_set.endOfRunDepth <= 0) return finalPath;
    Member& m = Join(finalPath, false);
    m.whole = false;
    return m.Temporary();
}

void GridWritten(const std::string& finalPath)
{
    if (!g_set.open || g_set.endOfRunDepth <= 0) return;
    if (Member* m = Find(finalPath)) m->whole = true;
}

std::string StorageTarget(const std::string& finalPath)
{
    if (!g_set.open) return finalPath;
    if (!Find(finalPath))
    {
        // a temporary left by a run that was killed must not come before
        // this run's sections
        Member& m = Join(finalPath, true);
        if (std::FILE* f = std::fopen(m.Temporary().c_str(), "w")) std::fclose(f);
    }
    return finalPath + kTemporarySuffix;
}

std::vector<std::string> Members()
{
    std::vector<std::string> names;
    for (const Member& m : g_set.members) names.push_back(m.finalPath);
    return names;
}

std::vector<std::string> UnfinishedGrids()
{
    std::vector<std::string> names;
    for (const Member& m : g_set.members)
        if (!m.storage && !m.whole) names.push_back(m.finalPath);
    return names;
}

bool Commit(std::string& failed, int& reason)
{
    failed.clear();
    reason = 0;
    // a final name taken by a folder would refuse its move half-way through
    // the set: then none is moved
    for (const Member& m : g_set.members)
    {
        std::error_code ec;
        if (std::filesystem::is_directory(m.finalPath, ec))
        {
            failed = m.finalPath;
            reason = EISDIR;
            Discard();
            return false;
        }
    }
    bool moved = true;
    for (bool storage : {false, true})
        for (const Member& m : g_set.members)
        {
            if (m.storage != storage || !moved) continue;
            std::error_code ec;
            std::filesystem::rename(m.Temporary(), m.finalPath, ec);
            if (ec)
            {
                failed = m.finalPath;
                reason = ec.value();
                moved = false;
            }
        }
    Discard();
    return moved;
}
}  // namespace stateset
