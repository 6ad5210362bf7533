#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/export_manifest.h"
#include "export/export_names.h"
#include "export/site_export.h"
#include "export_fixture.h"
#include "support/temp_dir.h"

namespace tamrix::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* HTML = "text/html; charset=utf-8";

std::string exported(const fs::path& dest, const std::string& name)
{
    return read_file(dest / name);
}

// ---- names and links, without files

TEST(ExportNames, ExtensionsFollowTheContentType)
{
    std::vector<ExportSource> copies(7);
    const std::pair<const char*, const char*> stored[] = {
        { "h/a.HTM", "text/html" }, // has one a browser takes
        { "h/page", "text/html" }, // meets the stored page.html below
        { "h/page.html", "text/html" }, { "h/q.x=1", "TEXT/HTML;charset=latin1" },
        { "h/site", "text/css" }, { "h/pic", "image/png" }, // not a page: as stored
        { "h/untyped.css", "" }, // no type: the name decides
    };
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i].below = stored[i].first;
        copies[i].contentType = stored[i].second;
    }
    const std::vector<std::string> expected = { "h/a.HTM", "h/page.1.html", "h/page.html",
        "h/q.x=1.html", "h/site.css", "h/pic", "h/untyped.css" };
    EXPECT_EQ(export_names(copies), expected);
}

TEST(ExportNames, RelativeLinks)
{
    const struct {
        const char* from;
        const char* to;
        const char* link;
    } cases[] = {
        { "h/a.html", "h/b.html", "b.html" },
        { "h/d/a.html", "h/b.png", "../b.png" },
        { "h/a.html", "h/d/e/b.png", "d/e/b.png" },
        { "h/d/a.html", "h/de/b.png", "../de/b.png" }, // whole components only
        { "h/d/a.html", "g/d/a.html", "../../g/d/a.html" },
        { "h/a.html", "h/a.html", "a.html" },
        { "h/d/a.html", "h/d/", "./" },
        { "h/a.html", "h/sp ace#?%:(x).html", "sp%20ace%23%3F%25%3A%28x%29.html" },
        { "h/a.html", "[..1]/x.html", "../%5B..1%5D/x.html" },
        { "h/a.html", "h/\xC3\xA4.html", "%C3%A4.html" },
    };

    for (const auto& row : cases) {
        std::string link;
        append_relative_link(row.from, row.to, link);
        EXPECT_EQ(link, row.link) << row.from << " -> " << row.to;
    }
}

TEST(ExportManifest, RoundTripsNamesWithTabsLineEndsAndPercents)
{
    Manifest manifest;
    manifest.index = { 10, 1, 2, 3 };
    manifest.hosts = { { "h", "h/index.html" }, { "[..1]", "[..1]/a%b.html" } };
    manifest.files = {
        { "h/a\tb.html", "h/a\tb", { 1, 2, 3, 4 }, { 5, 6, 7, 8 }, { 0x1, 0xffffffffffffffff } },
        { "h/n\nl%25", "h/n\nl%25", { 9, -1, 0, 1 }, { 2, 3, 4, 5 }, {} },
    };
    const std::optional<Manifest> back = parse_manifest(format_manifest(manifest));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->files.size(), 2U);
    EXPECT_EQ(back->files[0].exported, "h/a\tb.html");
    EXPECT_EQ(back->files[0].targets, manifest.files[0].targets);
    EXPECT_EQ(back->files[1].below, "h/n\nl%25");
    EXPECT_EQ(back->files[1].source, manifest.files[1].source);
    EXPECT_EQ(back->files[1].written, manifest.files[1].written);
    EXPECT_TRUE(back->files[1].targets.empty());
    ASSERT_EQ(back->hosts.size(), 2U);
    EXPECT_EQ(back->hosts[1].start, "[..1]/a%b.html");
    EXPECT_EQ(back->index, manifest.index);
    EXPECT_FALSE(parse_manifest("something else\n"));
}

// ---- whole exports of fixture trees

// A small site on two hosts, its pages linking every way a page can.
class ExportOfSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_copy(data, "h/index.html", "http://h/", HTML, "<a href=\"dir/a.html\">a</a>");
        store_copy(data, "h/dir/a.html", "http://h/dir/a.html", HTML, "<p>a</p>");
        store_copy(data, "h/img/p.png", "http://h/img/p.png", "image/png", "PNG");
        store_copy(data, "h/dir/q.x=1", "http://h/dir/q?x=1", HTML, "<p>q</p>");
        store_copy(data, "h/style", "http://h/style", "text/css",
            "@import \"dir/gone.css\";\nbody { background: url('img/p.png') }\n");
        store_copy(data, "other/x.png", "http://other/x.png", "image/png", "X");
    }

    TempDir folders;
    fs::path data = folders.path() / "data";
    fs::path dest = folders.path() / "export";
    KeptProgress progress;
};

