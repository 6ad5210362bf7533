#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace tamrix::test {

TempDir::TempDir()
{
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    std::string pattern = (error ? std::string("/tmp") : base.string()) + "/tamrix-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
        return;
    }
    root = buffer.data();
}

TempDir::~TempDir()
{
    if (root.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string TempDir::file(std::string_view name) const
{
    return (root / name).string();
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const
{
    std::string target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << target;
    return target;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CurrentDirGuard::CurrentDirGuard(const std::filesystem::path& folder)
    : previous(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

CurrentDirGuard::~CurrentDirGuard()
{
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

} // namespace tamrix::test
