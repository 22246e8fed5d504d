// One running client per instance name.
#pragma once

#include <string>

namespace orvane {

// Called by CModeless_Dialog::Startup before anything else. True when the
// start may go on; false when another instance with that name runs (it has
// then been asked to bring its window forward, or to do so once it has one)
// or the check itself failed (after telling the user).
bool CheckSingleInstance(const std::string& instance_name);

// User-interface thread, once the main window carries the instance property:
// a later start that asked while there was no window yet is answered now.
void RaiseIfAskedBeforeTheWindow(const std::string& instance_name);

// Where the lock and the socket of the check live (empty: the runtime
// folder). For tests.
void SetSingleInstanceFolderForTesting(const std::string& folder);

}  // namespace orvane
