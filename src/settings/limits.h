// Observable size limits shared by the whole program: what a user can see cut,
// refused or split at these lengths.
#pragma once

#include <cstddef>

namespace tamrix {

// A URL, a list-file line, a tag or a resolved link holds at most this many
// characters (a 500-byte buffer with its terminator in the original layout).
inline constexpr std::size_t MAX_URL_LENGTH = 499;

// List files are read in pieces of at most this many characters; a longer
// line arrives as several pieces, each taken as a line of its own.
inline constexpr std::size_t MAX_LIST_LINE_LENGTH = 499;

// Entries kept in the URL history of the main window's entry field.
inline constexpr std::size_t URL_HISTORY_SIZE = 15;

} // namespace tamrix
