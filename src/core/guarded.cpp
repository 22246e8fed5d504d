/*
 * Runs a callable and turns any exception it throws into a log line tagged with the caller's label
 * and a false return.
 */
#include "core/guarded.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace orvane {

bool RunGuarded(std::string_view where, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        LogToFile(std::string(where) + ": stopped by an error: " + e.what());
    } catch (...) {
        LogToFile(std::string(where) + ": stopped by an unknown error");
    }
    return false;
}

}  // namespace orvane
