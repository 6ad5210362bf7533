// FileHandle: the one owner of a stdio stream; fclose runs once, when it goes.
#pragma once

#include <cstdio>
#include <memory>

namespace tamrix {

// What fclose reports is lost: a stream whose writes matter is flushed
// and checked by its user before it goes.
struct FileHandleCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileHandleCloser>;

} // namespace tamrix
