// The process's open-file limit, raised at start-up so that the local proxy
// can hold many client and server connections at once.
#pragma once

namespace tamrix {

// Sets the soft RLIMIT_NOFILE to the hard one. Call it before other threads
// start. True when the soft limit is now the hard one; on failure the limit
// stays as it was, and the program carries on with it.
bool raise_descriptor_limit();

} // namespace tamrix
