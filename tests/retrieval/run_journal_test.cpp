#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "retrieval/run_journal.h"
#include "retrieval/run_journal_format.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Clock = RunJournalWriter::Clock;

RunJournalHeader sample_header()
{
    RunJournalHeader header;
    header.startUrl = "http://www.example.invalid/start/index.html";
    header.scope = SCOPE_DOWN;
    header.followLinks = true;
    header.depthLimited = true;
    header.maxDepth = 3;
    header.typesMode = OPT_TYPES_INCLUDING;
    header.ext = "html htm, jpg;png";
    header.sizeLimited = true;
    header.maxSize = 4000000000U;
    header.images = true;
    header.imagesOtherServers = true;
    header.applets = false;
    header.appletsOtherServers = true;
    header.pageParts = true;
    header.modifiedOnly = true;
    header.maxRetries = 2;
    return header;
}

// Edge values: no parent and parent 0, a negative and a zero depth, the
// largest numbers, a NUL inside a text, an empty text, a URL at full length.
std::vector<JournalRecord> sample_records()
{
    return {
        JournalQueued { "http://www.example.invalid/start/index.html", 1, 1, std::nullopt, 0 },
        JournalQueued { "http://www.example.invalid/start/a.css", 2, 0, 0U, 0 },
        JournalEnded { 0, ENTRY_DONE, 0, true, false, 0, "" },
        JournalQueued { std::string("odd\0text", 8), -5, 2147483647, 1U, 4294967295U, 4294967295U },
        JournalQueued { "", 2, 2, 0U, 1, 2 },
        JournalEnded { 1, ENTRY_FAILED, 4294967295U, false, false, 0, "receive error" },
        JournalQueued { std::string(MAX_URL_LENGTH, 'x'), 3, 3, 3U, 7 },
        JournalEnded { 4, ENTRY_SKIPPED, 1, false, true, 18446744073709551615ULL, "" },
        JournalEnded { 3, ENTRY_PENDING, 0, false, true, 4294967296ULL, std::string(300, 't') },
    };
}

std::string sample_journal()
{
    std::string bytes = encode_header(sample_header());
    for (const JournalRecord& record : sample_records())
        append_record(bytes, record);
    return bytes;
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A frame around any payload, with a CRC that matches it.
std::string frame(const std::string& payload)
{
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    put_u32(out,
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(payload.data()),
            static_cast<uInt>(payload.size()))));
    return out;
}

std::string record_bytes(const JournalRecord& record)
{
    std::string out;
    append_record(out, record);
    return out;
}

TEST(RunJournalFormat, ReadsBackTheHeaderAndEveryRecord)
{
    const std::string bytes = sample_journal();
    const auto contents = read_journal(bytes);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->header, sample_header());
    EXPECT_EQ(contents->records, sample_records());
    EXPECT_EQ(contents->goodBytes, bytes.size());
    EXPECT_EQ(contents->completeRecords, contents->records.size());
    EXPECT_EQ(contents->completeBytes, bytes.size());

    const std::string header = encode_header(RunJournalHeader {});
    const auto bare = read_journal(header);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->header, RunJournalHeader {});
    EXPECT_TRUE(bare->records.empty());
    EXPECT_EQ(bare->completeRecords, 0u);
    EXPECT_EQ(bare->completeBytes, header.size());
}

// An entry's group is the entries it queued, then its end: queued records
// behind the last end are an entry cut off in its work.
TEST(RunJournalFormat, TheCompletePartEndsAtTheLastEnd)
{
    const std::string header = encode_header(sample_header());
    const std::string start
        = record_bytes(JournalQueued { "http://h.invalid/", 1, 1, std::nullopt, 0 });
    const std::string link = record_bytes(JournalQueued { "http://h.invalid/a", 2, 2, 0U, 0 });
    const std::string end = record_bytes(JournalEnded { 0, ENTRY_DONE, 0, true, true, 10, "" });

    struct Case {
        std::string bytes;
        std::size_t records, completeRecords, completeBytes;
    };

    const Case cases[] = {
        { header + start, 1, 0, header.size() },
        { header + start + link, 2, 0, header.size() },
        { header + start + link + end, 3, 3,
            header.size() + start.size() + link.size() + end.size() },
        { header + start + link + end + link.substr(0, 0)
                + record_bytes(JournalQueued { "http://h.invalid/b", 3, 3, 1U, 0 }),
            4, 3, header.size() + start.size() + link.size() + end.size() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        const auto contents = read_journal(c.bytes);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->records.size(), c.records);
        EXPECT_EQ(contents->completeRecords, c.completeRecords);
        EXPECT_EQ(contents->completeBytes, c.completeBytes);
    }
}