// Each reference as written in a page of http://h/dir/, and what the
// exported page holds in its place.
TEST_F(ExportOfSite, ReferencesBecomeRelativeLinksOrLiveUrls)
{
    const struct {
        const char* written;
        const char* becomes;
    } cases[] = {
        { "a.html", "a.html" },
        { "./a.html#top", "a.html#top" },
        { "../img/p.png", "../img/p.png" },
        { "/img/p.png", "../img/p.png" },
        { "http://h/img/p.png", "../img/p.png" },
        { "HTTPS://h/dir/a.html", "a.html" }, // the scheme makes no other name
        { "//h/img/p.png", "../img/p.png" },
        { "//other/x.png", "../../other/x.png" },
        { "q?x=1", "q.x=1.html" },
        { "q?x=1#part", "q.x=1.html#part" },
        { "/style", "../style.css" },
        { "/", "../index.html" },
        { "..", "../index.html" },
        { "missing.html", "http://h/dir/missing.html" },
        { "missing.html#s", "http://h/dir/missing.html#s" },
        { "a.html?x=1&amp;y=2", "http://h/dir/a.html?x=1&amp;y=2" },
        { "http://elsewhere/y", "http://elsewhere/y" },
        { "#frag", "#frag" },
        { "", "" },
        { "mailto:a@h", "mailto:a@h" },
        { "data:image/png;base64,AA==", "data:image/png;base64,AA==" },
        { "http://[bad/x", "http://[bad/x" },
    };

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "h/dir/row" + std::to_string(i) + ".html";
        store_copy(data, name, "http://h/dir/row" + std::to_string(i) + ".html", HTML,
            std::string("<a href=\"") + cases[i].written + "\">x</a>");
    }
    const ExportSummary summary = export_tree(data, dest, progress);
    ASSERT_TRUE(summary.ok()) << summary.refusal;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(exported(dest, "h/dir/row" + std::to_string(i) + ".html"),
            std::string("<a href=\"") + cases[i].becomes + "\">x</a>")
            << cases[i].written;
    }
}

TEST_F(ExportOfSite, BaseSrcsetStylesAndSheets)
{
    store_copy(data, "h/dir/page.html", "http://h/dir/page.html", HTML,
        "<!-- <a href=\"a.html\"> --><base href=\"http://elsewhere/\" target=\"_top\">"
        "<img src=a.html srcset=\"../img/p.png 1x, gone.png 2x\">"
        "<p style=\"background:url(/img/p.png)\">"
        "<style>div { background: url(\"../img/p.png\") }</style>");
    const ExportSummary summary = export_tree(data, dest, progress);
    ASSERT_TRUE(summary.ok()) << summary.refusal;
    EXPECT_EQ(exported(dest, "h/dir/page.html"),
        "<!-- <a href=\"a.html\"> --><base target=\"_top\">"
        "<img src=\"a.html\" srcset=\"../img/p.png 1x, http://h/dir/gone.png 2x\">"
        "<p style=\"background:url(../img/p.png)\">"
        "<style>div { background: url(\"../img/p.png\") }</style>");
    EXPECT_EQ(exported(dest, "h/style.css"),
        "@import \"http://h/dir/gone.css\";\nbody { background: url('img/p.png') }\n");
    // Everything else is copied byte for byte.
    EXPECT_EQ(exported(dest, "h/img/p.png"), "PNG");
    EXPECT_EQ(exported(dest, "other/x.png"), "X");
}

TEST_F(ExportOfSite, LeavesTheStoredTreeAsItWas)
{
    store_copy(data, "h/.tamrix/runs/journal", "http://h/j", "", "hidden");
    store_copy(data, "h/dir/.tamrix-123-4", "http://h/x", HTML, "half");
    fs::create_symlink(data / "h/dir/a.html", data / "h/linked.html");
    const auto before = snapshot(data);
    const ExportSummary summary = export_tree(data, dest, progress);
    ASSERT_TRUE(summary.ok()) << summary.refusal;
    EXPECT_EQ(snapshot(data), before);
    EXPECT_EQ(summary.files, 6U);
    // Hidden names and links are no stored copies.
    EXPECT_FALSE(fs::exists(dest / "h/.tamrix"));
    EXPECT_FALSE(fs::exists(dest / "h/dir/.tamrix-123-4"));
    EXPECT_FALSE(fs::exists(dest / "h/linked.html"));
}

