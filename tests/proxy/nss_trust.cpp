#include "nss_trust.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "support/child_process.h"

namespace tamrix::test {

namespace {

constexpr auto CERTUTIL_LIMIT = std::chrono::seconds(30);

// Runs certutil with arguments; empty on success, otherwise what it said.
std::string certutil(const std::filesystem::path& home, const std::vector<std::string>& arguments,
    const std::filesystem::path& folder)
{
    ChildProcess tool(
        CERTUTIL_PROGRAM, arguments, { "PATH=/usr/bin:/bin", "HOME=" + home.string() }, folder);
    if (!tool.running())
        return std::string("cannot run ") + CERTUTIL_PROGRAM;
    const std::optional<int> code = tool.wait(CERTUTIL_LIMIT);
    if (code == 0)
        return {};
    std::string said = tool.errors() + tool.output();
    return std::string("certutil ") + arguments.front() + " "
        + (code ? "exited with " + std::to_string(*code) : std::string("did not end")) + ": "
        + said;
}

} // namespace

std::string trust_authority(const std::filesystem::path& home, const std::string& certificateFile,
    const std::string& nickname)
{
    const std::filesystem::path database = home / ".pki" / "nssdb";
    std::error_code error;
    std::filesystem::create_directories(database, error);
    if (error)
        return "cannot create " + database.string() + ": " + error.message();
    // The tool's output files go beside the database, not into it.
    const std::filesystem::path folder = database.parent_path();
    const std::string where = "sql:" + database.string();
    if (std::string failed = certutil(home, { "-N", "-d", where, "--empty-password" }, folder);
        !failed.empty())
        return failed;
    // "C,,": a CA for server certificates only, not for mail or code.
    return certutil(
        home, { "-A", "-d", where, "-t", "C,,", "-n", nickname, "-i", certificateFile }, folder);
}

} // namespace tamrix::test