TEST(RunJournalFormat, ATornLastRecordReadsBackToTheOneBefore)
{
    const std::vector<JournalRecord> records = sample_records();
    std::string before = encode_header(sample_header());
    for (std::size_t i = 0; i + 1 < records.size(); ++i)
        append_record(before, records[i]);
    const std::string whole = before + record_bytes(records.back());
    const std::vector<JournalRecord> kept(records.begin(), records.end() - 1);

    for (std::size_t cut = before.size(); cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto contents = read_journal(std::string_view(whole).substr(0, cut));
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->records, kept);
        EXPECT_EQ(contents->goodBytes, before.size());
    }
}

TEST(RunJournalFormat, ACorruptFrameEndsTheReadingThere)
{
    const std::string good = sample_journal();
    const std::string ended = record_bytes(JournalEnded { 0, ENTRY_DONE, 0, false, false, 0, "" });

    struct Case {
        const char* name;
        std::function<std::string()> bad;
    };

    const Case cases[] = {
        { "a bit flipped in the payload",
            [&] {
                std::string bytes = ended;
                bytes[5] = static_cast<char>(bytes[5] ^ 0x10);
                return bytes;
            } },
        { "a bit flipped in the CRC",
            [&] {
                std::string bytes = ended;
                bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
                return bytes;
            } },
        { "a length past the end",
            [&] {
                std::string bytes = ended;
                bytes[0] = static_cast<char>(0xF0);
                return bytes;
            } },
        { "the largest length",
            [&] {
                return std::string("\xff\xff\xff\xff", 4) + ended.substr(4);
            } },
        { "an unknown kind",
            [] {
                return frame(std::string("\x07\x00\x01\x00\x00", 5));
            } },
        { "an empty payload",
            [] {
                return frame("");
            } },
        { "trailing bytes in the payload",
            [&] {
                return frame(ended.substr(4, ended.size() - 8) + "x");
            } },
        { "a text longer than its payload",
            [] {
                return frame(std::string("\x01\x40http", 6));
            } },
        { "a varint over 32 bits",
            [] {
                return frame(std::string("\x02\x00\x02\xff\xff\xff\xff\x7f\x00", 9));
            } },
        { "a varint of six bytes",
            [] {
                return frame(std::string("\x02\x00\x02\x80\x80\x80\x80\x80\x00\x00", 10));
            } },
        { "trailing bytes in a queued record",
            [] {
                const std::string whole
                    = record_bytes(JournalQueued { "http://h.invalid/", 2, 2, 0U, 0 });
                return frame(whole.substr(4, whole.size() - 8) + "x");
            } },
        { "a state that is no entry state",
            [] {
                return record_bytes(JournalEnded { 0, 9, 0, false, false, 0, "" });
            } },
        { "a scanned flag other than 0 or 1",
            [] {
                return frame(std::string("\x02\x00\x02\x00\x02", 5));
            } },
        { "an ended entry not yet queued",
            [] {
                return record_bytes(JournalEnded { 5, ENTRY_DONE, 0, false, false, 0, "" });
            } },
        { "a parent that is the entry itself",
            [] {
                return record_bytes(JournalQueued { "http://h.invalid/", 2, 2, 5U, 0 });
            } },
        { "a parent after the entry",
            [] {
                return record_bytes(JournalQueued { "http://h.invalid/", 2, 2, 9U, 0 });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good record after the bad one: reading must not skip ahead to it.
        const std::string bytes = good + c.bad() + ended;
        const auto contents = read_journal(bytes);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->records, sample_records());
        EXPECT_EQ(contents->goodBytes, good.size());
    }
}

TEST(RunJournalFormat, ABadStartIsNoJournal)
{
    const std::string good = sample_journal();
    const std::string header = encode_header(sample_header());
    auto changed = [&](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // An empty start URL, the scope field, then zero for the other 15 fields.
    auto header_with_scope = [](char scope) {
        return "TMXJ" + std::string("\1\0\0\0", 4)
            + frame(std::string(1, '\0') + scope + std::string(15, '\0'));
    };
    ASSERT_TRUE(read_journal(header_with_scope('\x03')));

    struct Case {
        const char* name;
        std::string bytes;
    };

    const Case cases[] = {
        { "an empty file", "" },
        { "the magic alone", "TMXJ" },
        { "another magic", changed(0, 'X') },
        { "magic in other letter case", changed(3, 'j') },
        { "version 0", changed(4, '\0') },
        { "version 2", changed(4, '\2') },
        { "a version past 255", changed(5, '\1') },
        { "a bit flipped in the header", changed(12, static_cast<char>(good[12] ^ 0x04)) },
        { "a bit flipped in the header's CRC",
            changed(header.size() - 1, static_cast<char>(good[header.size() - 1] ^ 0x80)) },
        // A scope field of 8 does not fit the three bits it comes from.
        { "a header field out of range", header_with_scope('\x08') },
        { "trailing bytes in the header",
            "TMXJ" + std::string("\1\0\0\0", 4)
                + frame(std::string(1, '\0') + '\x03' + std::string(16, '\0')) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read_journal(c.bytes));
    }
    for (std::size_t cut = 0; cut < header.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(read_journal(std::string_view(good).substr(0, cut)));
    }
}

TEST(RunJournalFormat, HeaderDifferenceNamesTheField)
{
    struct Case {
        const char* words;
        std::function<void(RunJournalHeader&)> change;
    };

    const Case cases[] = {
        { "the journal's format version differs",
            [](RunJournalHeader& h) {
                h.version = 2;
            } },
        { "the start URL differs",
            [](RunJournalHeader& h) {
                h.startUrl += "x";
            } },
        { "the link scope differs",
            [](RunJournalHeader& h) {
                h.scope = SCOPE_ALL;
            } },
        { "following links differs",
            [](RunJournalHeader& h) {
                h.followLinks = false;
            } },
        { "the depth limit differs",
            [](RunJournalHeader& h) {
                h.depthLimited = false;
            } },
        { "the depth limit differs",
            [](RunJournalHeader& h) {
                h.maxDepth = 4;
            } },
        { "the choice of types differs",
            [](RunJournalHeader& h) {
                h.typesMode = OPT_TYPES_EXCLUDING;
            } },
        { "the wanted extensions differ",
            [](RunJournalHeader& h) {
                h.ext = "html";
            } },
        { "the unwanted extensions differ",
            [](RunJournalHeader& h) {
                h.exclExt = "zip";
            } },
        { "the size limit differs",
            [](RunJournalHeader& h) {
                h.sizeLimited = false;
            } },
        { "the size limit differs",
            [](RunJournalHeader& h) {
                h.maxSize = 1;
            } },
        { "taking images differs",
            [](RunJournalHeader& h) {
                h.images = false;
            } },
        { "taking images from other servers differs",
            [](RunJournalHeader& h) {
                h.imagesOtherServers = false;
            } },
        { "taking applets differs",
            [](RunJournalHeader& h) {
                h.applets = true;
            } },
        { "taking applets from other servers differs",
            [](RunJournalHeader& h) {
                h.appletsOtherServers = false;
            } },
        { "taking page parts differs",
            [](RunJournalHeader& h) {
                h.pageParts = false;
            } },
        { "retrieving modified items only differs",
            [](RunJournalHeader& h) {
                h.modifiedOnly = false;
            } },
        { "the number of retries differs",
            [](RunJournalHeader& h) {
                h.maxRetries = 0;
            } },
    };
    const RunJournalHeader stored = sample_header();
    EXPECT_EQ(header_difference(stored, stored), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        RunJournalHeader now = stored;
        c.change(now);
        EXPECT_NE(now, stored);
        EXPECT_EQ(header_difference(stored, now), c.words);
        EXPECT_EQ(header_difference(now, stored), c.words);
        // Every field survives the trip through the bytes.
        if (now.version == RUN_JOURNAL_VERSION) {
            const auto read = read_journal(encode_header(now));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->header, now);
        }
    }
}

TEST(RunJournalFormat, HeaderOfSettingsCountsOnlyWhatIsInForce)
{
    Settings settings;
    settings.flags = OPT_LINKS | OPT_IMAGES | OPT_APPLETS_OTHER_SERVERS | OPT_PAGE_PARTS
        | OPT_MAX_SIZE | OPT_TYPES_EXCLUDING | SCOPE_ALL;
    settings.maxDepth = 7;
    settings.maxSize = 1000;
    settings.maxRetries = 3;
    settings.ext.set("html");
    settings.exclExt.set("zip exe");

    const RunJournalHeader header = RunJournalHeader::of(settings, "http://h.invalid/");
    EXPECT_EQ(header.startUrl, "http://h.invalid/");
    EXPECT_EQ(header.scope, SCOPE_ALL);
    EXPECT_TRUE(header.followLinks);
    EXPECT_FALSE(header.depthLimited);
    EXPECT_EQ(header.maxDepth, 0u);
    EXPECT_EQ(header.typesMode, OPT_TYPES_EXCLUDING);
    EXPECT_EQ(header.ext, "");
    EXPECT_EQ(header.exclExt, "zip exe");
    EXPECT_TRUE(header.sizeLimited);
    EXPECT_EQ(header.maxSize, 1000u);
    EXPECT_TRUE(header.images);
    EXPECT_FALSE(header.imagesOtherServers);
    EXPECT_FALSE(header.applets);
    EXPECT_TRUE(header.appletsOtherServers);
    EXPECT_TRUE(header.pageParts);
    EXPECT_FALSE(header.modifiedOnly);
    EXPECT_EQ(header.maxRetries, 3u);

    // A limit or list that is not in force may change without the run changing.
    settings.maxDepth = 9;
    settings.ext.set("gif");
    EXPECT_EQ(RunJournalHeader::of(settings, "http://h.invalid/"), header);
    settings.exclExt.reset();
    EXPECT_EQ(header_difference(header, RunJournalHeader::of(settings, "http://h.invalid/")),
        "the unwanted extensions differ");
}

TEST(RunJournalFormat, AnEntryTakesAtMost200Bytes)
{
    constexpr std::uint32_t ENTRIES = 10000;
    std::string bytes = encode_header(sample_header());
    const std::size_t start = bytes.size();
    for (std::uint32_t i = 0; i < ENTRIES; ++i) {
        std::string url = "http://www.example.invalid/folder/page-" + std::to_string(i) + ".html";
        url.resize(60, 'x');
        const std::optional<std::uint32_t> parent
            = i == 0 ? std::nullopt : std::optional<std::uint32_t>(i / 10);
        append_record(
            bytes, JournalQueued { url, 1 + static_cast<std::int32_t>(i % 5), 1, parent, i % 3 });
        append_record(
            bytes, JournalEnded { i, ENTRY_DONE, i % 4, true, true, 123456, "not modified" });
    }
    const std::size_t perEntry = (bytes.size() - start) / ENTRIES;
    EXPECT_LE(perEntry, 200u);
    const auto contents = read_journal(bytes);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->records.size(), 2 * ENTRIES);
}

