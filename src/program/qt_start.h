// What Qt needs before it starts, so that a run nobody watches prints only
// its progress and real errors: a runtime folder, and a quiet message handler.
#pragma once

namespace tamrix {

// Qt looks into the runtime folder while it starts, whatever the platform,
// and warns on standard error when XDG_RUNTIME_DIR is not set before it falls
// back to <temp folder>/runtime-<user>. When the variable is not set, this
// makes that same folder (mode 0700) and names it in XDG_RUNTIME_DIR, so Qt
// finds what it would have made and says nothing. A folder there that is not
// ours alone is left alone, and Qt's checks report it as before. Call it on
// the main thread before any other thread starts (it changes the environment).
void provide_runtime_folder();

// From now on Qt's debug, info and warning messages are dropped; critical and
// fatal ones still reach standard error, terminal-safe. For runs without a
// display, whose standard error carries the progress lines. Main thread.
void keep_qt_quiet();

} // namespace tamrix
