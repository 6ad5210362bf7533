// A command line run by a test through the shell, its output collected.
#pragma once

#include <string>

namespace tamrix::test {

struct CommandResult {
    std::string output; // standard output (and what the command sends there)
    int exitCode = -1; // -1 when it did not exit normally
};

// Runs command with popen and reads its standard output to the end; a
// command that cannot be started fails the test.
CommandResult run_command(const std::string& command);

} // namespace tamrix::test
