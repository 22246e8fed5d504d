// Putting a new version of a folder in place of the old one in one step, and
// the file-system chores around it: unique sibling folders, removing a tree
// without following links, flushing to disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace orvane::platform {

// Exchanges what the two paths name in one step (renameat2 with
// RENAME_EXCHANGE): afterwards each name holds what the other held. Both
// must exist on one file system. False with errno set (EINVAL where the file
// system cannot exchange).
bool ExchangePaths(const std::string& a, const std::string& b);

// Renames from to to; an existing to is never replaced (EEXIST).
bool RenameNoReplace(const std::string& from, const std::string& to);

// Points the symbolic link at target in one step: a new link beside it is
// renamed over it. False with errno set; the old link then stays.
bool RepointSymlink(const std::string& link, const std::string& target);

// The text of a symbolic link; nullopt when path is no link.
std::optional<std::string> ReadSymlink(const std::string& path);

// The absolute path with every link and "." or ".." resolved; empty (errno
// set) when it does not exist.
std::string ResolvedPath(const std::string& path);

// Makes a new empty folder (0755) named prefix followed by six random
// characters and returns its path; empty with errno set when it cannot.
std::string MakeUniqueFolder(const std::string& prefix);

// Removes the file, link or folder tree at path without following any link
// inside it. A missing path is success. False with errno set when something
// could not be removed.
bool RemoveTree(const std::string& path);

// Flushes the file system that holds path to disk (syncfs).
bool SyncFileSystem(const std::string& path);

// The user of this process (effective id) may create and remove names in the
// folder.
bool CanChangeFolder(const std::string& folder);

}  // namespace orvane::platform
