#include "retrieval/link_scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "base/event_log.h"
#include "base/file_handle.h"
#include "retrieval/css_scanner.h"
#include "retrieval/job.h"
#include "retrieval/page_parts.h"
#include "retrieval/scan_queue.h"
#include "settings/ascii_case.h"
#include "settings/limits.h"
#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

namespace {

// The page is read in blocks of this size, never whole.
constexpr std::size_t READ_BLOCK = std::size_t { 64 } * 1024;

// Tags whose reference is the value of one attribute.
struct ValueTag {
    std::string_view name;
    std::string_view attribute;
    int kind;
};

constexpr ValueTag VALUE_TAGS[] = {
    { "A", "HREF", TAG_LINK },
    { "AREA", "HREF", TAG_LINK },
    { "IMG", "SRC", TAG_IMAGE },
    { "BODY", "BACKGROUND", TAG_IMAGE },
    { "FRAME", "SRC", TAG_LINK },
    { "EMBED", "SRC", TAG_APPLET },
};

// Characters inside a tag that are not copied as they are.
constexpr std::array<bool, 256> TAG_SPECIAL = [] {
    std::array<bool, 256> special {};
    for (const char c : { '\t', '\n', '\r', '<', '>' })
        special[static_cast<unsigned char>(c)] = true;
    return special;
}();

// Kept here, where it inlines: every token of every tag is compared with a
// name or two.
bool token_is(std::string_view token, std::string_view name)
{
    if (token.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii_lower(token[i]) != ascii_lower(name[i]))
            return false;
    }
    return true;
}

bool is_separator(char c)
{
    return c == ' ' || c == '=';
}

// Every token before the attribute is passed over, values of other attributes
// included: tokens are not paired, so a value that spells the attribute's name
// is taken for it.
int find_value(
    TokenCursor& cursor, std::string_view attribute, int kind, std::string_view& reference)
{
    while (const std::optional<std::string_view> token = next_token(cursor)) {
        if (!token_is(*token, attribute))
            continue;
        const std::optional<std::string_view> value = next_token(cursor);
        if (!value)
            return TAG_NONE;
        std::string_view found
            = value->substr(std::min(value->find_first_not_of(' '), value->size()));
        const std::size_t hash = found.find('#');
        if (hash != std::string_view::npos) {
            found = found.substr(0, hash);
            // A fragment of the same page names nothing new to fetch.
            if (found.empty())
                return TAG_NONE;
        }
        reference = found;
        return kind;
    }
    return TAG_NONE;
}

// CODEBASE counts only in front of CODE; CODE ends the tag either way.
int find_applet(TokenCursor& cursor, std::string& applet, std::string_view& reference)
{
    bool haveBase = false;
    while (const std::optional<std::string_view> token = next_token(cursor)) {
        if (!haveBase && token_is(*token, "CODEBASE")) {
            const std::optional<std::string_view> base = next_token(cursor);
            if (!base)
                return TAG_NONE;
            applet.assign(*base);
            applet.push_back('/');
            haveBase = true;
            continue;
        }
        if (!token_is(*token, "CODE"))
            continue;
        const std::optional<std::string_view> code = next_token(cursor);
        if (!code)
            return TAG_NONE;
        applet.append(*code);
        // An empty reference names the page's folder; only one cut to
        // nothing at '#' names no more than a place in the page.
        const std::size_t hash = applet.find('#');
        if (hash != std::string::npos) {
            applet.resize(hash);
            if (applet.empty())
                return TAG_NONE;
        }
        reference = applet;
        return TAG_APPLET;
    }
    return TAG_NONE;
}

// The state of one scan: the tag being read, and with page parts the style
// sheet text of a STYLE element.
class PageScan {
public:
    PageScan(RetrievalJob& scanJob, StringList& scanQueue)
        : job(scanJob)
        , queue(scanJob, scanQueue)
        , parts((queue.flags() & OPT_PAGE_PARTS) != 0)
        , tagLimit(parts ? MAX_PART_TAG_LENGTH : MAX_TAG_LENGTH)
    { }

