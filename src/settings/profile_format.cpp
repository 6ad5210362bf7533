#include "settings/profile_format.h"

#include <cstddef>
#include <optional>

#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
constexpr std::string_view HEADER
    = "# tamrix settings. Texts are quoted (\\\\, \\\", \\xHH escapes); blocks are hex bytes.\n";

void append_quoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            out.append("\\x");
            out.push_back(HEX_DIGITS[byte >> 4]);
            out.push_back(HEX_DIGITS[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Reads a quoted text at the start of line and moves line past it.
std::optional<std::string> take_quoted(std::string_view& line)
{
    if (line.empty() || line.front() != '"')
        return std::nullopt;
    std::string text;
    std::size_t i = 1;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            line.remove_prefix(i + 1);
            return text;
        }
        if (c != '\\') {
            text.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= line.size())
            return std::nullopt;
        const char escaped = line[i + 1];
        if (escaped == '\\' || escaped == '"') {
            text.push_back(escaped);
            i += 2;
        } else if (escaped == 'x' && i + 3 < line.size() && hex_digit_value(line[i + 2]) >= 0
            && hex_digit_value(line[i + 3]) >= 0) {
            const int byte = hex_digit_value(line[i + 2]) * 16 + hex_digit_value(line[i + 3]);
            if (byte == 0)
                return std::nullopt; // texts hold no NUL
            text.push_back(static_cast<char>(byte));
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void skip_blanks(std::string_view& line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
}

std::optional<std::string> take_hex(std::string_view digits)
{
    std::string bytes;
    for (std::size_t i = 0; i < digits.size();) {
        if (digits[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= digits.size() || hex_digit_value(digits[i]) < 0
            || hex_digit_value(digits[i + 1]) < 0)
            return std::nullopt;
        bytes.push_back(
            static_cast<char>(hex_digit_value(digits[i]) * 16 + hex_digit_value(digits[i + 1])));
        i += 2;
    }
    return bytes;
}

} // namespace

ProfileApplication& profile_application(ProfileApplications& applications, std::string_view name)
{
    for (ProfileApplication& application : applications) {
        if (application.name == name)
            return application;
    }
    applications.push_back(ProfileApplication { std::string(name), {} });
    return applications.back();
}

void put_profile_entry(ProfileApplications& applications, std::string_view application,
    std::string_view key, ProfileKind kind, std::string_view value)
{
    ProfileApplication& target = profile_application(applications, application);
    for (ProfileEntry& entry : target.entries) {
        if (entry.key == key) {
            entry.kind = kind;
            entry.value.assign(value);
            return;
        }
    }
    target.entries.push_back(ProfileEntry { std::string(key), kind, std::string(value) });
}

void parse_profile(std::string_view text, ProfileApplications& applications)
{
    // Stays valid until the next header: a key of the current application
    // adds no application.
    ProfileApplication* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        skip_blanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            line.remove_prefix(1);
            const std::optional<std::string> name = take_quoted(line);
            skip_blanks(line);
            current = name && line == "]" ? &profile_application(applications, *name) : nullptr;
            continue;
        }
        if (!current)
            continue; // a key outside any readable application
        const std::optional<std::string> key = take_quoted(line);
        if (!key)
            continue;
        skip_blanks(line);
        if (line.empty() || line.front() != '=')
            continue;
        line.remove_prefix(1);
        skip_blanks(line);
        std::optional<std::string> value;
        ProfileKind kind = ProfileKind::TEXT;
        if (line.starts_with("hex")) {
            line.remove_prefix(3);
            value = take_hex(line);
            kind = ProfileKind::BLOCK;
        } else {
            value = take_quoted(line);
            skip_blanks(line);
            if (!line.empty())
                value.reset();
        }
        if (value)
            put_profile_entry(applications, current->name, *key, kind, *value);
    }
}

std::string print_profile(const ProfileApplications& applications)
{
    std::string out(HEADER);
    for (const ProfileApplication& application : applications) {
        if (application.entries.empty())
            continue;
        out.push_back('[');
        append_quoted(out, application.name);
        out.append("]\n");
        for (const ProfileEntry& entry : application.entries) {
            append_quoted(out, entry.key);
            out.append(" = ");
            if (entry.kind == ProfileKind::TEXT) {
                append_quoted(out, entry.value);
            } else {
                out.append("hex ");
                for (const char c : entry.value) {
                    const auto byte = static_cast<unsigned char>(c);
                    out.push_back(HEX_DIGITS[byte >> 4]);
                    out.push_back(HEX_DIGITS[byte & 0x0F]);
                }
            }
            out.push_back('\n');
        }
    }
    return out;
}

} // namespace tamrix
