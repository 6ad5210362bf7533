#include "program/standard_streams.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace tamrix {

namespace {

// Standard output's error flag is set, but no write of ours saw why.
constexpr int UNKNOWN_ERROR = -1;

std::atomic<bool> outputWritten { false };
std::atomic<int> outputError { 0 }; // the first failure's error number
std::atomic<bool> errorsFailed { false };

void keep_first(std::atomic<int>& kept, int errorNumber)
{
    int none = 0;
    kept.compare_exchange_strong(none, errorNumber != 0 ? errorNumber : UNKNOWN_ERROR);
}

bool write_to(std::FILE* stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

} // namespace

bool write_standard_output(std::string_view text)
{
    outputWritten = true;
    errno = 0;
    if (write_to(stdout, text))
        return true;
    keep_first(outputError, errno);
    return false;
}

bool write_standard_error(std::string_view text)
{
    if (write_to(stderr, text))
        return true;
    errorsFailed = true;
    return false;
}

int finish_standard_streams(int code)
{
    // Closing standard output reports what a flush cannot (a file system that
    // writes late), but only an output the program used: an unused one may be
    // closed already, and its descriptor reused by a file of ours.
    if (outputWritten) {
        errno = 0;
        if (std::fflush(stdout) != 0)
            keep_first(outputError, errno);
        if (std::ferror(stdout))
            keep_first(outputError, UNKNOWN_ERROR);
        errno = 0;
        if (std::fclose(stdout) != 0)
            keep_first(outputError, errno);
    }
    if (const int failure = outputError.load()) {
        std::string line = "tamrix: write error";
        if (failure != UNKNOWN_ERROR)
            line += ": " + std::error_code(failure, std::generic_category()).message();
        write_standard_error(line + '\n');
    }
    const bool failed = outputError.load() != 0 || errorsFailed.load();
    return failed && code == 0 ? EXIT_WRITE_ERROR : code;
}

} // namespace tamrix
