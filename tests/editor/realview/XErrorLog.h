#pragma once
// The test program is the host here, and a host decides what an X error does. Xlib's default
// ends the process; the framework only installs its own handler in stand-alone applications.
// Like most hosts, this one writes the error down and goes on; the count is there to look at.

namespace plumora::test {

/** Installs a handler that prints each X error to stderr and counts it. */
void logXErrorsInsteadOfExiting();
int xErrorCount();

} // namespace plumora::test
