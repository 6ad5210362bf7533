// Whether an export may write where it was asked to: the export folder and
// the data folder must be apart, or the export would read its own output
// or write into the stored tree.
#pragma once

#include <string>

namespace tamrix {

// Why an export from dataFolder (empty: the current folder) to destination
// cannot begin, as a sentence for the user; empty when it can. Both are
// compared as the folders they really are, links and ".." resolved; a
// destination that does not exist yet is judged by where it would be made.
std::string export_refusal(const std::string& dataFolder, const std::string& destination);

} // namespace tamrix
