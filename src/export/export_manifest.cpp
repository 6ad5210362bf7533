#include "export/export_manifest.h"

#include <charconv>

#include "base/percent_escape.h"
#include "base/storage_path.h"

namespace tamrix {

namespace {

constexpr std::string_view FIRST_LINE = "tamrix export 1\n";

void append_name(std::string_view name, std::string& out)
{
    for (const char c : name) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r')
            append_percent_escape(static_cast<unsigned char>(c), out);
        else
            out.push_back(c);
    }
}

void append_stamp(const CopyStamp& stamp, std::string& out)
{
    for (const std::int64_t value : { static_cast<std::int64_t>(stamp.size), stamp.modifiedNs,
             stamp.changedNs, static_cast<std::int64_t>(stamp.inode) }) {
        out.push_back('\t');
        out.append(std::to_string(value));
    }
}

std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab - at));
        if (tab == std::string_view::npos)
            return fields;
        at = tab + 1;
    }
}

std::string name_of(std::string_view field)
{
    std::string name(field);
    percent_decode(name);
    return name;
}

template<typename Number> bool number_of(std::string_view field, Number& value)
{
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

bool stamp_of_fields(const std::vector<std::string_view>& fields, std::size_t at, CopyStamp& stamp)
{
    return number_of(fields[at], stamp.size) && number_of(fields[at + 1], stamp.modifiedNs)
        && number_of(fields[at + 2], stamp.changedNs) && number_of(fields[at + 3], stamp.inode);
}

bool targets_of(std::string_view field, std::vector<std::uint64_t>& targets)
{
    if (field == "-")
        return true;
    std::size_t at = 0;
    while (at < field.size()) {
        const std::size_t comma = std::min(field.find(',', at), field.size());
        std::uint64_t value = 0;
        const auto [end, error]
            = std::from_chars(field.data() + at, field.data() + comma, value, 16);
        if (error != std::errc() || end != field.data() + comma)
            return false;
        targets.push_back(value);
        at = comma + 1;
    }
    return true;
}

} // namespace

std::string format_manifest(const Manifest& manifest)
{
    std::string out(FIRST_LINE);
    if (manifest.index.size != 0) {
        out.append("I");
        append_stamp(manifest.index, out);
        out.push_back('\n');
    }
    for (const ManifestHost& host : manifest.hosts) {
        out.append("H\t");
        append_name(host.host, out);
        out.push_back('\t');
        append_name(host.start, out);
        out.push_back('\n');
    }
    char hex[17];
    for (const ManifestFile& file : manifest.files) {
        out.append("F\t");
        append_name(file.exported, out);
        out.push_back('\t');
        append_name(file.below, out);
        append_stamp(file.source, out);
        append_stamp(file.written, out);
        out.push_back('\t');
        if (file.targets.empty())
            out.push_back('-');
        for (std::size_t i = 0; i < file.targets.size(); ++i) {
            if (i > 0)
                out.push_back(',');
            const auto [end, error] = std::to_chars(hex, hex + sizeof hex, file.targets[i], 16);
            out.append(hex, end);
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<Manifest> parse_manifest(std::string_view text)
{
    if (!text.starts_with(FIRST_LINE))
        return std::nullopt;
    Manifest manifest;
    std::size_t at = FIRST_LINE.size();
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::vector<std::string_view> fields = split(text.substr(at, end - at));
        at = end + 1;
        if (fields[0] == "I" && fields.size() == 5) {
            CopyStamp index;
            if (stamp_of_fields(fields, 1, index))
                manifest.index = index;
        } else if (fields[0] == "H" && fields.size() == 3) {
            manifest.hosts.push_back({ name_of(fields[1]), name_of(fields[2]) });
        } else if (fields[0] == "F" && fields.size() == 12) {
            ManifestFile file { name_of(fields[1]), name_of(fields[2]), {}, {}, {} };
            if (!file.exported.empty() && !file.below.empty()
                && stamp_of_fields(fields, 3, file.source)
                && stamp_of_fields(fields, 7, file.written) && targets_of(fields[11], file.targets))
                manifest.files.push_back(std::move(file));
        }
    }
    return manifest;
}

} // namespace tamrix
