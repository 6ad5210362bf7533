// Reply metadata stored with a file: text attributes in their on-disk form,
// the reply values written after a fetch and read back before the next one,
// attributes carried to a replacing file, and the file's last-write stamp.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>

#include "base/unique_fd.h"
#include "http/http_date.h"
#include "http/metadata.h"
#include "http/stored_file.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

constexpr time_t EARLIER_ACCESS = 1'000'000'000;
constexpr time_t EARLIER_MODIFICATION = 1'500'000'000;
constexpr time_t NOV_6_1994_08_49_36 = 784'111'776;

std::optional<std::string> raw_value(const std::string& path, const std::string& attribute)
{
    char buffer[4096];
    const ssize_t size = getxattr(path.c_str(), attribute.c_str(), buffer, sizeof buffer);
    if (size < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
}

std::set<std::string> attribute_names(const std::string& path)
{
    char buffer[4096];
    const ssize_t size = listxattr(path.c_str(), buffer, sizeof buffer);
    std::set<std::string> names;
    if (size <= 0)
        return names;
    const std::string list(buffer, static_cast<std::size_t>(size));
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = list.find('\0', start);
        names.insert(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

void set_raw(const std::string& path, const std::string& attribute, std::string_view bytes)
{
    ASSERT_EQ(setxattr(path.c_str(), attribute.c_str(), bytes.data(), bytes.size(), 0), 0)
        << attribute;
}

struct Stamps {
    time_t access;
    time_t modification;
};

Stamps stamps_of(const std::string& path)
{
    struct stat status { };

    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return { status.st_atim.tv_sec, status.st_mtim.tv_sec };
}

void set_stamps(const std::string& path, Stamps stamps)
{
    const struct timespec times[2] = { { stamps.access, 0 }, { stamps.modification, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class Metadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string probe = dir.write("probe", "");
        if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
            GTEST_SKIP() << "the file system of " << dir.path() << " refuses user attributes";
    }

    // A fresh file with known access and modification stamps.
    std::string stored_file(std::string_view name)
    {
        std::string path = dir.write(name, "<html></html>");
        set_stamps(path, { EARLIER_ACCESS, EARLIER_MODIFICATION });
        return path;
    }

    // info for the file at path under the folder, as the run sets it up.
    ResponseInfo info_for(const std::string& path) const
    {
        ResponseInfo info;
        info.localPath = path;
        info.treeStart = tree_start(dir.path().string(), path);
        return info;
    }

    test::TempDir dir;
};

TEST_F(Metadata, TextRoundTripsUnderEachName)
{
    struct Case {
        const char* name;
        std::string text;
    };

    const Case cases[] = {
        { EA_LAST_MODIFIED, "Sun, 06 Nov 1994 08:49:37 GMT" },
        { EA_EXPIRES, "Thu, 01 Dec 1994 16:00:00 GMT" },
        { EA_CONTENT_TYPE, "text/html" },
        { EA_DATE, "Wednesday, 09-Jun-21 10:18:14 GMT" },
        { EA_SUBJECT, "http://www.example.com/a/b.html?x=1" },
    };
    const std::string path = stored_file("page.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_text_ea(c.name, path, c.text), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "old";
        EXPECT_EQ(read_text_ea(c.name, path, text), 0);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(raw_value(path, "user."s + c.name).has_value());
    }
}

TEST_F(Metadata, ValueIsTypeLengthAndTextLittleEndian)
{
    const std::string path = stored_file("page.html");
    ASSERT_EQ(write_text_ea(EA_CONTENT_TYPE, path, "text/html"), 0);
    EXPECT_EQ(raw_value(path, "user.HTTP.CTYPE"), "\xFD\xFF\x09\x00text/html"s);

    ASSERT_EQ(write_text_ea(EA_SUBJECT, path, std::string(300, 'u')), 0);
    EXPECT_EQ(raw_value(path, "user..SUBJECT"), "\xFD\xFF\x2C\x01"s + std::string(300, 'u'));
}

TEST_F(Metadata, EmptyTextRoundTrips)
{
    const std::string path = stored_file("page.html");
    ASSERT_EQ(write_text_ea(EA_EXPIRES, path, ""), 0);
    EXPECT_EQ(raw_value(path, "user.HTTP.EXPIRES"), "\xFD\xFF\x00\x00"s);
    std::string text = "old";
    EXPECT_EQ(read_text_ea(EA_EXPIRES, path, text), 0);
    EXPECT_EQ(text, "");
}

TEST_F(Metadata, MalformedValuesReadAsAbsent)
{
    struct Case {
        const char* label;
        std::string bytes;
    };

    const Case cases[] = {
        { "another type", "\xFE\xFF\x09\x00text/html"s },
        { "binary type", "\xFE\xFF\x02\x00\x01\x02"s },
        { "length too long", "\xFD\xFF\x0A\x00text/html"s },
        { "length too short", "\xFD\xFF\x08\x00text/html"s },
        { "three bytes", "\xFD\xFF\x00"s },
        { "empty value", ""s },
    };
    const std::string path = stored_file("page.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        set_raw(path, "user.HTTP.CTYPE", c.bytes);
        std::string text = "kept";
        EXPECT_EQ(read_text_ea(EA_CONTENT_TYPE, path, text), -1);
        EXPECT_EQ(text, "kept");
    }
}

TEST_F(Metadata, MissingAttributeOrFileReadsAsAbsent)
{
    const std::string bare = stored_file("bare.html");
    const std::string other = stored_file("other.html");
    ASSERT_EQ(write_text_ea(EA_DATE, other, "Sun, 06 Nov 1994 08:49:37 GMT"), 0);

    struct Case {
        const char* label;
        const char* name;
        std::string path;
    };

    const Case cases[] = {
        { "file without attributes", EA_LAST_MODIFIED, bare },
        { "file without that attribute", EA_LAST_MODIFIED, other },
        { "missing file", EA_DATE, dir.file("missing.html") },
        { "empty name", "", other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = "kept";
        EXPECT_EQ(read_text_ea(c.name, c.path, text), -1);
        EXPECT_EQ(text, "kept");
    }
}

TEST_F(Metadata, WriteRefusesTooLongTextEmptyNameAndMissingFile)
{
    const std::string path = stored_file("page.html");
    EXPECT_EQ(write_text_ea(EA_SUBJECT, path, std::string(65536, 'u')), -1);
    EXPECT_EQ(write_text_ea("", path, "text"), -1);
    EXPECT_EQ(write_text_ea(EA_SUBJECT, dir.file("missing.html"), "text"), -1);
    EXPECT_EQ(attribute_names(path), std::set<std::string> {});
}

TEST_F(Metadata, StoreWritesTheReplyValuesTheUrlAndTheStamp)
{
    ResponseInfo info = info_for(stored_file("index.html"));
    info.lastModified = "Sun, 06 Nov 1994 08:49:36 GMT";
    info.expires = "Thu, 01 Dec 1994 16:00:00 GMT";
    info.contentType = "text/html";
    info.date = "Mon, 07 Nov 1994 10:00:00 GMT";
    info.lastModifiedDate = 0x1D66;
    info.lastModifiedTime = 0x4632;
    const std::string url = "http://www.example.com/index.html";

    store_response_metadata(info, url);

    struct Case {
        const char* name;
        std::string text;
    };

    const Case cases[] = {
        { EA_LAST_MODIFIED, info.lastModified },
        { EA_EXPIRES, info.expires },
        { EA_CONTENT_TYPE, info.contentType },
        { EA_DATE, info.date },
        { EA_SUBJECT, url },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(read_text_ea(c.name, info.localPath, text), 0);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(raw_value(info.localPath, XDG_ORIGIN_URL), url);
    const Stamps stamps = stamps_of(info.localPath);
    EXPECT_EQ(stamps.modification, NOV_6_1994_08_49_36);
    EXPECT_EQ(stamps.access, EARLIER_ACCESS);
}

// The order of the writes is free (the URL goes first, for ext4's sake); the
// set of attributes and their bytes are not.
TEST_F(Metadata, StoreWritesExactlyTheseAttributesWhateverTheirOrder)
{
    const std::string shortUrl = "http://127.0.0.1:8080/pages/p12345.html";
    const std::string longUrl
        = "http://www.example.invalid/generated/site/section-one/chapter-two/pages/p12345.html";
    const std::string stamp = "Mon, 06 Jan 2025 10:00:00 GMT";
    const auto text = [](std::string_view value) {
        return "\xFD\xFF"s + static_cast<char>(value.size()) + '\0' + std::string(value);
    };

    struct Case {
        const char* label;
        std::string url;
        std::string expires;
    };

    const Case cases[] = {
        { "short URL, no Expires", shortUrl, "" },
        { "short URL, Expires", shortUrl, "Tue, 07 Jan 2025 10:00:00 GMT" },
        { "long URL, Expires", longUrl, "Tue, 07 Jan 2025 10:00:00 GMT" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResponseInfo info = info_for(stored_file(c.label));
        info.lastModified = stamp;
        info.expires = c.expires;
        info.contentType = "text/html";
        info.date = stamp;
        store_response_metadata(info, c.url);

        std::map<std::string, std::string> expected = {
            { "user.HTTP.LMODIFIED", text(stamp) },
            { "user.HTTP.CTYPE", text("text/html") },
            { "user.HTTP.DATE", text(stamp) },
            { "user..SUBJECT", text(c.url) },
            { XDG_ORIGIN_URL, c.url },
        };
        if (!c.expires.empty())
            expected.emplace("user.HTTP.EXPIRES", text(c.expires));
        std::map<std::string, std::string> written;
        for (const auto& name : attribute_names(info.localPath))
            written[name] = raw_value(info.localPath, name).value_or("(unreadable)");
        EXPECT_EQ(written, expected);
    }
}

TEST_F(Metadata, DateStandsInForMissingLastModifiedAndStampIsKept)
{
    ResponseInfo info = info_for(stored_file("index.html"));
    info.date = "Mon, 07 Nov 1994 10:00:00 GMT";
    store_response_metadata(info, "http://www.example.com/");

    std::string text;
    EXPECT_EQ(read_text_ea(EA_LAST_MODIFIED, info.localPath, text), 0);
    EXPECT_EQ(text, info.date);
    EXPECT_EQ(read_text_ea(EA_EXPIRES, info.localPath, text), -1);
    EXPECT_EQ(read_text_ea(EA_CONTENT_TYPE, info.localPath, text), -1);
    const Stamps stamps = stamps_of(info.localPath);
    EXPECT_EQ(stamps.modification, EARLIER_MODIFICATION);
    EXPECT_EQ(stamps.access, EARLIER_ACCESS);
}

TEST_F(Metadata, LaterStoreKeepsValuesTheReplyDidNotBring)
{
    ResponseInfo first = info_for(stored_file("index.html"));
    first.lastModified = "Sun, 06 Nov 1994 08:49:36 GMT";
    first.expires = "Thu, 01 Dec 1994 16:00:00 GMT";
    first.contentType = "text/html";
    store_response_metadata(first, "http://www.example.com/");

    ResponseInfo later = info_for(first.localPath);
    later.lastModified = "Tue, 08 Nov 1994 09:00:00 GMT";
    later.date = "Wed, 09 Nov 1994 09:00:00 GMT";
    store_response_metadata(later, "http://www.example.com/");

    std::string text;
    EXPECT_EQ(read_text_ea(EA_EXPIRES, first.localPath, text), 0);
    EXPECT_EQ(text, first.expires);
    EXPECT_EQ(read_text_ea(EA_CONTENT_TYPE, first.localPath, text), 0);
    EXPECT_EQ(text, first.contentType);
    EXPECT_EQ(read_text_ea(EA_LAST_MODIFIED, first.localPath, text), 0);
    EXPECT_EQ(text, later.lastModified);
    EXPECT_EQ(read_text_ea(EA_DATE, first.localPath, text), 0);
    EXPECT_EQ(text, later.date);
}

TEST_F(Metadata, LoadEmptiesThenFillsFromTheFile)
{
    const std::string both = stored_file("both.html");
    ASSERT_EQ(write_text_ea(EA_LAST_MODIFIED, both, "Sun, 06 Nov 1994 08:49:36 GMT"), 0);
    ASSERT_EQ(write_text_ea(EA_EXPIRES, both, "Thu, 01 Dec 1994 16:00:00 GMT"), 0);
    const std::string dated = stored_file("dated.html");
    ASSERT_EQ(write_text_ea(EA_LAST_MODIFIED, dated, "Mon, 07 Nov 1994 10:00:00 GMT"), 0);

    struct Case {
        const char* label;
        std::string path;
        std::string lastModified;
        std::string expires;
    };

    const Case cases[] = {
        { "both", both, "Sun, 06 Nov 1994 08:49:36 GMT", "Thu, 01 Dec 1994 16:00:00 GMT" },
        { "no Expires", dated, "Mon, 07 Nov 1994 10:00:00 GMT", "" },
        { "no attributes", stored_file("bare.html"), "", "" },
        { "missing file", dir.file("missing.html"), "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResponseInfo info = info_for(c.path);
        info.lastModified = "stale";
        info.expires = "stale";
        info.contentType = "text/plain";
        load_stored_metadata(info);
        EXPECT_EQ(info.lastModified, c.lastModified);
        EXPECT_EQ(info.expires, c.expires);
        EXPECT_EQ(info.contentType, "text/plain");
    }
}

// The reads of a stored value can fail without touching errno (a value of
// another type): a leftover ENOENT must not make the copy count as missing.
TEST_F(Metadata, LoadDecidesFromTheFileNotFromALeftoverErrno)
{
    const std::string path = stored_file("typed.html");
    set_raw(path, "user.HTTP.LMODIFIED",
        "\x01\x00\x03\x00"
        "abc"s);
    ASSERT_EQ(write_text_ea(EA_EXPIRES, path, "Thu, 01 Dec 1994 16:00:00 GMT"), 0);
    ResponseInfo info = info_for(path);
    errno = ENOENT;
    load_stored_metadata(info);
    EXPECT_FALSE(info.noStoredCopy);
    EXPECT_EQ(info.lastModified, "");
    EXPECT_EQ(info.expires, "Thu, 01 Dec 1994 16:00:00 GMT");
}

TEST_F(Metadata, CopyCarriesEveryUserAttributeToTheNewFile)
{
    ResponseInfo info = info_for(stored_file("index.html"));
    info.lastModified = "Sun, 06 Nov 1994 08:49:36 GMT";
    info.expires = "Thu, 01 Dec 1994 16:00:00 GMT";
    info.contentType = "text/html";
    info.date = "Mon, 07 Nov 1994 10:00:00 GMT";
    store_response_metadata(info, "http://www.example.com/");
    set_raw(info.localPath, "user.other.tool", "\x01\x00\xFF"s);

    const std::string fresh = dir.file("index.html.new");
    UniqueFd fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    const UniqueFd from(open(info.localPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(from.valid());
    EXPECT_EQ(copy_stored_attributes(from.get(), fd.get()), 0);

    const auto names = attribute_names(info.localPath);
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(attribute_names(fresh), names);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(raw_value(fresh, name), raw_value(info.localPath, name));
    }
}

TEST_F(Metadata, CopyFromAFileWithoutAttributesCopiesNothing)
{
    struct Case {
        const char* label;
        std::string from;
    };

    const Case cases[] = {
        { "no attributes", stored_file("bare.html") },
        { "no file (no descriptor)", dir.file("missing.html") },
    };
    const std::string fresh = dir.file("fresh.html");
    UniqueFd fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const UniqueFd from(open(c.from.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(copy_stored_attributes(from.get(), fd.get()), -1);
        EXPECT_EQ(attribute_names(fresh), std::set<std::string> {});
    }
}

TEST_F(Metadata, SetFileTimeTakesThePackedWordsAsUtc)
{
    struct Case {
        const char* label;
        std::uint16_t date;
        std::uint16_t time;
        time_t expected;
    };

    const Case cases[] = {
        { "1994-11-06 08:49:36", 0x1D66, 0x4632, NOV_6_1994_08_49_36 },
        { "first packable day", pack_file_date(1980, 1, 1), 0, 315'532'800 },
        { "leap day 2024", pack_file_date(2024, 2, 29), pack_file_time(12, 0, 0), 1'709'208'000 },
        { "leap day 2000", pack_file_date(2000, 2, 29), pack_file_time(23, 59, 58), 951'868'798 },
        { "last packable second", pack_file_date(2107, 12, 31), pack_file_time(23, 59, 58),
            4'354'819'198 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = stored_file("page.html");
        EXPECT_EQ(set_file_time(path, c.date, c.time), 0);
        const Stamps stamps = stamps_of(path);
        EXPECT_EQ(stamps.modification, c.expected);
        EXPECT_EQ(stamps.access, EARLIER_ACCESS);
    }
}

TEST_F(Metadata, SetFileTimeLeavesTheStampForWordsThatAreNoDate)
{
    struct Case {
        const char* label;
        std::uint16_t date;
        std::uint16_t time;
    };

    const Case cases[] = {
        { "both zero", 0, 0 },
        { "date zero", 0, pack_file_time(8, 49, 36) },
        { "month 0", pack_file_date(2023, 0, 10), 0 },
        { "month 13", pack_file_date(2023, 13, 10), 0 },
        { "month 15", pack_file_date(2023, 15, 10), 0 },
        { "day 0", pack_file_date(2023, 5, 0), 0 },
        { "Feb 29 2023", pack_file_date(2023, 2, 29), 0 },
        { "Feb 30 2024", pack_file_date(2024, 2, 30), 0 },
        { "Feb 29 2100", pack_file_date(2100, 2, 29), 0 },
        { "Apr 31", pack_file_date(2024, 4, 31), 0 },
        { "hour 24", pack_file_date(2024, 5, 1), pack_file_time(24, 0, 0) },
        { "hour 31", pack_file_date(2024, 5, 1), pack_file_time(31, 0, 0) },
        { "minute 60", pack_file_date(2024, 5, 1), pack_file_time(10, 60, 0) },
        { "second 60", pack_file_date(2024, 5, 1), pack_file_time(10, 0, 60) },
    };
    const std::string path = stored_file("page.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(set_file_time(path, c.date, c.time), -1);
        const Stamps stamps = stamps_of(path);
        EXPECT_EQ(stamps.modification, EARLIER_MODIFICATION);
        EXPECT_EQ(stamps.access, EARLIER_ACCESS);
    }
    EXPECT_EQ(set_file_time(dir.file("missing.html"), 0x1D66, 0x4632), -1);
}

} // namespace
} // namespace tamrix