    // Takes the buffers' memory up front, so the scan itself allocates only
    // for queue entries. False when memory is short.
    bool reserve_buffers()
    {
        try {
            block = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
            tag = std::make_unique_for_overwrite<char[]>(tagLimit + 1);
            if (parts) {
                scratch.reserve(tagLimit + 1);
                const auto take = [this](std::string_view reference, bool complete) {
                    take_style_reference(reference, complete);
                };
                elementCss.emplace(take);
                attributeCss.emplace(take);
                finder.part = [this](std::string_view reference, PartDepth depth) {
                    queue.take_part(reference, depth);
                };
                finder.style = [this](std::string_view css) {
                    attributeCss->reset();
                    attributeCss->feed(css);
                    attributeCss->finish();
                };
            }
            applet.reserve(MAX_URL_LENGTH + 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return queue.reserve();
    }

    void read(std::FILE* file)
    {
        for (;;) {
            const std::size_t got = std::fread(block.get(), 1, READ_BLOCK, file);
            if (got == 0)
                break;
            feed(block.get(), block.get() + got);
        }
        if (inStyle)
            elementCss->finish();
    }

    void notify() const { queue.notify(); }

private:
    void feed(const char* next, const char* end)
    {
        // The page is read as text, where CR LF is one line end: the LF of a
        // pair split by the block boundary adds nothing.
        if (std::exchange(crEndedBlock, false) && *next == '\n')
            ++next;
        while (next < end) {
            if (inStyle) {
                next = feed_style(next, end);
                continue;
            }
            if (!inTag) {
                // Outside tags only '<' matters, so skip to it at memchr's pace.
                const void* open = std::memchr(next, '<', static_cast<std::size_t>(end - next));
                if (!open)
                    return;
                next = static_cast<const char*>(open) + 1;
                start_tag();
                continue;
            }
            next = copy_plain_run(next, end);
            if (next == end || !inTag)
                continue;
            const char c = *next++;
            switch (c) {
            case '\r':
                append(' ');
                if (next == end)
                    crEndedBlock = true;
                else if (*next == '\n')
                    ++next;
                break;
            case '\t':
            case '\n':
                append(' ');
                break;
            case '<':
                // Once per tag: a page of nothing but '<' must not log a line
                // for each of its bytes.
                if (!std::exchange(nestedStartLogged, true))
                    log_write(job.log.get(), LOG_INFO, "Tag start within tag!? May be JavaScript.");
                length = 0;
                break;
            default: // '>'
                inTag = false;
                if (length > 0)
                    handle_tag();
                break;
            }
        }
    }

    void start_tag()
    {
        inTag = true;
        length = 0;
        nestedStartLogged = false;
    }

    // A STYLE element's text goes to the style sheet scanner up to "</style",
    // which then begins a tag as any other.
    const char* feed_style(const char* next, const char* end)
    {
        static constexpr std::string_view CLOSE = "</style";
        if (styleEndMatched == 0) {
            const void* open = std::memchr(next, '<', static_cast<std::size_t>(end - next));
            const char* stop = open ? static_cast<const char*>(open) : end;
            elementCss->feed(std::string_view(next, static_cast<std::size_t>(stop - next)));
            if (stop == end)
                return end;
            next = stop;
        }
        if (ascii_lower(*next) != CLOSE[styleEndMatched]) {
            // What matched so far was style sheet text; *next is looked at anew.
            elementCss->feed(CLOSE.substr(0, std::exchange(styleEndMatched, 0)));
            return next;
        }
        if (++styleEndMatched < CLOSE.size())
            return next + 1;
        styleEndMatched = 0;
        inStyle = false;
        elementCss->finish();
        start_tag();
        for (const char c : CLOSE.substr(1))
            tag[length++] = c;
        return next + 1;
    }

    // Copies the characters up to the next one that means something inside a
    // tag in one piece; they are most of a tag. Returns where it stopped.
    const char* copy_plain_run(const char* next, const char* end)
    {
        const char* stop = next;
        while (stop < end && !TAG_SPECIAL[static_cast<unsigned char>(*stop)])
            ++stop;
        const auto run = static_cast<std::size_t>(stop - next);
        const std::size_t room = tagLimit - length;
        if (run > room) {
            std::memcpy(tag.get() + length, next, room);
            length = tagLimit;
            append(next[room]); // drops the tag
            return next + room + 1;
        }
        std::memcpy(tag.get() + length, next, run);
        length += run;
        return stop;
    }

    // An overlong tag is dropped with everything up to the next '<': a '>' in
    // its remainder ends nothing.
    void append(char c)
    {
        if (length == tagLimit) {
            log_write(job.log.get(), LOG_INFO, "HTML tag too long, skipping.");
            inTag = false;
            return;
        }
        tag[length++] = c;
    }

    void handle_tag()
    {
        const std::string_view text(tag.get(), length);
        // A NUL the page holds ends the text a reference is looked for in.
        std::string_view reference;
        const int kind = parse_tag(text.substr(0, text.find('\0')), applet, reference);
        if (kind != TAG_NONE && (queue.flags() & option_of(kind)) != 0)
            take_tag_reference(kind, reference);
        if (!parts)
            return;
        // Script code often builds markup: a STYLE tag in it opens no sheet.
        if (is_tag(text, "/script"))
            inScript = false;
        else if (is_tag(text, "script"))
            inScript = true;
        if (find_page_parts(text, finder, scratch) && !inScript) {
            inStyle = true;
            elementCss->reset();
        }
    }

    void take_tag_reference(int kind, std::string_view reference)
    {
        queue.take_tag_reference(kind, reference);
    }

    static bool is_tag(std::string_view text, std::string_view name)
    {
        return starts_with_ignore_case(text, name)
            && (text.size() == name.size() || text[name.size()] == ' ' || text[name.size()] == '/');
    }

    void take_style_reference(std::string_view reference, bool complete)
    {
        if (complete)
            queue.take_part(reference, PartDepth::INLINE);
        else
            queue.refuse_too_long(reference);
    }

    static std::uint32_t option_of(int kind)
    {
        switch (kind) {
        case TAG_LINK:
            return OPT_LINKS;
        case TAG_IMAGE:
            return OPT_IMAGES;
        default:
            return OPT_APPLETS;
        }
    }

    RetrievalJob& job;
    ScanQueue queue;
    const bool parts; // OPT_PAGE_PARTS
    const std::size_t tagLimit;
    std::unique_ptr<char[]> block;
    std::unique_ptr<char[]> tag;
    std::size_t length = 0;
    bool inTag = false;
    bool nestedStartLogged = false; // for the tag being read
    bool crEndedBlock = false; // inside a tag; its LF may begin the next block
    bool inStyle = false; // inside a STYLE element's text
    bool inScript = false; // between a SCRIPT tag and its end tag
    std::size_t styleEndMatched = 0; // characters of "</style" seen in it
    std::string applet;
    std::string scratch;
    PartFinder finder;
    // With page parts only.
    std::optional<CssScanner> elementCss;
    std::optional<CssScanner> attributeCss;
};

} // namespace

std::optional<std::string_view> next_token(TokenCursor& cursor)
{
    const std::string_view rest = cursor.rest;
    if (rest.empty())
        return std::nullopt;
    std::size_t start = 0;
    while (start < rest.size() && is_separator(rest[start]))
        ++start;
    std::size_t end = start;
    if (start < rest.size() && (rest[start] == '"' || rest[start] == '\'')) {
        const char quote = rest[start++];
        end = rest.find(quote, start);
        if (end == std::string_view::npos)
            end = rest.size();
    } else {
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
    }
    // The separator or closing quote behind the token goes with it.
    cursor.rest = rest.substr(std::min(end + 1, rest.size()));
    return rest.substr(start, end - start);
}

int parse_tag(std::string_view tag, std::string& applet, std::string_view& reference)
{
    applet.clear();
    reference = {};
    TokenCursor cursor { tag };
    const std::optional<std::string_view> token = next_token(cursor);
    if (!token)
        return TAG_NONE;
    for (const ValueTag& valueTag : VALUE_TAGS) {
        if (token_is(*token, valueTag.name))
            return find_value(cursor, valueTag.attribute, valueTag.kind, reference);
    }
    if (token_is(*token, "APPLET"))
        return find_applet(cursor, applet, reference);
    return TAG_NONE;
}

void scan_page(RetrievalJob& job, const std::string& fileName, StringList& queue)
{
    scan_page(job, fileName, UniqueFd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC)), queue);
}

void scan_page(RetrievalJob& job, const std::string& fileName, UniqueFd page, StringList& queue)
{
    PageScan scan(job, queue);
    FileHandle file;
    // Without memory for the read buffer the page is as unreadable as a
    // missing one.
    if (page.valid() && scan.reserve_buffers()) {
        file.reset(fdopen(page.get(), "r"));
        if (file)
            page.release();
    }
    if (!file) {
        log_write(job.log.get(), LOG_MAIN, "Can't open '%s'!", fileName.c_str());
        return;
    }
    scan.read(file.get());
    file.reset();
    scan.notify();
}

} // namespace tamrix
