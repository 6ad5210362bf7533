#include "program/command_line_text.h"

#include <string_view>

#include "program/terminal_text.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace tamrix {

namespace {

constexpr const char* PROGRAM_NAME = "tamrix";
constexpr std::size_t OPTION_COLUMN = 22; // where the descriptions start

struct UsageRow {
    std::string_view forms;
    std::string description;
};

std::string usage_row(const UsageRow& row)
{
    std::string line = "  ";
    line += row.forms;
    line.append(line.size() < OPTION_COLUMN ? OPTION_COLUMN - line.size() : 1, ' ');
    return line + row.description + '\n';
}

// Cut before a UTF-8 continuation byte would leave half a character behind.
std::string_view shown_part(std::string_view argument)
{
    if (argument.size() <= SHOWN_ARGUMENT_LENGTH)
        return argument;
    std::size_t end = SHOWN_ARGUMENT_LENGTH;
    while (end > 0 && (static_cast<unsigned char>(argument[end]) & 0xC0) == 0x80)
        --end;
    return argument.substr(0, end);
}

} // namespace

std::string usage_text()
{
    const std::string connections = std::to_string(MAX_CONNECTIONS);
    const UsageRow rows[] = {
        { "-a, -a+, -aa, -a-", "fetch applets from the run's server, every server, or not" },
        { "-i, -i+, -ia, -i-", "the same for inline images" },
        { "-r, -r-", "fetch page parts (style sheets, scripts, media), or not" },
        { "-ls, -ld, -la, -l-", "follow links: same server, below the start, all, none" },
        { "-dN, -d-", "maximum link depth N (above 0), or no limit" },
        { "-sN, -s-", "maximum item size of N bytes (above 0), or no limit" },
        { "-eLIST, -e", "fetch only these extensions (-ehtml,gif), or all" },
        { "-xLIST, -x", "fetch all but these extensions, or all" },
        { "-p, -p-", "retrieve through the configured HTTP proxy, or directly" },
        { "-u, -u-", "fetch modified items only (If-Modified-Since), or all" },
        { "-cN",
            "fetch up to N URLs at once, 1 to " + connections + " (default "
                + std::to_string(DEFAULT_CONNECTIONS) + ")" },
        { "-k, -k-", "keep connections for the next URL (HTTP/1.1), or not" },
        { "-wSECONDS, -w-", "wait between requests to one server (-w0.5), or not" },
        { "-j, -j-", "continue a start URL's interrupted run, or start afresh" },
        { "-nPORT",
            "the local proxy's port (default " + std::to_string(DEFAULT_LISTEN_PORT) + ")" },
        { "-b, -b-", "serve stored HTTPS sites through the local proxy, or not" },
        { "-oFILE", "the event log file" },
        { "-tFOLDER", "the data folder that holds the copies" },
        { "-h, --help", "show this help and end" },
        { "--version", "show the version and end" },
        { "--proxy-ca", "make the local proxy's CA if missing, show its path, end" },
        { "--export DEST [HOST]", "write the stored hosts to DEST to open from disk, end" },
        { "URL", "a start URL of at most " + std::to_string(MAX_URL_LENGTH) + " characters" },
        { "@listfile", "start URLs from a file, one per line; ';' for comments" },
    };

    std::string text = std::string("Usage: ") + PROGRAM_NAME
        + " [options] [URL ...] [@listfile ...]\n"
          "Copies web sites into a local folder tree and serves the copies through\n"
          "a local HTTP proxy. Option letters may be upper or lower case; the values\n"
          "after them are exact, and a later option overrides an earlier one.\n\n";
    for (const UsageRow& row : rows)
        text += usage_row(row);
    text += "\nWithout a display (DISPLAY or WAYLAND_DISPLAY) the start URLs run without\n"
            "the window, and standard error gets one line per finished URL; a command\n"
            "line without URLs or list files then ends at once with exit code 10.\n"
            "Exit codes: 0 done, 1 invalid option, 2 list file that cannot be read,\n"
            "3 the proxy's CA cannot be made or loaded, 4 the export was refused,\n"
            "5 the export is incomplete, 6 standard output or error could not be\n"
            "written, 10 no display and no URL given.\n";
    return text;
}

std::string version_line()
{
    return std::string(PROGRAM_NAME) + " " + TAMRIX_VERSION + "\n";
}

std::string command_line_error_line(const CommandLineError& error, int result)
{
    const std::string_view shown = shown_part(error.argument);
    std::string line = std::string(PROGRAM_NAME) + ": " + terminal_safe(shown);
    if (shown.size() < error.argument.size())
        line += "...";
    line += ": " + error.reason;
    if (result == CMDLINE_INVALID_OPTION)
        line += std::string(" (see ") + PROGRAM_NAME + " -h)";
    return line + '\n';
}

} // namespace tamrix