TEST(RunJournalPath, IsAHiddenNameOfTheStartUrlBelowTheDataFolder)
{
    const std::string a = journal_path("/data", "http://a.invalid/");
    EXPECT_EQ(a.rfind("/data/.tamrix/runs/", 0), 0u) << a;
    EXPECT_EQ(a.size(), std::string("/data/.tamrix/runs/").size() + 16);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 19), std::string::npos) << a;
    EXPECT_EQ(journal_path("/data/", "http://a.invalid/"), a);
    EXPECT_EQ(journal_path("", "http://a.invalid/"), journal_name("http://a.invalid/"));
    EXPECT_NE(journal_path("/data", "http://a.invalid/x"), a);
    EXPECT_NE(journal_path("/data", "http://A.invalid/"), a);
}

std::uintmax_t size_of(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

mode_t mode_of(const std::string& path)
{
    struct stat info { };

    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(RunJournalWriter, WritesBatchesAtMostOnceASecond)
{
    test::TempDir dir;
    const std::string data = dir.path().string();
    const RunJournalHeader header = sample_header();
    const Clock::time_point t0 {};
    RunJournalWriter writer(data, header, t0);
    ASSERT_EQ(writer.failure(), std::nullopt);
    const std::string path = journal_path(data, header.startUrl);
    EXPECT_EQ(writer.path(), path);
    EXPECT_EQ(test::read_file(path), encode_header(header));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(data + "/.tamrix"), 0700u);
    EXPECT_EQ(mode_of(data + "/.tamrix/runs"), 0700u);

    const std::vector<JournalRecord> records = sample_records();
    writer.add(records[0]);
    writer.add(records[1]);
    EXPECT_EQ(writer.flush_if_due(t0 + 999ms), std::nullopt);
    EXPECT_EQ(size_of(path), encode_header(header).size());
    EXPECT_EQ(writer.flush_if_due(t0 + 1s), std::nullopt);
    auto loaded = load_journal(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->records, std::vector<JournalRecord>(records.begin(), records.begin() + 2));

    // The second is counted from the last write, not from the opening.
    writer.add(records[2]);
    const auto written = size_of(path);
    writer.flush_if_due(t0 + 1500ms);
    EXPECT_EQ(size_of(path), written);
    writer.flush_if_due(t0 + 2s);
    EXPECT_GT(size_of(path), written);

    writer.add(records[3]);
    EXPECT_EQ(writer.flush(), std::nullopt);
    loaded = load_journal(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->header, header);
    EXPECT_EQ(loaded->records, std::vector<JournalRecord>(records.begin(), records.begin() + 4));
    EXPECT_EQ(loaded->goodBytes, size_of(path));
}

TEST(RunJournalWriter, ContinuesAfterATornTailAndStartsAnewWithout)
{
    test::TempDir dir;
    const std::string data = dir.path().string();
    const RunJournalHeader header = sample_header();
    const std::string path = journal_path(data, header.startUrl);
    const std::vector<JournalRecord> records = sample_records();
    {
        RunJournalWriter writer(data, header, Clock::time_point {});
        writer.add(records[0]);
        writer.add(records[1]);
        ASSERT_EQ(writer.flush(), std::nullopt);
    }
    // The machine stopped in the middle of the next write.
    const std::string torn = record_bytes(records[2]).substr(0, 5);
    std::ofstream(path, std::ios::binary | std::ios::app) << torn;

    const auto before = load_journal(path);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->records.size(), 2u);
    ASSERT_EQ(size_of(path), before->goodBytes + torn.size());
    {
        RunJournalWriter writer(data, before->header, Clock::time_point {}, before->goodBytes);
        ASSERT_EQ(writer.failure(), std::nullopt);
        writer.add(records[3]);
        ASSERT_EQ(writer.flush(), std::nullopt);
    }
    auto after = load_journal(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->records, (std::vector<JournalRecord> { records[0], records[1], records[3] }));
    EXPECT_EQ(after->goodBytes, size_of(path));

    RunJournalWriter fresh(data, header, Clock::time_point {});
    EXPECT_EQ(test::read_file(path), encode_header(header));
    EXPECT_EQ(fresh.remove(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(load_journal(path));
    // Nothing is written after the journal is gone.
    fresh.add(records[0]);
    EXPECT_EQ(fresh.flush(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(fresh.remove(), std::nullopt);
}

TEST(RunJournalWriter, AFailureIsToldOnceAndStopsTheWriting)
{
    const RunJournalHeader header = sample_header();
    const std::string leaf = journal_name(header.startUrl).substr(13);

    struct Case {
        const char* name;
        // Prepares dir and gives the data folder; continueAt for the writer.
        std::function<std::string(test::TempDir&)> prepare;
        std::optional<std::size_t> continueAt;
    };

    const Case cases[] = {
        // A regular file where a folder must be fails for root as well.
        { "a data folder below a regular file",
            [](test::TempDir& dir) {
                dir.write("file", "x");
                return dir.file("file/data");
            },
            std::nullopt },
        { "a link as the journal folder",
            [](test::TempDir& dir) {
                std::filesystem::create_directories(dir.file("data"));
                std::filesystem::create_directories(dir.file("elsewhere/runs"));
                std::filesystem::create_directory_symlink(
                    dir.file("elsewhere"), dir.file("data/.tamrix"));
                return dir.file("data");
            },
            std::nullopt },
        { "a link as the journal",
            [&](test::TempDir& dir) {
                std::filesystem::create_directories(dir.file("data/.tamrix/runs"));
                std::filesystem::create_directories(dir.file("elsewhere"));
                std::filesystem::create_symlink(
                    dir.file("elsewhere/journal"), dir.file("data/.tamrix/runs/" + leaf));
                return dir.file("data");
            },
            std::nullopt },
        { "a journal shorter than where it is continued",
            [](test::TempDir& dir) {
                std::filesystem::create_directories(dir.file("data"));
                const RunJournalWriter writer(
                    dir.file("data"), sample_header(), Clock::time_point {});
                EXPECT_EQ(writer.failure(), std::nullopt);
                return dir.file("data");
            },
            100000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string data = c.prepare(dir);
        const auto beforeElsewhere = std::filesystem::exists(dir.file("elsewhere"))
            ? std::distance(
                std::filesystem::recursive_directory_iterator(dir.file("elsewhere")), {})
            : 0;

        RunJournalWriter writer(data, header, Clock::time_point {}, c.continueAt);
        ASSERT_TRUE(writer.failure());
        EXPECT_NE(writer.failure()->find(writer.path()), std::string::npos) << *writer.failure();
        writer.add(sample_records()[0]);
        EXPECT_EQ(writer.flush_if_due(Clock::time_point {} + 5s), writer.failure());
        EXPECT_EQ(writer.flush(), std::nullopt);
        EXPECT_EQ(writer.flush_if_due(Clock::time_point {} + 10s), std::nullopt);
        EXPECT_TRUE(writer.failure());
        // Nothing was made through a link.
        if (std::filesystem::exists(dir.file("elsewhere"))) {
            EXPECT_EQ(std::distance(
                          std::filesystem::recursive_directory_iterator(dir.file("elsewhere")), {}),
                beforeElsewhere);
        }
    }
}

} // namespace
} // namespace tamrix
