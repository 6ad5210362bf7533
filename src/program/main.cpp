#include <cstdio>
#include <cstdlib>

#include "program/program_entry.h"
#include "program/shutdown_signals.h"
#include "program/standard_streams.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that all of them inherit the block and
    // only the message loop sees these signals.
    tamrix::block_shutdown_signals();
    tamrix::Settings settings;
    tamrix::StringList startUrls;
    const int code
        = tamrix::finish_standard_streams(tamrix::program_entry(argc, argv, settings, startUrls));
    // The proxy's threads are never stopped and may still read the settings:
    // end without destroying them.
    std::fflush(nullptr);
    std::_Exit(code);
}
