#include "settings/command_line.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "settings/ascii_case.h"
#include "settings/list_files.h"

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

// -p / -r / -u: "+" or nothing sets the bit, "-" clears it.
bool apply_switch_option(
    std::atomic<std::uint32_t>& flags, std::string_view value, std::uint32_t bit)
{
    switch (first_of(value)) {
    case '\0':
    case '+':
        flags |= bit;
        return true;
    case '-':
        flags &= ~bit;
        return true;
    default:
        return false;
    }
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

bool apply_option(std::string_view argument, Settings& settings)
{
    if (argument.size() < 2)
        return false;
    const std::string_view value = argument.substr(2);
    auto& flags = settings.flags;
    switch (ascii_lower(argument[1])) {
    case 'a':
        return apply_fetch_option(flags, value, OPT_APPLETS, OPT_APPLETS_OTHER_SERVERS);
    case 'c':
        return apply_connections_option(settings.connections, value);
    case 'd':
        return apply_limit_option(flags, settings.maxDepth, value, OPT_MAX_DEPTH);
    case 'e':
        apply_type_option(flags, settings.ext, value, OPT_TYPES_INCLUDING);
        return true;
    case 'i':
        return apply_fetch_option(flags, value, OPT_IMAGES, OPT_IMAGES_OTHER_SERVERS);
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
    case 'x':
        apply_type_option(flags, settings.exclExt, value, OPT_TYPES_EXCLUDING);
        return true;
    default:
        return false;
    }
}

} // namespace

int parse_command_line(int argc, const char* const* argv, StringList& startUrls, Settings& settings)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (!argument.empty() && argument.front() == '-') {
            if (!apply_option(argument, settings))
                return CMDLINE_INVALID_OPTION;
            continue;
        }
        settings.urlsOnCommandLine = true;
        if (!argument.empty() && argument.front() == '@') {
            const int result = load_url_list(std::string(argument.substr(1)), startUrls);
            if (result != LIST_FILE_OK)
                return result;
            continue;
        }
        if (argument.size() > MAX_URL_LENGTH)
            return CMDLINE_INVALID_OPTION;
        list_add(startUrls, argument, 1, nullptr, false);
    }
    return CMDLINE_OK;
}

} // namespace tamrix
