// The two things zorvik-client does. Each returns the exit status and throws
// std::runtime_error saying why it failed.
#pragma once

#include "client/Options.h"

#include <iosfwd>

namespace client {

// Sends the BODY, or each non-empty line of `in`, from NAME to RECIPIENT,
// then waits until the node has read all of it: it closes the connection
// only after handling what came before the end of our stream.
int RunSend(const TOptions& options, std::istream& in);

// Registers NAME and writes each delivered body to `out`, escaped, one per
// line; says on `log` once the name is known to be ours.
int RunWatch(const TOptions& options, std::ostream& out, std::ostream& log);

} // namespace client
