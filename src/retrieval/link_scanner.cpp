#include "retrieval/link_scanner.h"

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

#include "retrieval/event_log.h"
#include "retrieval/job.h"
#include "retrieval/link.h"
#include "retrieval/url.h"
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

// A token against a name, without measuring the token first: most tokens
// differ from the name in their first character.
bool token_is(const char* token, std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii_lower(token[i]) != ascii_lower(name[i]))
            return false; // a token's end is a NUL, which no name holds
    }
    return token[name.size()] == '\0';
}

bool is_separator(char c)
{
    return c == ' ' || c == '=';
}

// Every token before the attribute is passed over, values of other attributes
// included: tokens are not paired, so a value that spells the attribute's name
// is taken for it.
int find_value(TokenCursor& cursor, std::string_view attribute, int kind, const char*& reference)
{
    while (const char* token = next_token(cursor, nullptr)) {
        if (!token_is(token, attribute))
            continue;
        char* value = next_token(cursor, nullptr);
        if (!value)
            return TAG_NONE;
        while (*value == ' ')
            ++value;
        if (char* hash = std::strchr(value, '#')) {
            *hash = '\0';
            // A fragment of the same page names nothing new to fetch.
            if (*value == '\0')
                return TAG_NONE;
        }
        reference = value;
        return kind;
    }
    return TAG_NONE;
}

// CODEBASE counts only in front of CODE; CODE ends the tag either way.
int find_applet(TokenCursor& cursor, std::string& applet, const char*& reference)
{
    bool haveBase = false;
    while (const char* token = next_token(cursor, nullptr)) {
        if (!haveBase && token_is(token, "CODEBASE")) {
            const char* base = next_token(cursor, nullptr);
            if (!base)
                return TAG_NONE;
            applet.assign(base);
            applet.push_back('/');
            haveBase = true;
            continue;
        }
        if (!token_is(token, "CODE"))
            continue;
        const char* code = next_token(cursor, nullptr);
        if (!code)
            return TAG_NONE;
        applet.append(code);
        // An empty reference names the page's folder; only one cut to
        // nothing at '#' names no more than a place in the page.
        const std::size_t hash = applet.find('#');
        if (hash != std::string::npos) {
            applet.resize(hash);
            if (applet.empty())
                return TAG_NONE;
        }
        reference = applet.c_str();
        return TAG_APPLET;
    }
    return TAG_NONE;
}

struct FileCloser {
    void operator()(std::FILE* open) const { std::fclose(open); }
};

// The state of one scan: the tag being read and what was queued so far.
class PageScan {
public:
    PageScan(RetrievalJob& scanJob, StringList& scanQueue)
        : job(scanJob)
        , queue(scanQueue)
        , flags(scanJob.settings->flags.load())
        , pageUrl(scanJob.currentUrl ? scanJob.currentUrl : "")
        , ext(scanJob.settings->ext.get())
        , exclExt(scanJob.settings->exclExt.get())
    { }