TEST_F(ExportOfSite, IndexPageLinksEachHostsStartPage)
{
    const ExportSummary summary = export_tree(data, dest, progress);
    ASSERT_TRUE(summary.ok()) << summary.refusal;
    const std::string index = exported(dest, "index.html");
    EXPECT_NE(index.find("<a href=\"h/index.html\">h</a>"), std::string::npos) << index;
    // No index.html stored: the first page stored, else the first file.
    EXPECT_NE(index.find("<a href=\"other/x.png\">other</a>"), std::string::npos) << index;
    EXPECT_NE(index.find("Exported on 20"), std::string::npos);
    EXPECT_EQ(progress.startedFiles, 6U);
    EXPECT_EQ(progress.hosts, 2U);
    EXPECT_EQ(progress.lastDone, 6U);
}

TEST_F(ExportOfSite, SecondExportWritesOnlyWhatChanged)
{
    fs::create_directories(dest);
    const std::string notes = (dest / "notes.txt").string();
    {
        const int fd = open(notes.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(export_tree(data, dest, progress).ok());
    const auto first = snapshot(dest);

    // Nothing changed: nothing written.
    ExportSummary again = export_tree(data, dest, progress);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.written, 0U);
    EXPECT_EQ(snapshot(dest), first);

    // One copy changed: only it is written.
    store_copy(data, "h/dir/a.html", "http://h/dir/a.html", HTML, "<p>a, new</p>");
    again = export_tree(data, dest, progress);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.written, 1U);
    const auto second = snapshot(dest);
    for (const auto& [name, text] : first) {
        if (name == "h/dir/a.html" || name == ".tamrix-export" || name == "h/dir" || name == "h"
            || name == ".")
            continue;
        EXPECT_EQ(second.at(name), text) << name;
    }
    EXPECT_EQ(exported(dest, "h/dir/a.html"), "<p>a, new</p>");

    // A copy gone: its export goes, the page that named it links live, and
    // what the export did not write stays.
    store_copy(
        data, "h/dir/links.html", "http://h/dir/links.html", HTML, "<img src=\"../img/p.png\">");
    ASSERT_TRUE(export_tree(data, dest, progress).ok());
    EXPECT_EQ(exported(dest, "h/dir/links.html"), "<img src=\"../img/p.png\">");
    fs::remove(data / "h/img/p.png");
    again = export_tree(data, dest, progress);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.removed, 1U);
    EXPECT_FALSE(fs::exists(dest / "h/img"));
    EXPECT_EQ(exported(dest, "h/dir/links.html"), "<img src=\"http://h/img/p.png\">");
    EXPECT_TRUE(fs::exists(notes));

    // And back: the page that names it links to the copy again.
    store_copy(data, "h/img/p.png", "http://h/img/p.png", "image/png", "PNG");
    again = export_tree(data, dest, progress);
    EXPECT_EQ(exported(dest, "h/dir/links.html"), "<img src=\"../img/p.png\">");
    EXPECT_EQ(again.written, 3U); // the image, and the page and the sheet that name it
}

TEST_F(ExportOfSite, OnlyTheNamedHosts)
{
    const ExportSummary summary = export_tree(data, dest, progress, { "other" });
    ASSERT_TRUE(summary.ok()) << summary.refusal;
    EXPECT_EQ(summary.files, 1U);
    EXPECT_FALSE(fs::exists(dest / "h"));
    EXPECT_EQ(exported(dest, "other/x.png"), "X");
    const ExportSummary missing = export_tree(data, dest, progress, { "nowhere" });
    EXPECT_NE(missing.refusal.find("holds no stored copies of 'nowhere'"), std::string::npos)
        << missing.refusal;
}

TEST_F(ExportOfSite, RefusesFoldersThatOverlap)
{
    fs::create_directories(folders.path() / "real");
    fs::create_symlink(data, folders.path() / "via-link");

    const struct {
        fs::path dest;
        const char* says;
    } cases[] = {
        { data / "sub/export", "lies inside the data folder" },
        { data, "lies inside the data folder" },
        { folders.path() / "via-link" / "x", "lies inside the data folder" },
        { data / ".." / "data" / "x", "lies inside the data folder" },
        { folders.path(), "The data folder" },
    };

    for (const auto& row : cases) {
        const ExportSummary summary = export_tree(data, row.dest, progress);
        EXPECT_NE(summary.refusal.find(row.says), std::string::npos)
            << row.dest << ": " << summary.refusal;
    }
    EXPECT_FALSE(fs::exists(data / "sub"));
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_FALSE(fs::exists(folders.path() / "index.html"));
}

TEST_F(ExportOfSite, LinkPlantedInTheExportFolderIsNotFollowed)
{
    const fs::path elsewhere = folders.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(dest / "other");
    fs::create_symlink(elsewhere, dest / "h"); // on the way
    fs::create_symlink(elsewhere / "x", dest / "other" / "x.png"); // in the place
    const ExportSummary summary = export_tree(data, dest, progress);
    EXPECT_FALSE(summary.ok());
    EXPECT_EQ(summary.failures, 6U);
    ASSERT_EQ(progress.failures.size(), 6U);
    for (const std::string& failure : progress.failures)
        EXPECT_NE(failure.find("link"), std::string::npos) << failure;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(dest / "h"));
    EXPECT_TRUE(fs::is_symlink(dest / "other" / "x.png"));
    // The index and the record of what was written are still made.
    EXPECT_TRUE(fs::exists(dest / "index.html"));
}

