// File and time calls whose form differs by platform.
#pragma once

#include <cstdio>
#include <ctime>

namespace pelk {

// fopen for a path in UTF-8, so names with any letters open on every platform.
std::FILE *OpenFile(const char *utf8Path, const char *mode);

// True when an open stream reads a file on a disk, not a device or a pipe
// (which on Windows open by names like NUL whatever their path says).
bool IsDiskFile(std::FILE *file);

// Hands an open, flushed stream's data to the disk. False (errno set) on failure.
bool SyncFile(std::FILE *file);

// Makes the folder's entries (a file made or renamed in it) durable. File
// systems that cannot sync a folder count as synced. False (errno set) when
// the folder cannot be opened or its sync reports a write error. On Windows,
// which syncs no folder by handle, always true: its renames write through.
bool SyncFolder(const char *utf8Folder);

// Renames a complete, synced file to its final name, replacing any file of
// that name, so the final name only ever appears whole; then makes the
// rename itself durable where the folder can be synced. False (errno set)
// when the rename fails or the sync reports a write error; in the latter
// case the final name already holds the whole file.
bool ReplaceWithFile(const char *utf8From, const char *utf8To);

// Removes a file; false (errno set) on failure.
bool RemoveFile(const char *utf8Path);

// The local time of t.
std::tm LocalTime(std::time_t t);

}  // namespace pelk
