#include "retrieval/scan_queue.h"

#include <algorithm>
#include <new>
#include <optional>

#include "base/event_log.h"
#include "base/url.h"
#include "retrieval/job.h"
#include "retrieval/link.h"
#include "retrieval/link_scanner.h"
#include "settings/ascii_case.h"
#include "settings/limits.h"
#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::optional<std::string_view> list_of(const std::shared_ptr<const std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

// The precision "%.*s" takes: references are views, not NUL-terminated, and
// none is longer than a tag.
int printed(std::string_view text)
{
    return static_cast<int>(text.size());
}

} // namespace

ScanQueue::ScanQueue(RetrievalJob& scanJob, StringList& scanQueue)
    : job(scanJob)
    , queue(scanQueue)
    , options(scanJob.settings->flags.load())
    , itemUrl(scanJob.currentUrl ? scanJob.currentUrl : "")
    , ext(scanJob.settings->ext.get())
    , exclExt(scanJob.settings->exclExt.get())
{ }

bool ScanQueue::reserve()
{
    try {
        link.reserve(MAX_URL_LENGTH + 1);
        part.reserve(MAX_URL_LENGTH + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Makes target absolute; false (logged) when it cannot be followed. shown is
// the reference as the log names it; it ends in NUL.
bool ScanQueue::resolve(std::string_view& target, std::string_view shown)
{
    if (is_relative_link(target)) {
        if (resolve_link(itemUrl, target, link) != 0) {
            log_write(job.log.get(), LOG_DEBUG, "* '%.*s' is too long to follow.", printed(shown),
                shown.data());
            return false;
        }
        target = link;
    } else if (!starts_with_ignore_case(target, "http:")
        && !starts_with_ignore_case(target, "https:")) {
        log_write(
            job.log.get(), LOG_DEBUG, "* '%.*s' is not a HTTP link.", printed(shown), shown.data());
        return false;
    } else if (target.size() > MAX_URL_LENGTH) {
        // Only a tag longer than a page's usual limit can hold one.
        log_write(job.log.get(), LOG_DEBUG, "* '%.*s' is too long to follow.", printed(shown),
            shown.data());
        return false;
    }
    return true;
}

void ScanQueue::take_tag_reference(int kind, std::string_view reference)
{
    std::string_view target = reference;
    if (!resolve(target, reference))
        return;
    if (kind == TAG_LINK)
        take_link(target);
    else
        take_inline(target, kind);
}

void ScanQueue::take_part(std::string_view reference, PartDepth depth)
{
    while (!reference.empty() && is_space(reference.front()))
        reference.remove_prefix(1);
    while (!reference.empty() && is_space(reference.back()))
        reference.remove_suffix(1);
    reference = reference.substr(0, reference.find('#'));
    // A place in the item itself, or the bytes themselves: nothing to fetch.
    if (reference.empty() || starts_with_ignore_case(reference, "data:"))
        return;
    if (reference.size() > MAX_URL_LENGTH) {
        refuse_too_long(reference);
        return;
    }
    // A network-path reference takes the scheme of the item that names it.
    if (reference.size() > 2 && reference[0] == '/' && reference[1] == '/') {
        part.assign(itemUrl.substr(0, itemUrl.find(':') + 1));
        part.append(reference);
    } else {
        part.assign(reference);
    }
    std::string_view target = part;
    if (!resolve(target, part))
        return;
    if (!same_server(itemUrl, target) && (options & OPT_IMAGES_OTHER_SERVERS) == 0) {
        log_write(job.log.get(), LOG_DEBUG, "* '%.*s' is on different host.", printed(target),
            target.data());
        return;
    }
    if (!wanted_type(target)) {
        log_write(job.log.get(), LOG_DEBUG, "* '%.*s' has unwanted extension.", printed(target),
            target.data());
        return;
    }
    log_write(job.log.get(), LOG_DEBUG, "* Want page part '%.*s'!", printed(target), target.data());
    add(target, depth == PartDepth::FRAME ? job.currentDepth + 1 : 0, part_scan_depth(depth));
}

// A part is scanned at the depth of the page that brought it in; what a part
// names in turn (a sheet's imports and images, or anything in a part that
// came as a page) counts a step beyond it, as a frame does, so that chains of
// parts end at the depth limit. Depth 0 marks an item named as a part or an
// inline image, not reached by a link.
std::int32_t ScanQueue::part_scan_depth(PartDepth depth) const
{
    if (depth == PartDepth::INLINE && job.currentDepth != 0)
        return job.currentScanDepth;
    return job.currentScanDepth + 1;
}

void ScanQueue::refuse_too_long(std::string_view start)
{
    log_write(job.log.get(), LOG_DEBUG, "* '%.*s...' is too long to follow.",
        static_cast<int>(std::min(start.size(), MAX_URL_LENGTH)), start.data());
}

// Links are judged against the start URL: the scope is the site the user
// asked for, wherever the page lies.
void ScanQueue::take_link(std::string_view target)
{
    switch (options & OPT_SCOPE_MASK) {
    case SCOPE_SAME_SERVER:
        if (!same_server(job.startUrl, target)) {
            log_write(job.log.get(), LOG_DEBUG, "* '%.*s' is on different host.", printed(target),
                target.data());
            return;
        }
        break;
    case SCOPE_DOWN:
        if (!same_server(job.startUrl, target)) {
            log_write(job.log.get(), LOG_DEBUG, "* '%.*s' is on different host.", printed(target),
                target.data());
            return;
        }
        if (!lies_below(job.startUrl, target)) {
            log_write(
                job.log.get(), LOG_DEBUG, "* '%.*s' is upward.", printed(target), target.data());
            return;
        }
        break;
    case SCOPE_ALL:
        break;
    default:
        return;
    }
    if (!wanted_type(target)) {
        log_write(job.log.get(), LOG_DEBUG, "* '%.*s' has unwanted extension.", printed(target),
            target.data());
        return;
    }
    log_write(job.log.get(), LOG_DEBUG, "* Want link '%.*s'!", printed(target), target.data());
    add(target, job.currentDepth + 1, job.currentScanDepth + 1);
}

bool ScanQueue::wanted_type(std::string_view target) const
{
    switch (options & OPT_TYPES_MASK) {
    case 0:
        return true;
    case OPT_TYPES_INCLUDING:
        return has_listed_extension(target, list_of(ext)) != 0;
    case OPT_TYPES_EXCLUDING:
        return has_listed_extension(target, list_of(exclExt)) == 0;
    default:
        return false;
    }
}

// Images and applets are judged against the page that shows them, not
// the start URL: they belong to the page.
void ScanQueue::take_inline(std::string_view target, int kind)
{
    const std::uint32_t otherServers
        = kind == TAG_IMAGE ? OPT_IMAGES_OTHER_SERVERS : OPT_APPLETS_OTHER_SERVERS;
    if (!same_server(itemUrl, target) && (options & otherServers) == 0) {
        log_write(job.log.get(), LOG_DEBUG, "* '%.*s' is on different host.", printed(target),
            target.data());
        return;
    }
    if (kind == TAG_IMAGE)
        log_write(job.log.get(), LOG_DEBUG, "* Want image '%.*s'!", printed(target), target.data());
    else
        log_write(
            job.log.get(), LOG_DEBUG, "* Want applet '%.*s'!", printed(target), target.data());
    add(target, 0, 0);
}

void ScanQueue::add(std::string_view target, std::int32_t depth, std::int32_t scanDepth)
{
    StringEntry* entry = list_add(queue, target, depth, job.currentEntry, false);
    if (!entry)
        return;
    entry->scanDepth = scanDepth;
    if (!first)
        first = entry;
    ++count;
}

void ScanQueue::notify() const
{
    if (count > 0 && job.window)
        job.window->entries_queued(first, count);
}

} // namespace tamrix
