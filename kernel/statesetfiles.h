// File-system steps shared by the state set's writing and its record's
// reading (kernel/statesetfiles.cpp); the state set's own header declares
// those that callers outside use.
#pragma once

#include <string>
#include <vector>

namespace stateset
{
namespace files
{
// Flushes a file or folder to the disk; 0 or the system's error number. A
// file system that cannot flush that kind of file (EINVAL) counts as flushed.
int Sync(const std::string& path, bool folder);
// The error number a test's flush hook (SetFlushHook) makes the flush of
// `path` fail with; 0 when it may be made.
int FlushRefused(const std::string& path, bool folder);
std::string FolderOf(const std::string& path);
// Flushes every folder of `paths` once; 0 or the first error number, with
// `failed` naming that folder.
int SyncFolders(const std::vector<std::string>& paths, std::string* failed = nullptr);
// The commit record's path in `folder`.
std::string RecordPath(const std::string& folder);
// A member's name in the record: relative to the record's folder when it
// lies inside it, else absolute.
std::string RecordedName(const std::string& path, const std::string& folder);
bool Exists(const std::string& path);
// Frees the name `path` and creates it as an empty plain file, without
// following a link.
void MakeFresh(const std::string& path);
// Opens the plain file `path` (not a link) for reading without waiting;
// -1 when it is anything else.
int OpenPlainFile(const std::string& path);
// Sets `fd` back to reads and writes that wait; false (closed, errno kept)
// when it cannot.
bool Waiting(int fd);
}  // namespace files
}  // namespace stateset