// Cancel stops before the next file; what was not done is done by the
// next export.
TEST_F(ExportOfSite, CancelledExportIsFinishedByTheNext)
{
    std::atomic<bool> cancel { false };

    struct CancelAtStart : KeptProgress {
        std::atomic<bool>* flag = nullptr;

        void started(std::size_t files, std::size_t hostCount) override
        {
            KeptProgress::started(files, hostCount);
            *flag = true;
        }
    } cancelling;

    cancelling.flag = &cancel;
    const ExportRequest request { data.string(), dest.string(), {}, &cancel };
    const ExportSummary stopped = export_site(request, cancelling);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.written, 0U);
    EXPECT_FALSE(fs::exists(dest / "index.html"));
    const ExportSummary next = export_tree(data, dest, progress);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.written, 6U);
    EXPECT_TRUE(fs::exists(dest / "index.html"));
}

// The list of the export's own files lies in the export folder, where
// anyone who can write there can change it: what it names is still only
// removed below the export folder, and only when it is the file written.
TEST_F(ExportOfSite, ItsListCannotNameFilesOutsideTheExportFolder)
{
    const std::string outside = folders.path() / "outside.txt";
    const std::string keep = (dest / "h/keep.txt").string();
    fs::create_directories(dest / "h");
    for (const std::string& file : { outside, keep }) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
    }

    struct stat status { };

    ASSERT_EQ(stat(outside.c_str(), &status), 0);
    const std::string stamp = "1\t0\t0\t" + std::to_string(status.st_ino);

    struct stat kept { };

    ASSERT_EQ(stat(keep.c_str(), &kept), 0);
    {
        std::string manifest = "tamrix export 1\n";
        manifest += "F\t../outside.txt\th/gone\t1\t0\t0\t1\t" + stamp + "\t-\n";
        manifest += "F\t" + outside + "\th/gone2\t1\t0\t0\t1\t" + stamp + "\t-\n";
        // The right name, but another file than was written.
        manifest += "F\th/keep.txt\th/gone3\t1\t0\t0\t1\t1\t0\t0\t"
            + std::to_string(kept.st_ino + 1) + "\t-\n";
        const std::string path = (dest / ".tamrix-export").string();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(
            write(fd, manifest.data(), manifest.size()), static_cast<ssize_t>(manifest.size()));
        close(fd);
    }
    const ExportSummary summary = export_tree(data, dest, progress);
    ASSERT_TRUE(summary.ok()) << summary.refusal;
    EXPECT_EQ(summary.removed, 0U);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(keep));
}

// A disk that fills up fails the files that do not fit, each reported,
// and leaves the others whole. Needs a mount namespace of its own.
TEST_F(ExportOfSite, FullDiskFailsEachFileThatDoesNotFit)
{
    store_copy(data, "h/big.bin", "http://h/big.bin", "application/octet-stream",
        std::string(256 * 1024, 'b'));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string text;
        fs::create_directories(dest);
        if (unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=128k") != 0) {
            text = "skip";
        } else {
            const ExportSummary summary = export_tree(data, dest, progress);
            text = "failures=" + std::to_string(summary.failures) + '\n';
            for (const std::string& failure : progress.failures)
                text += failure + '\n';
            // Threads write side by side: a small file may meet the full disk
            // too, but then it is named, and never left half-written.
            const bool failed = std::any_of(progress.failures.begin(), progress.failures.end(),
                [](const std::string& failure) { return failure.starts_with("h/dir/a.html:"); });
            text += "a=" + (failed ? std::string("failed") : exported(dest, "h/dir/a.html")) + '\n';
            text += "big=" + std::to_string(fs::exists(dest / "h/big.bin")) + '\n';
            for (const auto& entry : fs::recursive_directory_iterator(dest)) {
                if (entry.path().filename().string().starts_with(".tamrix-export-"))
                    text += "leftover\n";
            }
        }
        ssize_t ignored = write(report[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(report[0], block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << text;
    if (text == "skip")
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(text.find("failures=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("h/big.bin: No space left on device\n"), std::string::npos) << text;
    EXPECT_TRUE(text.find("a=<p>a</p>\n") != std::string::npos
        || text.find("h/dir/a.html: No space left on device\n") != std::string::npos)
        << text;
    EXPECT_NE(text.find("big=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("leftover"), std::string::npos) << text;
}

} // namespace
} // namespace tamrix::test
