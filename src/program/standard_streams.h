// Standard output and standard error as the program writes them: a write
// that fails is remembered, so that the program says so and ends with an
// exit code of its own, and a reader of a cut answer learns that it is cut.
#pragma once

#include <string_view>

namespace tamrix {

// Writing to standard output or standard error failed (closed, full, ...)
// and the program had no failure of its own.
inline constexpr int EXIT_WRITE_ERROR = 6;

// Writes text to standard output (buffered); false when the write failed.
// Any thread.
bool write_standard_output(std::string_view text);

// Writes text to standard error; false when the write failed. There is no
// other place to report that failure: only the exit code tells. Any thread.
bool write_standard_error(std::string_view text);

// The program's exit code once the last line is written, called once on the
// main thread when no other thread writes to either stream any more. When
// standard output
// was written, it is flushed and closed; a failure then or before is told on
// standard error as "tamrix: write error: REASON". A write error turns a
// code of 0 into EXIT_WRITE_ERROR; any other code is the program's own
// failure and is kept.
int finish_standard_streams(int code);

} // namespace tamrix
