// The program's own settings folder: $XDG_CONFIG_HOME/tamrix, by default
// ~/.config/tamrix, which holds the credential store and the proxy's CA.
#pragma once

#include <string>

namespace tamrix {

// The folder's absolute path, read from the environment at each call
// (XDG_CONFIG_HOME counts only when it is an absolute path).
std::string config_folder();

// Creates every missing folder of the absolute path with mode 0700; folders
// that exist are left as they are. False when one cannot be made, with errno
// set.
bool make_private_folders(const std::string& path);

} // namespace tamrix
