#include "settings/command_line.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "settings/ascii_case.h"
#include "settings/list_files.h"
#include "settings/wait_seconds.h"

namespace tamrix {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The leading decimal digits of value as a 32-bit number, as the 32-bit
// standard conversion reads them: the rest is ignored, no digits give 0 and a
// number too large saturates.
std::uint32_t leading_number(std::string_view value)
{
    std::uint64_t number = 0;
    for (char c : value) {
        if (!is_digit(c))
            break;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(number);
}

// The first character of an option's value, or NUL when it has none.
char first_of(std::string_view value)
{
    return value.empty() ? '\0' : value.front();
}

// -a / -i: "+" or nothing turns the kind on for the run's own server, "a" for
// every server as well, "-" off.
bool apply_fetch_option(std::atomic<std::uint32_t>& flags, std::string_view value,
    std::uint32_t own, std::uint32_t other)
{
    switch (first_of(value)) {
    case '\0':
    case '+':
        flags |= own;
        flags &= ~other;
        return true;
    case '-':
        flags &= ~(own | other);
        return true;
    case 'a':
        flags |= own | other;
        return true;
    default:
        return false;
    }
}

// A switch's value: "+" or nothing turns it on, "-" off; anything else is
// refused (nullopt).
std::optional<bool> switch_value(std::string_view value)
{
    switch (first_of(value)) {
    case '\0':
    case '+':
        return true;
    case '-':
        return false;
    default:
        return std::nullopt;
    }
}

// -p / -r / -u: a bit of the flags.
bool apply_switch_option(
    std::atomic<std::uint32_t>& flags, std::string_view value, std::uint32_t bit)
{
    const std::optional<bool> on = switch_value(value);
    if (!on)
        return false;
    if (*on)
        flags |= bit;
    else
        flags &= ~bit;
    return true;
}

// -b / -j / -k: a switch with a field of its own.
bool apply_switch_option(std::atomic<bool>& field, std::string_view value)
{
    const std::optional<bool> on = switch_value(value);
    if (!on)
        return false;
    field = *on;
    return true;
}

// -w: seconds as parse_wait_seconds reads them, "-" for no wait. Unlike the
// switches the whole value counts, so "-w-5" is refused rather than taken as
// off.
bool apply_wait_option(std::atomic<std::uint32_t>& waitMillis, std::string_view value)
{
    if (value == "-") {
        waitMillis = 0;
        return true;
    }
    const std::optional<std::chrono::milliseconds> wait = parse_wait_seconds(value);
    if (!wait)
        return false;
    waitMillis = static_cast<std::uint32_t>(wait->count());
    return true;
}

void set_scope(std::atomic<std::uint32_t>& flags, std::uint32_t scope)
{
    flags = (flags & ~OPT_SCOPE_MASK) | OPT_LINKS | scope;
}

bool apply_links_option(std::atomic<std::uint32_t>& flags, std::string_view value)
{
    switch (first_of(value)) {
    case '-':
        flags &= ~OPT_LINKS;
        return true;
    case 'a':
        set_scope(flags, SCOPE_ALL);
        return true;
    case 'd':
        set_scope(flags, SCOPE_DOWN);
        return true;
    case 's':
        set_scope(flags, SCOPE_SAME_SERVER);
        return true;
    default:
        return false;
    }
}

// -d / -s: "-" turns the limit off; a number turns it on. A zero is stored
// before it is refused, so the bit and the value stay as set.
bool apply_limit_option(std::atomic<std::uint32_t>& flags, std::atomic<std::uint32_t>& limit,
    std::string_view value, std::uint32_t bit)
{
    const char first = first_of(value);
    if (first == '-') {
        flags &= ~bit;
        return true;
    }
    if (!is_digit(first))
        return false;
    flags |= bit;
    limit = leading_number(value);
    return limit != 0;
}

// -c: fetches in flight, 1 to MAX_CONNECTIONS, from the leading digits as -d
// and -s read theirs. A value out of range is refused before it is stored, so
// the field never holds more than the run allows.
bool apply_connections_option(std::atomic<std::uint32_t>& connections, std::string_view value)
{
    if (!is_digit(first_of(value)))
        return false;
    const std::uint32_t number = leading_number(value);
    if (number == 0 || number > MAX_CONNECTIONS)
        return false;
    connections = number;
    return true;
}

// -e / -x: a list sets the extensions and selects this kind of type filter;
// no list forgets them and lets all types through.
void apply_type_option(std::atomic<std::uint32_t>& flags, SharedText& extensions,
    std::string_view value, std::uint32_t filter)
{
    flags &= ~OPT_TYPES_MASK;
    if (value.empty()) {
        extensions.reset();
        return;
    }
    extensions.set(value);
    flags |= filter;
}

// False for a letter that is no option, or a value the option refuses.
bool apply_known_option(char letter, std::string_view value, Settings& settings)
{
    auto& flags = settings.flags;
    switch (letter) {
    case 'a':
        return apply_fetch_option(flags, value, OPT_APPLETS, OPT_APPLETS_OTHER_SERVERS);
    case 'b':
        return apply_switch_option(settings.interceptHttps, value);
    case 'c':
        return apply_connections_option(settings.connections, value);
    case 'd':
        return apply_limit_option(flags, settings.maxDepth, value, OPT_MAX_DEPTH);
    case 'e':
        apply_type_option(flags, settings.ext, value, OPT_TYPES_INCLUDING);
        return true;
    case 'i':
        return apply_fetch_option(flags, value, OPT_IMAGES, OPT_IMAGES_OTHER_SERVERS);
    case 'j':
        return apply_switch_option(settings.continueRuns, value);
    case 'k':
        return apply_switch_option(settings.keepAlive, value);
    case 'l':
        return apply_links_option(flags, value);
    case 'n':
        // Kept in 16 bits, as the port field is: 70000 becomes 4464.
        settings.listenPort = static_cast<std::uint16_t>(leading_number(value) & 0xFFFFu);
        return true;
    case 'o':
        settings.logPath.set(value);
        return true;
    case 'p':
        return apply_switch_option(flags, value, OPT_PROXY);
    case 'r':
        return apply_switch_option(flags, value, OPT_PAGE_PARTS);
    case 's':
        return apply_limit_option(flags, settings.maxSize, value, OPT_MAX_SIZE);
    case 't':
        settings.dataPath.set(value);
        return true;
    case 'u':
        return apply_switch_option(flags, value, OPT_MODIFIED_ONLY);
    case 'w':
        return apply_wait_option(settings.waitMillis, value);
    case 'x':
        apply_type_option(flags, settings.exclExt, value, OPT_TYPES_EXCLUDING);
        return true;
    default:
        return false;
    }
}

// Why the option of this letter refused its value; any letter without an
// option of its own is unknown.
std::string refusal_of(char letter)
{
    switch (letter) {
    case 'a':
        return "the applets switch takes +, a or - (or nothing)";
    case 'b':
        return "the HTTPS browsing switch takes + or - (or nothing)";
    case 'c':
        return "the number of connections must be 1 to " + std::to_string(MAX_CONNECTIONS);
    case 'd':
        return "the depth must be a number above 0";
    case 'i':
        return "the inline images switch takes +, a or - (or nothing)";
    case 'j':
        return "the continue switch takes + or - (or nothing)";
    case 'k':
        return "the keep-alive switch takes + or - (or nothing)";
    case 'l':
        return "the link scope must be s, d, a or -";
    case 'p':
        return "the proxy switch takes + or - (or nothing)";
    case 'r':
        return "the page parts switch takes + or - (or nothing)";
    case 's':
        return "the size must be a number above 0";
    case 'u':
        return "the modified-only switch takes + or - (or nothing)";
    case 'w':
        return "the wait must be 0 to " + std::to_string(MAX_WAIT_SECONDS.count())
            + " seconds, with at most three decimals";
    default:
        return "unknown option";
    }
}

// Applies one option; false with the reason when it is invalid.
bool apply_option(std::string_view argument, Settings& settings, std::string& reason)
{
    if (argument.size() < 2) {
        reason = "an option letter is missing";
        return false;
    }
    const char letter = ascii_lower(argument[1]);
    if (apply_known_option(letter, argument.substr(2), settings))
        return true;
    reason = refusal_of(letter);
    return false;
}

} // namespace

int parse_command_line(int argc, const char* const* argv, StringList& startUrls, Settings& settings,
    CommandLineError* error)
{
    const auto refuse = [error](std::string_view argument, std::string reason, int result) {
        if (error)
            *error = CommandLineError { std::string(argument), std::move(reason) };
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (!argument.empty() && argument.front() == '-') {
            std::string reason;
            if (!apply_option(argument, settings, reason))
                return refuse(argument, std::move(reason), CMDLINE_INVALID_OPTION);
            continue;
        }
        settings.urlsOnCommandLine = true;
        if (!argument.empty() && argument.front() == '@') {
            int errorNumber = 0;
            const int result
                = load_url_list(std::string(argument.substr(1)), startUrls, &errorNumber);
            if (result != LIST_FILE_OK)
                return refuse(argument,
                    "cannot read the list file: "
                        + std::error_code(errorNumber, std::generic_category()).message(),
                    result);
            continue;
        }
        if (argument.size() > MAX_URL_LENGTH)
            return refuse(argument,
                "the URL is longer than " + std::to_string(MAX_URL_LENGTH) + " characters",
                CMDLINE_INVALID_OPTION);
        list_add(startUrls, argument, 1, nullptr, false);
    }
    return CMDLINE_OK;
}

CommandRequestAt find_command_request(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help"
            || (argument.size() >= 2 && argument.front() == '-' && ascii_lower(argument[1]) == 'h'))
            return { CommandRequest::HELP, i };
        if (argument == "--version")
            return { CommandRequest::VERSION, i };
        if (argument == "--proxy-ca")
            return { CommandRequest::PROXY_CA, i };
        if (argument == "--export")
            return { CommandRequest::EXPORT, i };
    }
    return {};
}

} // namespace tamrix
