// The link scanner: reads a stored HTML page back, picks out the tags that
// carry links, inline images and applets, and queues the references the
// settings want. A small tolerant tag reader, not an HTML parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace tamrix {

class StringList;
struct RetrievalJob;

// Kinds of tag, as parse_tag finds them.
inline constexpr int TAG_NONE = 0; // nothing of interest
inline constexpr int TAG_LINK = 1; // A, AREA HREF; FRAME SRC
inline constexpr int TAG_IMAGE = 2; // IMG SRC; BODY BACKGROUND
inline constexpr int TAG_APPLET = 3; // APPLET CODEBASE/CODE; EMBED SRC

// A tag's text between '<' and '>' holds at most this many characters; a
// longer tag is skipped whole.
inline constexpr std::size_t MAX_TAG_LENGTH = 499;
// With page parts, tags may be as long as this: srcset and style attributes
// make today's tags long.
inline constexpr std::size_t MAX_PART_TAG_LENGTH = 8191;

// The tokenizer's position: each caller keeps its own, so scans on different
// threads never share one.
struct TokenCursor {
    std::string_view rest; // the text not yet split
};

// Splits a tag text into a flat sequence of tokens: names, '=' signs and
// values are not paired. Blanks and '=' separate tokens; a value in double or
// single quotes is one token, blanks and '=' included, up to the same quote or
// the end of the text. Start with TokenCursor { text }; the text is only
// read, every byte as it is, and the tokens view it. Returns the next token
// (empty when only separators were left), or nullopt once the text is used up.
std::optional<std::string_view> next_token(TokenCursor& cursor);

// The kind of the tag whose text (without '<' and '>') is tag, read as it is.
// For a kind other than TAG_NONE, reference is the link, image or applet named
// there, cut at its '#': it views tag, or applet for APPLET tags (CODEBASE,
// '/', CODE); else it is empty with a null data(). applet is emptied first.
// A reference that is only a fragment gives TAG_NONE; an empty one does not.
int parse_tag(std::string_view tag, std::string& applet, std::string_view& reference);

// Reads the stored page fileName and appends to queue the links, images and
// applets that job.settings want, judged against job.currentUrl (the page)
// and job.startUrl, logging each decision to job.log. Links go in at depth
// job.currentDepth + 1 (scan depth job.currentScanDepth + 1), images and
// applets at depth 0, page parts as ScanQueue::take_part says, all with parent
// job.currentEntry; texts already in the queue are not added again. Then one
// entries_queued notification for the entries added, if any. The page is read
// in blocks, never whole, as text: CR LF is one line end. While one tag is
// read, each kind of complaint about it is logged at most once, so the log
// stays in proportion to the page. A relative link whose absolute URL would
// exceed MAX_URL_LENGTH is dropped. Worker thread only; job.settings must be
// set.
void scan_page(RetrievalJob& job, const std::string& fileName, StringList& queue);

// The same over page, already open for reading (fileName only names it in
// the log); an invalid page is a page that cannot be opened. The run opens
// its pages so that no link below the data folder is followed.
void scan_page(RetrievalJob& job, const std::string& fileName, UniqueFd page, StringList& queue);

} // namespace tamrix
