// The update check at start: may this client run as it is? No update, an
// optional one (asked), a forced one, or an emergency update.
#pragma once

#include <string>

namespace orvane {

// One check, on the start-up worker: asks the service, stores the web
// domain and, where the answer has one, the update description, and acts on
// the answer's "code" (start-up events, the question, the updater). go_on
// says whether the start-up may continue; it is false unless a row of the
// decision sets it. Returns whether the check itself got an answer.
bool CheckForUpdate(bool& go_on);

// Hands the stored update description to the updater (through the view).
void StartUpdate();

// The "url" of the stored update description; empty when there is none or
// it is not an http or https address.
std::string UpdatePageAddress();

// Opens that address with the desktop's handler.
void OpenUpdatePage();

}  // namespace orvane
