// What a scan does with each reference it finds in a stored page or style
// sheet: resolves it against the scanned item's URL, judges it against the
// settings, logs the decision and queues what is wanted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tamrix {

class StringList;
struct StringEntry;
struct RetrievalJob;

// Depth of a page part: inline parts count no link step, a frame one. What a
// style sheet names is shown as inline, yet its scan counts a step beyond the
// sheet's.
enum class PartDepth { INLINE, FRAME, FROM_SHEET };

class ScanQueue {
public:
    // The item scanned is job.currentUrl; entries go to queue with parent
    // job.currentEntry. job.settings must be set.
    ScanQueue(RetrievalJob& job, StringList& queue);

    // Takes the link buffer's memory up front; false when memory is short.
    bool reserve();

    std::uint32_t flags() const { return options; }

    // A reference of a kind parse_tag finds (TAG_LINK, TAG_IMAGE, TAG_APPLET),
    // already cut at its '#'. The kind must be enabled.
    void take_tag_reference(int kind, std::string_view reference);

    // A page part: a style sheet, script, frame, icon, media file or what a
    // style sheet names. Taken like an inline image (the scanned item's host,
    // others only with OPT_IMAGES_OTHER_SERVERS), then the type filter.
    void take_part(std::string_view reference, PartDepth depth);

    // A style sheet reference too long to be a URL; start is its beginning.
    void refuse_too_long(std::string_view start);

    // One entries_queued notification for everything queued, if anything.
    void notify() const;

private:
    bool resolve(std::string_view& target, std::string_view shown);
    void take_link(std::string_view target);
    void take_inline(std::string_view target, int kind);
    bool wanted_type(std::string_view target) const;
    std::int32_t part_scan_depth(PartDepth depth) const;
    void add(std::string_view target, std::int32_t depth, std::int32_t scanDepth);

    RetrievalJob& job;
    StringList& queue;
    const std::uint32_t options;
    const std::string_view itemUrl;
    // Taken once per scan: the lists stay alive even if a dialog replaces them.
    const std::shared_ptr<const std::string> ext;
    const std::shared_ptr<const std::string> exclExt;
    std::string link; // a resolved reference
    std::string part; // a page part's reference as found, cut at its '#'
    StringEntry* first = nullptr;
    std::int32_t count = 0;
};

} // namespace tamrix
