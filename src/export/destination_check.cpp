#include "export/destination_check.h"

#include <filesystem>
#include <system_error>

namespace tamrix {

namespace {

namespace fs = std::filesystem;

// Whether inner is outer or lies below it, by whole components.
bool lies_within(const fs::path& inner, const fs::path& outer)
{
    auto at = inner.begin();
    for (const fs::path& part : outer) {
        if (part.empty())
            continue; // a trailing separator
        if (at == inner.end() || *at != part)
            return false;
        ++at;
    }
    return true;
}

} // namespace

std::string export_refusal(const std::string& dataFolder, const std::string& destination)
{
    const std::string dataShown = dataFolder.empty() ? "." : dataFolder;
    if (destination.empty())
        return "No export folder is given.";
    std::error_code failure;
    const fs::path data = fs::canonical(dataShown, failure);
    if (failure)
        return "The data folder '" + dataShown + "' cannot be read: " + failure.message() + '.';
    if (!fs::is_directory(data, failure))
        return "The data folder '" + dataShown + "' is not a folder.";
    const fs::path target = fs::weakly_canonical(fs::absolute(destination, failure), failure);
    if (failure)
        return "The export folder '" + destination + "' cannot be used: " + failure.message() + '.';
    if (lies_within(target, data))
        return "The export folder '" + destination + "' lies inside the data folder '" + dataShown
            + "'.";
    if (lies_within(data, target))
        return "The data folder '" + dataShown + "' lies inside the export folder '" + destination
            + "'.";
    if (fs::exists(target, failure) && !fs::is_directory(target, failure))
        return "The export folder '" + destination + "' is not a folder.";
    return {};
}

} // namespace tamrix
