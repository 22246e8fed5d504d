// Lends the function library the toolkit's window messages, so that its
// background jobs can report to the window a program gave them.
#pragma once

namespace orvane {

// Any thread, any number of times.
void LendToolkitToFunctionLibrary();

}  // namespace orvane
