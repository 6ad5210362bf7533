// TempDir: a private temporary folder for one test, removed with everything in
// it when the test ends; CurrentDirGuard: a working folder for one test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamrix::test {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return root; }

    // The full path of name inside the folder, as a string.
    std::string file(std::string_view name) const;

    // Writes bytes (NULs included) to name inside the folder and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path root;
};

// The whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Changes the process's working folder and restores it on destruction, for
// code that reads files of fixed names from the current folder.
class CurrentDirGuard {
public:
    explicit CurrentDirGuard(const std::filesystem::path& folder);
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;
    CurrentDirGuard(CurrentDirGuard&&) = delete;
    CurrentDirGuard& operator=(CurrentDirGuard&&) = delete;
    ~CurrentDirGuard();

private:
    std::filesystem::path previous;
};

} // namespace tamrix::test
