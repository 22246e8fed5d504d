// Loading a shared library and finding its symbols.
#pragma once

#include <string>

namespace orvane::platform {

// Opens the library with every symbol bound at once and kept private to it.
// Null on failure, with the loader's reason in error.
void* OpenSharedLibrary(const std::string& path, std::string& error);
// The address of an exported symbol, null when absent.
void* FindSymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

// Folder of the file (program or shared library) that holds the address,
// without a trailing separator; empty when unknown or known only by a
// relative name.
std::string ModuleFolderOf(const void* address);

}  // namespace orvane::platform
