// Program folder, paths, files and folders.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// Full path of the running program file (/proc/self/exe).
std::string ProgramPath();
// Folder of the running program file, without a trailing separator.
std::string ProgramFolder();

// folder + "/" + name; "\" separators in name become "/" so that the
// product's documented relative names ("orvane\ui_main.xml") resolve.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder a path lies in ("." for a bare name, "/" at the top) and its
// last name.
std::string ParentFolder(const std::string& path);
std::string LastName(const std::string& path);

// The names in the folder ("." and ".." left out), in no order; empty when
// it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder);

// Whether anything (a link too) has that name.
bool PathExists(const std::string& path);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// A regular file this process may run.
bool IsExecutableFile(const std::string& path);
// Creates the folder and any missing parents; an existing folder is success.
bool CreateFolder(const std::string& path);

// Reads the whole file. False (and out empty) when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& out);
// Reads at most max_bytes from the start of the file.
bool ReadFilePrefix(const std::string& path, std::size_t max_bytes, std::string& out);

// Replaces the file's content so that a crash at any moment leaves either the
// old or the new content: writes a temporary file beside it with the given
// mode, flushes it to disk, renames it over the target.
bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

// Appends data to the file, made when missing; the file is the owner's alone
// (0600), whatever mode it had. False when it cannot be opened or written.
bool AppendPrivateFile(const std::string& path, std::string_view data);

// Removes a file; a missing file is success.
bool RemoveFile(const std::string& path);
// Removes the files of the folder whose names begin with prefix (links
// themselves, never what they point to). Returns how many went.
int RemoveFilesWithPrefix(const std::string& folder, std::string_view prefix);

// Size of the file in bytes, or -1 when it cannot be read.
long long FileSize(const std::string& path);

// Per-user runtime folder for lock files and local sockets
// ($XDG_RUNTIME_DIR when it is a folder of ours with mode 0700, else
// /run/orvane-client when root, else /tmp/orvane-<uid>).
// The last two are created 0700; an existing one must be a folder owned by
// us (anyone can pre-create a name in /tmp). Empty when no such folder can
// be had.
std::string RuntimeFolder();

}  // namespace orvane::platform
