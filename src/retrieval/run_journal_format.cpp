#include "retrieval/run_journal_format.h"

#include <array>
#include <limits>
#include <utility>
#include <zlib.h>

namespace tamrix {

namespace {

constexpr std::size_t FRAME_OVERHEAD = 8; // length and CRC
constexpr std::size_t PREFIX_SIZE = 8; // magic and version

std::uint32_t crc_of(std::string_view payload)
{
    const auto crc = crc32(
        0L, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    return static_cast<std::uint32_t>(crc);
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

void put_varint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint32_t zigzag(std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    return (bits << 1) ^ (value < 0 ? 0xFFFFFFFFU : 0U);
}

std::int32_t unzigzag(std::uint32_t value)
{
    const std::uint32_t bits = (value >> 1) ^ (0U - (value & 1U));
    return static_cast<std::int32_t>(bits);
}

void put_text(std::string& out, std::string_view text)
{
    put_varint(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

void put_frame(std::string& out, std::string_view payload)
{
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    put_u32(out, crc_of(payload));
}

// Reads a payload front to back; any malformed field makes ok false for good.
class PayloadReader {
public:
    explicit PayloadReader(std::string_view payload)
        : rest(payload)
    { }

    bool ok() const { return good; }

    // ok and nothing left over: a payload with trailing bytes is not ours.
    bool finished() const { return good && rest.empty(); }

    std::uint32_t varint()
    {
        const std::uint64_t value = varint64();
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            good = false;
            return 0;
        }
        return static_cast<std::uint32_t>(value);
    }

    std::uint64_t varint64()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest.empty())
                break;
            const auto byte = static_cast<unsigned char>(rest.front());
            rest.remove_prefix(1);
            const std::uint64_t bits = byte & 0x7F;
            // The tenth byte holds the top bit only.
            if (shift == 63 && bits > 1)
                break;
            value |= bits << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        good = false;
        return 0;
    }

    std::int32_t signed_varint() { return unzigzag(varint()); }

    bool flag()
    {
        const std::uint32_t value = varint();
        if (value > 1)
            good = false;
        return value == 1;
    }

    std::string text()
    {
        const std::uint32_t size = varint();
        if (!good || size > rest.size()) {
            good = false;
            return {};
        }
        std::string value(rest.substr(0, size));
        rest.remove_prefix(size);
        return value;
    }

private:
    std::string_view rest;
    bool good = true;
};

// The payload of the frame at the front of bytes, which then moves past it;
// nullopt when the frame is torn or its CRC does not match.
std::optional<std::string_view> take_frame(std::string_view& bytes)
{
    if (bytes.size() < FRAME_OVERHEAD)
        return std::nullopt;
    const std::uint32_t size = get_u32(bytes);
    if (bytes.size() - FRAME_OVERHEAD < size)
        return std::nullopt;
    const std::string_view payload = bytes.substr(4, size);
    if (get_u32(bytes.substr(4 + size)) != crc_of(payload))
        return std::nullopt;
    bytes.remove_prefix(FRAME_OVERHEAD + size);
    return payload;
}

std::string header_payload(const RunJournalHeader& header)
{
    std::string out;
    put_text(out, header.startUrl);
    put_varint(out, header.scope >> 29);
    put_varint(out, header.followLinks ? 1 : 0);
    put_varint(out, header.depthLimited ? 1 : 0);
    put_varint(out, header.maxDepth);
    put_varint(out, header.typesMode >> 27);
    put_text(out, header.ext);
    put_text(out, header.exclExt);
    put_varint(out, header.sizeLimited ? 1 : 0);
    put_varint(out, header.maxSize);
    put_varint(out, header.images ? 1 : 0);
    put_varint(out, header.imagesOtherServers ? 1 : 0);
    put_varint(out, header.applets ? 1 : 0);
    put_varint(out, header.appletsOtherServers ? 1 : 0);
    put_varint(out, header.pageParts ? 1 : 0);
    put_varint(out, header.modifiedOnly ? 1 : 0);
    put_varint(out, header.maxRetries);
    return out;
}

std::optional<RunJournalHeader> parse_header(std::string_view payload)
{
    PayloadReader in(payload);
    RunJournalHeader header;
    header.startUrl = in.text();
    const std::uint32_t scope = in.varint();
    header.followLinks = in.flag();
    header.depthLimited = in.flag();
    header.maxDepth = in.varint();
    const std::uint32_t types = in.varint();
    header.ext = in.text();
    header.exclExt = in.text();
    header.sizeLimited = in.flag();
    header.maxSize = in.varint();
    header.images = in.flag();
    header.imagesOtherServers = in.flag();
    header.applets = in.flag();
    header.appletsOtherServers = in.flag();
    header.pageParts = in.flag();
    header.modifiedOnly = in.flag();
    header.maxRetries = in.varint();
    if (!in.finished() || scope > (OPT_SCOPE_MASK >> 29) || types > (OPT_TYPES_MASK >> 27))
        return std::nullopt;
    header.scope = scope << 29;
    header.typesMode = types << 27;
    return header;
}

// One record, checked against the entries queued before it.
std::optional<JournalRecord> parse_record(std::string_view payload, std::uint32_t queued)
{
    if (payload.empty())
        return std::nullopt;
    const auto kind = static_cast<std::uint8_t>(payload.front());
    PayloadReader in(payload.substr(1));
    if (kind == JOURNAL_QUEUED) {
        JournalQueued record;
        record.text = in.text();
        record.depth = in.signed_varint();
        record.scanDepth = in.signed_varint();
        const std::uint32_t parent = in.varint();
        record.redirects = in.varint();
        record.retries = in.varint();
        if (!in.finished() || parent > queued)
            return std::nullopt;
        if (parent != 0)
            record.parent = parent - 1;
        return record;
    }
    if (kind == JOURNAL_ENDED) {
        JournalEnded record;
        record.entry = in.varint();
        record.state = in.signed_varint();
        record.retries = in.varint();
        record.scanned = in.flag();
        record.retrieved = in.flag();
        record.bytes = in.varint64();
        record.text = in.text();
        if (!in.finished() || record.entry >= queued || record.state < ENTRY_PENDING
            || record.state > ENTRY_SKIPPED)
            return std::nullopt;
        return record;
    }
    return std::nullopt;
}

struct Field {
    bool (*differs)(const RunJournalHeader&, const RunJournalHeader&);
    const char* words;
};

template<auto Member> bool differs(const RunJournalHeader& a, const RunJournalHeader& b)
{
    return a.*Member != b.*Member;
}

const std::array FIELDS = {
    Field { &differs<&RunJournalHeader::version>, "the journal's format version differs" },
    Field { &differs<&RunJournalHeader::startUrl>, "the start URL differs" },
    Field { &differs<&RunJournalHeader::scope>, "the link scope differs" },
    Field { &differs<&RunJournalHeader::followLinks>, "following links differs" },
    Field { &differs<&RunJournalHeader::depthLimited>, "the depth limit differs" },
    Field { &differs<&RunJournalHeader::maxDepth>, "the depth limit differs" },
    Field { &differs<&RunJournalHeader::typesMode>, "the choice of types differs" },
    Field { &differs<&RunJournalHeader::ext>, "the wanted extensions differ" },
    Field { &differs<&RunJournalHeader::exclExt>, "the unwanted extensions differ" },
    Field { &differs<&RunJournalHeader::sizeLimited>, "the size limit differs" },
    Field { &differs<&RunJournalHeader::maxSize>, "the size limit differs" },
    Field { &differs<&RunJournalHeader::images>, "taking images differs" },
    Field { &differs<&RunJournalHeader::imagesOtherServers>,
        "taking images from other servers differs" },
    Field { &differs<&RunJournalHeader::applets>, "taking applets differs" },
    Field { &differs<&RunJournalHeader::appletsOtherServers>,
        "taking applets from other servers differs" },
    Field { &differs<&RunJournalHeader::pageParts>, "taking page parts differs" },
    Field { &differs<&RunJournalHeader::modifiedOnly>, "retrieving modified items only differs" },
    Field { &differs<&RunJournalHeader::maxRetries>, "the number of retries differs" },
};

} // namespace

RunJournalHeader RunJournalHeader::of(const Settings& settings, std::string_view startUrl)
{
    const std::uint32_t flags = settings.flags.load();
    RunJournalHeader header;
    header.startUrl = startUrl;
    header.scope = flags & OPT_SCOPE_MASK;
    header.followLinks = (flags & OPT_LINKS) != 0;
    header.depthLimited = (flags & OPT_MAX_DEPTH) != 0;
    header.maxDepth = header.depthLimited ? settings.maxDepth.load() : 0;
    header.typesMode = flags & OPT_TYPES_MASK;
    if (header.typesMode == OPT_TYPES_INCLUDING)
        header.ext = settings.ext.copy().value_or(std::string());
    if (header.typesMode == OPT_TYPES_EXCLUDING)
        header.exclExt = settings.exclExt.copy().value_or(std::string());
    header.sizeLimited = (flags & OPT_MAX_SIZE) != 0;
    header.maxSize = header.sizeLimited ? settings.maxSize.load() : 0;
    header.images = (flags & OPT_IMAGES) != 0;
    header.imagesOtherServers = (flags & OPT_IMAGES_OTHER_SERVERS) != 0;
    header.applets = (flags & OPT_APPLETS) != 0;
    header.appletsOtherServers = (flags & OPT_APPLETS_OTHER_SERVERS) != 0;
    header.pageParts = (flags & OPT_PAGE_PARTS) != 0;
    header.modifiedOnly = (flags & OPT_MODIFIED_ONLY) != 0;
    header.maxRetries = settings.maxRetries.load();
    return header;
}

std::optional<std::string> header_difference(
    const RunJournalHeader& stored, const RunJournalHeader& now)
{
    for (const Field& field : FIELDS) {
        if (field.differs(stored, now))
            return std::string(field.words);
    }
    return std::nullopt;
}

std::string encode_header(const RunJournalHeader& header)
{
    std::string out(RUN_JOURNAL_MAGIC);
    put_u32(out, header.version);
    put_frame(out, header_payload(header));
    return out;
}

void append_record(std::string& out, const JournalRecord& record)
{
    std::string payload;
    if (const auto* queued = std::get_if<JournalQueued>(&record)) {
        payload.push_back(static_cast<char>(JOURNAL_QUEUED));
        put_text(payload, queued->text);
        put_varint(payload, zigzag(queued->depth));
        put_varint(payload, zigzag(queued->scanDepth));
        // 0 for none, else the index plus one: one byte for most roots.
        put_varint(payload, queued->parent ? *queued->parent + 1 : 0);
        put_varint(payload, queued->redirects);
        put_varint(payload, queued->retries);
    } else {
        const auto& ended = std::get<JournalEnded>(record);
        payload.push_back(static_cast<char>(JOURNAL_ENDED));
        put_varint(payload, ended.entry);
        put_varint(payload, zigzag(ended.state));
        put_varint(payload, ended.retries);
        put_varint(payload, ended.scanned ? 1 : 0);
        put_varint(payload, ended.retrieved ? 1 : 0);
        put_varint(payload, ended.bytes);
        put_text(payload, ended.text);
    }
    put_frame(out, payload);
}

std::optional<JournalContents> read_journal(std::string_view bytes)
{
    if (bytes.size() < PREFIX_SIZE || bytes.substr(0, 4) != RUN_JOURNAL_MAGIC
        || get_u32(bytes.substr(4)) != RUN_JOURNAL_VERSION)
        return std::nullopt;
    std::string_view rest = bytes.substr(PREFIX_SIZE);
    const std::optional<std::string_view> headerPayload = take_frame(rest);
    if (!headerPayload)
        return std::nullopt;
    std::optional<RunJournalHeader> header = parse_header(*headerPayload);
    if (!header)
        return std::nullopt;

    JournalContents contents;
    contents.header = std::move(*header);
    contents.goodBytes = bytes.size() - rest.size();
    contents.completeBytes = contents.goodBytes;
    std::uint32_t queued = 0;
    while (!rest.empty()) {
        const std::optional<std::string_view> payload = take_frame(rest);
        if (!payload)
            break;
        std::optional<JournalRecord> record = parse_record(*payload, queued);
        if (!record)
            break;
        const bool ended = std::holds_alternative<JournalEnded>(*record);
        if (!ended)
            ++queued;
        contents.records.push_back(std::move(*record));
        contents.goodBytes = bytes.size() - rest.size();
        if (ended) {
            contents.completeRecords = contents.records.size();
            contents.completeBytes = contents.goodBytes;
        }
    }
    return contents;
}

} // namespace tamrix
