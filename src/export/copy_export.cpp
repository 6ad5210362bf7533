#include "export/copy_export.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error_text.h"
#include "base/storage_tree.h"
#include "export/css_rewriter.h"
#include "export/html_rewriter.h"
#include "export/page_references.h"

namespace tamrix {

namespace {

// Reading a copy must not change its access time: O_NOATIME where the
// file's owner allows it. Nothing but a regular file is opened.
UniqueFd open_source(int dataRoot, const std::string& below)
{
    return open_regular_beneath(dataRoot, below, O_RDONLY | O_NOCTTY | O_NOATIME);
}

bool read_whole(int fd, std::size_t size, std::string& bytes)
{
    bytes.resize(size);
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = read(fd, bytes.data() + have, size - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // shorter than it was: what there is
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return true;
}

std::string reason_of(int error)
{
    if (error == ELOOP || error == EXDEV)
        return "the stored copy is reached only through a link";
    if (error == ENXIO)
        return "the stored copy is no longer a file";
    return "the stored copy cannot be read: " + error_text(error);
}

} // namespace

CopyOutcome export_copy(int dataRoot, ExportFolder& destination, const ExportSource& copy,
    const std::string& exported, const ExportedNames& names, CopyBuffers& buffers)
{
    CopyOutcome outcome;
    outcome.record.exported = exported;
    outcome.record.below = copy.below;
    const UniqueFd source = open_source(dataRoot, copy.below);
    if (!source.valid()) {
        outcome.failure = reason_of(errno);
        return outcome;
    }

    struct stat status { };

    if (fstat(source.get(), &status) != 0) {
        outcome.failure = reason_of(errno);
        return outcome;
    }
    outcome.record.source = stamp_of(source.get());
    const std::int64_t modified = outcome.record.source.modifiedNs;

    const CopyKind kind = kind_of(copy.contentType, copy.below);
    const auto size = static_cast<std::size_t>(status.st_size);
    if (kind != CopyKind::OTHER && size <= MAX_REWRITTEN_BYTES) {
        if (!read_whole(source.get(), size, buffers.input)) {
            outcome.failure = reason_of(errno);
            return outcome;
        }
        PageReferences references(names, copy.url, exported);
        buffers.output.clear();
        const ReferenceMap map = references.as_map();
        const std::size_t changed = kind == CopyKind::PAGE
            ? rewrite_html(buffers.input, map, buffers.output)
            : rewrite_css(buffers.input, map, buffers.output);
        outcome.record.targets = references.targets();
        const std::string_view bytes = changed == 0 ? buffers.input : buffers.output;
        outcome.failure = destination.write(exported, bytes, modified, outcome.record.written);
        return outcome;
    }
    outcome.failure = destination.copy(exported, source.get(), modified, outcome.record.written);
    return outcome;
}

} // namespace tamrix