    // Takes the buffers' memory up front, so the scan itself allocates only
    // for queue entries. False when memory is short.
    bool reserve_buffers()
    {
        try {
            block = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
            applet.reserve(MAX_URL_LENGTH + 1);
            link.reserve(MAX_URL_LENGTH + 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void read(std::FILE* file)
    {
        for (;;) {
            const std::size_t got = std::fread(block.get(), 1, READ_BLOCK, file);
            if (got == 0)
                return;
            feed(block.get(), block.get() + got);
        }
    }

    void notify() const
    {
        if (count > 0 && job.window)
            job.window->entries_queued(first, count);
    }

private:
    void feed(const char* next, const char* end)
    {
        // The page is read as text, where CR LF is one line end: the LF of a
        // pair split by the block boundary adds nothing.
        if (std::exchange(crEndedBlock, false) && *next == '\n')
            ++next;
        while (next < end) {
            if (!inTag) {
                // Outside tags only '<' matters, so skip to it at memchr's pace.
                const void* open = std::memchr(next, '<', static_cast<std::size_t>(end - next));
                if (!open)
                    return;
                next = static_cast<const char*>(open) + 1;
                inTag = true;
                length = 0;
                nestedStartLogged = false;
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
                if (length > 0) {
                    tag[length] = '\0';
                    handle_tag();
                }
                break;
            }
        }
    }

    // Copies the characters up to the next one that means something inside a
    // tag in one piece; they are most of a tag. Returns where it stopped.
    const char* copy_plain_run(const char* next, const char* end)
    {
        const char* stop = next;
        while (stop < end && !TAG_SPECIAL[static_cast<unsigned char>(*stop)])
            ++stop;
        const auto run = static_cast<std::size_t>(stop - next);
        const std::size_t room = MAX_TAG_LENGTH - length;
        if (run > room) {
            std::memcpy(tag.data() + length, next, room);
            length = MAX_TAG_LENGTH;
            append(next[room]); // drops the tag
            return next + room + 1;
        }
        std::memcpy(tag.data() + length, next, run);
        length += run;
        return stop;
    }

    // An overlong tag is dropped with everything up to the next '<': a '>' in
    // its remainder ends nothing.
    void append(char c)
    {
        if (length == MAX_TAG_LENGTH) {
            log_write(job.log.get(), LOG_INFO, "HTML tag too long, skipping.");
            inTag = false;
            return;
        }
        tag[length++] = c;
    }

    void handle_tag()
    {
        const char* reference = nullptr;
        const int kind = parse_tag(tag.data(), applet, reference);
        if (kind == TAG_NONE || (flags & option_of(kind)) == 0)
            return;
        // Measured once: every test below takes the length. Both texts it can
        // view end in NUL, so its data() goes to the log as it is.
        std::string_view target = reference;
        if (is_relative_link(target)) {
            if (resolve_link(pageUrl, target, link) != 0) {
                log_write(job.log.get(), LOG_DEBUG, "* '%s' is too long to follow.", reference);
                return;
            }
            target = link;
        } else if (!starts_with_ignore_case(target, "http:")
            && !starts_with_ignore_case(target, "https:")) {
            log_write(job.log.get(), LOG_DEBUG, "* '%s' is not a HTTP link.", reference);
            return;
        }
        if (kind == TAG_LINK)
            take_link(target);
        else
            take_inline(target, kind);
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

    // Links are judged against the start URL: the scope is the site the user
    // asked for, wherever the page lies.
    void take_link(std::string_view target)
    {
        switch (flags & OPT_SCOPE_MASK) {
        case SCOPE_SAME_SERVER:
            if (!same_server(job.startUrl, target)) {
                log_write(job.log.get(), LOG_DEBUG, "* '%s' is on different host.", target.data());
                return;
            }
            break;
        case SCOPE_DOWN:
            if (!same_server(job.startUrl, target)) {
                log_write(job.log.get(), LOG_DEBUG, "* '%s' is on different host.", target.data());
                return;
            }
            if (!lies_below(job.startUrl, target)) {
                log_write(job.log.get(), LOG_DEBUG, "* '%s' is upward.", target.data());
                return;
            }
            break;
        case SCOPE_ALL:
            break;
        default:
            return;
        }
        if (!wanted_type(target)) {
            log_write(job.log.get(), LOG_DEBUG, "* '%s' has unwanted extension.", target.data());
            return;
        }
        log_write(job.log.get(), LOG_DEBUG, "* Want link '%s'!", target.data());
        add(target, job.currentDepth + 1);
    }

    bool wanted_type(std::string_view target)
    {
        switch (flags & OPT_TYPES_MASK) {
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

    static std::optional<std::string_view> list_of(const std::shared_ptr<const std::string>& text)
    {
        if (!text)
            return std::nullopt;
        return std::string_view(*text);
    }

    // Images and applets are judged against the page that shows them, not
    // the start URL: they belong to the page.
    void take_inline(std::string_view target, int kind)
    {
        const std::uint32_t otherServers
            = kind == TAG_IMAGE ? OPT_IMAGES_OTHER_SERVERS : OPT_APPLETS_OTHER_SERVERS;
        if (!same_server(pageUrl, target) && (flags & otherServers) == 0) {
            log_write(job.log.get(), LOG_DEBUG, "* '%s' is on different host.", target.data());
            return;
        }
        if (kind == TAG_IMAGE)
            log_write(job.log.get(), LOG_DEBUG, "* Want image '%s'!", target.data());
        else
            log_write(job.log.get(), LOG_DEBUG, "* Want applet '%s'!", target.data());
        add(target, 0);
    }

    void add(std::string_view target, std::int32_t depth)
    {
        StringEntry* entry = list_add(queue, target, depth, job.currentEntry, false);
        if (!entry)
            return;
        if (!first)
            first = entry;
        ++count;
    }

    RetrievalJob& job;
    StringList& queue;
    const std::uint32_t flags;
    const std::string_view pageUrl;
    // Taken once per scan: the lists stay alive even if a dialog replaces them.
    const std::shared_ptr<const std::string> ext;
    const std::shared_ptr<const std::string> exclExt;
    std::unique_ptr<char[]> block;
    std::array<char, MAX_TAG_LENGTH + 1> tag {};
    std::size_t length = 0;
    bool inTag = false;
    bool nestedStartLogged = false; // for the tag being read
    bool crEndedBlock = false; // inside a tag; its LF may begin the next block
    std::string applet;
    std::string link;
    StringEntry* first = nullptr;
    std::int32_t count = 0;
};

} // namespace

char* next_token(TokenCursor& cursor, char* text)
{
    if (text)
        cursor.position = text;
    char* next = cursor.position;
    if (!next || *next == '\0')
        return nullptr;
    while (is_separator(*next))
        ++next;
    char* token = next;
    if (*next == '"' || *next == '\'') {
        const char quote = *next;
        token = ++next;
        while (*next != '\0' && *next != quote)
            ++next;
    } else {
        while (*next != '\0' && !is_separator(*next))
            ++next;
    }
    if (*next != '\0')
        *next++ = '\0';
    cursor.position = next;
    return token;
}

int parse_tag(char* tag, std::string& applet, const char*& reference)
{
    applet.clear();
    reference = nullptr;
    TokenCursor cursor;
    const char* token = next_token(cursor, tag);
    if (!token)
        return TAG_NONE;
    for (const ValueTag& valueTag : VALUE_TAGS) {
        if (token_is(token, valueTag.name))
            return find_value(cursor, valueTag.attribute, valueTag.kind, reference);
    }
    if (token_is(token, "APPLET"))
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
    std::unique_ptr<std::FILE, FileCloser> file;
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
