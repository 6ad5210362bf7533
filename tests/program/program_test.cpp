// The tamrix program as a user runs it: batches without a display against a
// real nginx, an interactive start on the offscreen platform with its proxy
// used by curl, the exit codes, and SIGTERM / SIGINT.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "http/metadata.h"
#include "program/command_line_text.h"
#include "program/terminal_text.h"
#include "settings/limits.h"
#include "support/child_process.h"
#include "support/curl_client.h"
#include "support/fixture_site.h"
#include "support/full_listener.h"
#include "support/loopback_port.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// The run of one program: a working folder with its own home, settings
// folder and runtime folder, so nothing of the machine's user is touched.
struct Start {
    test::TempDir folder;

    std::vector<std::string> environment(bool offscreen, const char* display = nullptr) const
    {
        const std::string base = folder.path().string();
        std::filesystem::create_directories(folder.path() / "run");
        std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> env { "PATH=/usr/bin:/bin", "HOME=" + base,
            "XDG_CONFIG_HOME=" + base + "/config", "XDG_RUNTIME_DIR=" + base + "/run" };
        // Without DISPLAY the program finds no display; offscreen is what a
        // user sets to run the window unseen.
        if (offscreen)
            env.push_back("QT_QPA_PLATFORM=offscreen");
        if (display)
            env.push_back(std::string("DISPLAY=") + display);
        return env;
    }

    std::unique_ptr<test::ChildProcess> run(const std::vector<std::string>& arguments,
        bool offscreen = false, const char* display = nullptr)
    {
        return std::make_unique<test::ChildProcess>(
            TAMRIX_PROGRAM, arguments, environment(offscreen, display), folder.path());
    }

    std::filesystem::path profile() const { return folder.path() / "TAMRIX.INI"; }

    std::filesystem::path data() const { return folder.path() / "data"; }

    std::string log() const { return test::read_file(folder.path() / "tamrix.log"); }
};

// The fixture site with a page that nothing links to.
struct FixtureSite : test::FixtureSite {
    FixtureSite()
    {
        copy.write("extra.html", "<html><body>not linked from anywhere</body></html>\n");
    }
};

bool port_accepts(std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = test::loopback_address(port);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address)
            == 0)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string curl(std::uint16_t proxyPort, const std::string& url)
{
    return test::curl_through_proxy(proxyPort, "-i '" + url + "'").output;
}

std::string batch_line(const std::string& url, const std::string& status)
{
    return url + "\t" + status;
}

struct FileStamp {
    ino_t inode = 0;
    time_t modified = 0;
};

FileStamp stamp(const std::filesystem::path& path)
{
    struct stat info { };

    if (::stat(path.c_str(), &info) != 0)
        return {};
    return { info.st_ino, info.st_mtime };
}

// A display name that no X server answers on this machine: no socket in
// /tmp/.X11-unix, no abstract socket of that name in this network namespace
// (where the X library looks first) and no server's lock file.
std::string unused_display()
{
    std::ifstream unixSockets("/proc/net/unix");
    const std::string sockets(
        (std::istreambuf_iterator<char>(unixSockets)), std::istreambuf_iterator<char>());
    for (int number = 77; number < 1000; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(socket)
            || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")
            || sockets.find(socket + '\n') != std::string::npos)
            continue;
        return ":" + std::to_string(number);
    }
    ADD_FAILURE() << "every display from :77 to :999 is taken";
    return ":77";
}

TEST(Program, ExitCodesWithoutAWindow)
{
    // A display that is named but cannot be reached must not make Qt abort.
    const std::string unused = unused_display();
    const char* const UNREACHABLE = unused.c_str();

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message; // expected in standard error, if any
        const char* display = nullptr;
    };

    const std::vector<Case> cases = {
        { { "-q" }, 1, nullptr },
        { { "-ls", "-d0", "http://127.0.0.1:9/" }, 1, nullptr },
        { { "-c17", "http://127.0.0.1:9/" }, 1, nullptr },
        { { "-c4", "@empty.lst" }, 0, nullptr },
        { { "@missing.lst" }, 2, nullptr },
        { { "@empty.lst" }, 0, nullptr }, // URLs named, none found: ends at once
        { { "@empty.lst" }, 0, nullptr, UNREACHABLE },
        { {}, 10, "tamrix: no display" },
        { { "-p" }, 10, "tamrix: no display" },
        { {}, 10, "tamrix: no display", UNREACHABLE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.arguments.empty() ? std::string("(none)") : c.arguments.front())
            + (c.display ? " with DISPLAY" : ""));
        Start start;
        start.folder.write("empty.lst", "; nothing but a comment\n\n");
        const auto program = start.run(c.arguments, false, c.display);
        EXPECT_EQ(program->wait(30s), c.exitCode) << program->errors();
        if (c.message) {
            EXPECT_NE(program->errors().find(c.message), std::string::npos) << program->errors();
        }
        EXPECT_FALSE(std::filesystem::exists(start.profile()));
    }
}

// The names in the test's folder other than the child's output files.
std::vector<std::string> left_behind(const Start& start)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(start.folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "stdout" && name != "stderr" && name != "run")
            names.push_back(name);
    }
    return names;
}

// Mistakes and requests on the command line as a user meets them, without a
// display: the exit code and exactly what reaches each output. Mistakes get
// one line naming the argument and the reason; a request for help or the
// version is answered on standard output, unless an invalid argument comes
// before it. Neither writes anything (no profile, no log).
TEST(Program, CommandLineMistakesAndRequests)
{
    constexpr const char* HELP = "(help)";
    const std::string overlong = "http://h.invalid/" + std::string(MAX_URL_LENGTH, 'a');
    const std::string hint = " (see tamrix -h)\n";
    const std::string depthZero = "tamrix: -d0: the depth must be a number above 0" + hint;

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output; // HELP: the usage summary
        std::string errors;
    };

    const Case cases[] = {
        { { "-q" }, 1, "", "tamrix: -q: unknown option" + hint },
        { { "-ls", "-d0", "http://127.0.0.1:9/" }, 1, "", depthZero },
        { { "-lx" }, 1, "", "tamrix: -lx: the link scope must be s, d, a or -" + hint },
        { { "-" }, 1, "", "tamrix: -: an option letter is missing" + hint },
        { { "-c17", "http://127.0.0.1:9/" }, 1, "",
            "tamrix: -c17: the number of connections must be 1 to 16" + hint },
        { { "-w0.5", "-w3601", "http://127.0.0.1:9/" }, 1, "",
            "tamrix: -w3601: the wait must be 0 to 3600 seconds, with at most three decimals"
                + hint },
        { { "-jx" }, 1, "", "tamrix: -jx: the continue switch takes + or - (or nothing)" + hint },
        { { "-oa.log", "@missing.lst", "-q" }, 2, "",
            "tamrix: @missing.lst: cannot read the list file: No such file or directory\n" },
        { { overlong }, 1, "",
            "tamrix: " + overlong.substr(0, SHOWN_ARGUMENT_LENGTH)
                + "...: the URL is longer than 499 characters" + hint },
        { { "-\x1b]0;x\x07" }, 1, "", "tamrix: -\\x1b]0;x\\x07: unknown option" + hint },
        { { "--help" }, 0, HELP, "" },
        { { "-h" }, 0, HELP, "" },
        { { "-H" }, 0, HELP, "" },
        { { "--version" }, 0, std::string("tamrix ") + TAMRIX_VERSION + "\n", "" },
        // Read in order: the request ends the reading, a mistake before it wins.
        { { "-d0", "--help" }, 1, "", depthZero },
        { { "-p", "http://a.invalid/", "--version", "-d0", "@missing.lst" }, 0,
            std::string("tamrix ") + TAMRIX_VERSION + "\n", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(terminal_safe(c.arguments.front()));
        Start start;
        const auto program = start.run(c.arguments);
        EXPECT_EQ(program->wait(30s), c.exitCode) << program->errors();
        EXPECT_EQ(program->errors(), c.errors);
        EXPECT_EQ(program->output(), c.output == HELP ? usage_text() : c.output);
        EXPECT_EQ(left_behind(start), std::vector<std::string> {});
    }
}

// The usage summary names every option and stays within a terminal's width.
TEST(Program, UsageSummary)
{
    const std::string text = usage_text();
    EXPECT_TRUE(text.starts_with("Usage: tamrix [options] [URL ...] [@listfile ...]\n")) << text;
    for (const char* form :
        { "-a, -a+, -aa, -a-", "-i, -i+, -ia, -i-", "-r, -r-", "-ls, -ld, -la, -l-", "-dN, -d-",
            "-sN, -s-", "-eLIST, -e", "-xLIST, -x", "-p, -p-", "-u, -u-", "-cN", "-k, -k-",
            "-wSECONDS, -w-", "-j, -j-", "-nPORT", "-b, -b-", "-oFILE", "-tFOLDER", "-h, --help",
            "--version", "--proxy-ca", "--export DEST [HOST]", "URL", "@listfile" })
        EXPECT_NE(text.find(std::string("\n  ") + form + " "), std::string::npos) << form;
    EXPECT_NE(text.find("\nWithout a display (DISPLAY or WAYLAND_DISPLAY)"), std::string::npos);
    EXPECT_NE(text.find("\nExit codes: 0 "), std::string::npos);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 80u) << line;
}

// --export as a user runs it without a display: the data folder from -t or
// from the profile, progress and refusals on standard error, the exit codes,
// and SIGTERM ending it with what was exported complete.
TEST(Program, ExportWritesTheStoredCopiesWithoutADisplay)
{
    Start start;
    const std::filesystem::path data = start.data();
    std::filesystem::create_directories(data / "h");
    const std::string page = start.folder.write("data/h/index.html", "<a href=\"/b\">b</a>");
    const std::string other = start.folder.write("data/h/b", "<p>b</p>");
    for (const auto& [file, url] : { std::pair { page, "http://h/" }, { other, "http://h/b" } }) {
        ASSERT_EQ(write_text_ea(EA_SUBJECT, file, url), 0);
        ASSERT_EQ(write_text_ea(EA_CONTENT_TYPE, file, "text/html"), 0);
    }
    const std::string dest = (start.folder.path() / "out").string();

    const auto program = start.run({ "-t" + data.string(), "--export", dest });
    ASSERT_EQ(program->wait(30s), 0) << program->errors();
    EXPECT_NE(program->errors().find("tamrix: exporting 2 stored copies of 1 host to '"),
        std::string::npos)
        << program->errors();
    EXPECT_NE(program->errors().find(": 2 written, 0 removed.\n"), std::string::npos)
        << program->errors();
    EXPECT_EQ(program->output(), "");
    EXPECT_EQ(test::read_file(dest + "/h/index.html"), "<a href=\"b.html\">b</a>");
    EXPECT_TRUE(std::filesystem::exists(dest + "/index.html"));
    EXPECT_FALSE(std::filesystem::exists(start.profile()));

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };

    const std::vector<Case> cases = {
        { { "-t" + data.string(), "--export", dest }, 0, ": 0 written, 0 removed.\n" },
        { { "-t" + data.string(), "--export", dest, "h" }, 0, "1 host" },
        { { "-t" + data.string(), "--export", dest, "nowhere" }, 4,
            "holds no stored copies of 'nowhere'" },
        { { "-t" + data.string(), "--export", (data / "inside").string() }, 4,
            "lies inside the data folder" },
        { { "-t" + data.string(), "--export", start.folder.path().string() }, 4,
            "lies inside the export folder" },
        // No -t and none in the profile: the working folder, which holds dest.
        { { "--export", dest }, 4, "lies inside the data folder '.'" },
        { { "--export" }, 1, "tamrix: --export: the export folder is missing" },
        { { "-q", "--export", dest }, 1, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto run = start.run(c.arguments);
        EXPECT_EQ(run->wait(30s), c.exitCode) << run->errors();
        if (c.message) {
            EXPECT_NE(run->errors().find(c.message), std::string::npos) << run->errors();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(data / "inside"));
}

// SIGTERM stops an export between files: the exit code says it is
// incomplete, and the next export writes only what is left.
TEST(Program, SignalStopsAnExportThatTheNextOneFinishes)
{
    constexpr std::size_t PAGES = 4000;
    Start start;
    std::filesystem::create_directories(start.data() / "h");
    for (std::size_t i = 0; i < PAGES; ++i) {
        const std::string name = "data/h/p" + std::to_string(i) + ".html";
        const std::string file = start.folder.write(name, "<a href=\"p0.html\">first</a>");
        ASSERT_EQ(write_text_ea(EA_SUBJECT, file, "http://h/p" + std::to_string(i) + ".html"), 0);
    }
    const std::string dest = (start.folder.path() / "out").string();
    const std::vector<std::string> arguments = { "-t" + start.data().string(), "--export", dest };

    const auto program = start.run(arguments);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (program->errors().find("tamrix: exporting ") == std::string::npos
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    program->send_signal(SIGTERM);
    const std::optional<int> code = program->wait(30s);
    ASSERT_TRUE(code);
    if (*code == 0)
        GTEST_SKIP() << "the export was over before the signal came";
    EXPECT_EQ(*code, 5);
    EXPECT_NE(program->errors().find("was stopped; the files exported so far are complete."),
        std::string::npos)
        << program->errors();

    // What the stopped export wrote is complete and is not written again.
    std::size_t exported = 0;
    if (std::filesystem::exists(dest + "/h")) {
        for (const auto& entry : std::filesystem::directory_iterator(dest + "/h")) {
            if (!entry.path().filename().string().starts_with("."))
                ++exported;
        }
    }
    const auto next = start.run(arguments);
    ASSERT_EQ(next->wait(30s), 0) << next->errors();
    const std::string said = next->errors();
    const std::size_t written = said.find(" written, ");
    ASSERT_NE(written, std::string::npos) << said;
    const std::size_t number = said.rfind(' ', written - 1) + 1;
    EXPECT_EQ(std::stoul(said.substr(number, written - number)), PAGES - exported) << said;
    for (std::size_t i = 0; i < PAGES; i += 997)
        EXPECT_EQ(test::read_file(dest + "/h/p" + std::to_string(i) + ".html"),
            "<a href=\"p0.html\">first</a>");
}

// --proxy-ca makes the proxy's CA once, in the settings folder, and then
// only shows where it is; a key others can read is refused. Like the other
// requests it needs no display and writes no profile, and a mistake before
// it wins.
TEST(Program, ProxyCaIsMadeOnceAndChecked)
{
    Start start;
    const std::filesystem::path folder = start.folder.path() / "config" / "tamrix";
    const std::string certificate = (folder / "proxy-ca.pem").string();
    const std::string key = (folder / "proxy-ca.key").string();

    const auto first = start.run({ "--proxy-ca" });
    ASSERT_EQ(first->wait(30s), 0) << first->errors();
    EXPECT_EQ(first->output(), certificate + "\n");
    EXPECT_EQ(first->errors(), "");
    const std::string made = test::read_file(certificate);
    EXPECT_TRUE(made.starts_with("-----BEGIN CERTIFICATE-----\n")) << made;
    EXPECT_TRUE(test::read_file(key).starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const FileStamp madeStamp = stamp(certificate);

    const auto second = start.run({ "-p", "--proxy-ca", "-d0" });
    ASSERT_EQ(second->wait(30s), 0) << second->errors();
    EXPECT_EQ(second->output(), certificate + "\n");
    EXPECT_EQ(test::read_file(certificate), made);
    EXPECT_EQ(stamp(certificate).inode, madeStamp.inode);
    EXPECT_EQ(stamp(certificate).modified, madeStamp.modified);
    EXPECT_EQ(left_behind(start), std::vector<std::string> { "config" });

    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    const auto refused = start.run({ "--proxy-ca" });
    EXPECT_EQ(refused->wait(30s), 3);
    EXPECT_EQ(refused->output(), "");
    EXPECT_EQ(refused->errors(),
        "tamrix: the proxy's CA key " + key
            + " is readable by others (mode 0644); interception stays off\n");
    EXPECT_EQ(test::read_file(certificate), made);

    Start mistaken;
    const auto early = mistaken.run({ "-q", "--proxy-ca" });
    EXPECT_EQ(early->wait(30s), 1);
    EXPECT_EQ(early->output(), "");
    EXPECT_EQ(left_behind(mistaken), std::vector<std::string> {});
}

// An answer or progress that cannot be written is not taken for a success:
// a failed standard output is named on standard error, and either ends the
// program with exit code 6 unless it failed for a reason of its own. Full
// outputs are /dev/full; a closed one is the shell's >&-.
TEST(Program, WriteErrorsEndWithTheirOwnExitCode)
{
    constexpr int WRITE_ERROR = 6;
    const std::string full = "No space left on device";
    const std::string writeError = "tamrix: write error: ";
    test::ScriptedReply page;
    page.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
    test::LoopbackServer server({ page });
    test::TempDir stored;
    std::filesystem::create_directories(stored.path() / "data/h");
    const std::string copy = stored.write("data/h/index.html", "<p>stored</p>");
    ASSERT_EQ(write_text_ea(EA_SUBJECT, copy, "http://h/"), 0);
    const std::string data = "-t" + (stored.path() / "data").string();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        test::ChildStreams streams;
        int exitCode;
        std::string errors; // all of standard error, when it is a file
        const char* made = nullptr; // in the working folder: the work went on
        bool closedOutput = false;
    };

    const test::ChildStreams fullOutput { "/dev/full", {} };
    const test::ChildStreams fullErrors { {}, "/dev/full" };
    const Case cases[] = {
        { "help", { "--help" }, fullOutput, WRITE_ERROR, writeError + full + "\n" },
        { "version", { "--version" }, fullOutput, WRITE_ERROR, writeError + full + "\n" },
        { "proxy CA", { "--proxy-ca" }, fullOutput, WRITE_ERROR, writeError + full + "\n" },
        { "version, closed", { "--version" }, {}, WRITE_ERROR, writeError + "Bad file descriptor\n",
            nullptr, true },
        // Nothing was written to the full output: only the mistake is told.
        { "mistake before help", { "-d0", "--help" }, fullOutput, 1,
            "tamrix: -d0: the depth must be a number above 0 (see tamrix -h)\n" },
        { "help, errors full", { "--help" }, fullErrors, 0, "" },
        { "batch progress", { "-tdata", "-otamrix.log", server.url("/page.txt") }, fullErrors,
            WRITE_ERROR, "", "data/127.0.0.1/page.txt" },
        { "export progress", { data, "--export", "out" }, fullErrors, WRITE_ERROR, "",
            "out/h/index.html" },
        { "export refused", { data, "--export", "out", "nowhere" }, fullErrors, 4, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start start;
        std::vector<std::string> arguments = c.arguments;
        std::string program = TAMRIX_PROGRAM;
        if (c.closedOutput) {
            arguments.insert(arguments.begin(), { "-c", "exec \"$0\" \"$@\" >&-", program });
            program = "/bin/sh";
        }
        test::ChildProcess run(
            program, arguments, start.environment(false), start.folder.path(), c.streams);
        EXPECT_EQ(run.wait(30s), c.exitCode) << run.errors();
        EXPECT_EQ(run.errors(), c.errors);
        if (c.made) {
            EXPECT_TRUE(std::filesystem::exists(start.folder.path() / c.made)) << c.made;
        }
    }
}

// The proxy's authority is made when the proxy starts with -b, and not
// without it; a key that others can read is refused with one line on
// standard error and in the log, and the proxy runs on without interception.
TEST(Program, InterceptionMakesItsAuthorityOrSaysWhyNot)
{
    Start start;
    const std::filesystem::path folder = start.folder.path() / "config" / "tamrix";
    const std::string key = (folder / "proxy-ca.key").string();
    const auto serve = [&start](std::vector<std::string> arguments) {
        const std::uint16_t port = test::free_loopback_port();
        arguments.push_back("-n" + std::to_string(port));
        arguments.push_back("-otamrix.log");
        const auto program = start.run(arguments, true);
        EXPECT_TRUE(port_accepts(port, 20s)) << program->errors();
        program->send_signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << program->errors();
        return program->errors();
    };

    EXPECT_EQ(serve({}), "");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "made without -b";

    EXPECT_EQ(serve({ "-b" }), "");
    EXPECT_TRUE(std::filesystem::exists(folder / "proxy-ca.pem"));
    EXPECT_TRUE(std::filesystem::exists(key));

    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    const std::string refusal = "tamrix: the proxy's CA key " + key
        + " is readable by others (mode 0644); interception stays off";
    EXPECT_EQ(serve({ "-b" }), refusal + "\n");
    const std::string log = start.log();
    EXPECT_NE(log.find("  " + refusal + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << log;
}

TEST(Program, BatchMirrorsASiteWithoutADisplay)
{
    FixtureSite site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    Start start;
    const std::string startUrl = site.url("/docs/index.html");
    const std::vector<std::string> arguments
        = { "-t" + start.data().string(), "-otamrix.log", "-ls", "-d3", startUrl };

    const auto first = start.run(arguments);
    ASSERT_EQ(first->wait(60s), 0) << first->errors();
    const std::string progress = first->errors();
    EXPECT_NE(progress.find(batch_line(startUrl, "OK")), std::string::npos) << progress;
    EXPECT_NE(progress.find(batch_line(site.url("/docs/images/logo.gif"), "OK")), std::string::npos)
        << progress;
    EXPECT_NE(progress.find(batch_line(site.url("/docs/missing.html"), "")), std::string::npos)
        << progress;

    const auto host = start.data() / "127.0.0.1";
    const auto index = host / "docs" / "index.html";
    EXPECT_EQ(test::read_file(index), test::read_file(site.copy.path() / "docs" / "index.html"));
    EXPECT_TRUE(std::filesystem::exists(host / "docs" / "images" / "logo.gif"));
    EXPECT_TRUE(std::filesystem::exists(host / "docs" / "chain2.html"));
    EXPECT_FALSE(std::filesystem::exists(host / "extra.html"));
    // The stored copy keeps the server's date, which nginx takes from its
    // file, to the two seconds that file stamps hold.
    const time_t served = stamp(site.copy.path() / "docs" / "index.html").modified;
    EXPECT_EQ(stamp(index).modified, served - served % 2);
    std::string value;
    if (read_text_ea(EA_CONTENT_TYPE, index.string(), value) == 0) {
        EXPECT_EQ(value, "text/html");
        ASSERT_EQ(read_text_ea(EA_SUBJECT, index.string(), value), 0);
        EXPECT_EQ(value, startUrl);
    }
    const std::string log = start.log();
    EXPECT_NE(log.find("Trying '" + startUrl + "'..."), std::string::npos) << log;
    EXPECT_NE(log.find("  Done.\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(start.profile()));

    // Again with modified items only: 304s, and nothing is rewritten.
    const FileStamp before = stamp(index);
    std::vector<std::string> again = arguments;
    again.insert(again.begin(), "-u");
    const auto second = start.run(again);
    ASSERT_EQ(second->wait(60s), 0) << second->errors();
    EXPECT_NE(second->errors().find(batch_line(startUrl, "not modified")), std::string::npos)
        << second->errors();
    const FileStamp after = stamp(index);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.modified, before.modified);
}

// A batch without a display says on standard error what it did, and nothing
// else: not when no runtime folder is named (Qt would note its fallback), nor
// when the one named is not private (Qt warns about it). A display that is
// named but cannot be reached keeps Qt's word on why, and still no note on
// the runtime folder.
TEST(Program, BatchWithoutADisplayPrintsOnlyItsProgress)
{
    using std::filesystem::perms;
    const std::string unreachable = unused_display();

    struct Case {
        const char* name;
        std::optional<perms> runtimeFolder; // named in XDG_RUNTIME_DIR, with this mode
        const char* display = nullptr;
    };

    const Case cases[] = {
        { "no runtime folder named", std::nullopt },
        { "runtime folder open to others",
            perms::owner_all | perms::group_read | perms::group_exec | perms::others_read
                | perms::others_exec },
        { "display not reached, no runtime folder named", std::nullopt, unreachable.c_str() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedReply page;
        page.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        test::LoopbackServer server({ page });
        test::TempDir folder;
        const std::string base = folder.path().string();
        std::filesystem::create_directories(folder.path() / "tmp");
        std::vector<std::string> env { "PATH=/usr/bin:/bin", "HOME=" + base,
            "XDG_CONFIG_HOME=" + base + "/config", "TMPDIR=" + base + "/tmp" };
        if (c.runtimeFolder) {
            std::filesystem::create_directories(folder.path() / "run");
            std::filesystem::permissions(folder.path() / "run", *c.runtimeFolder);
            env.push_back("XDG_RUNTIME_DIR=" + base + "/run");
        }
        if (c.display)
            env.push_back(std::string("DISPLAY=") + c.display);
        const std::string url = server.url("/page.txt");
        test::ChildProcess program(
            TAMRIX_PROGRAM, { "-t" + base + "/data", "-otamrix.log", url }, env, folder.path());
        ASSERT_EQ(program.wait(30s), 0) << program.errors();
        EXPECT_EQ(program.output(), "");
        EXPECT_EQ(test::read_file(folder.path() / "data" / "127.0.0.1" / "page.txt"), "ok");

        // The item and its status, which may add its size and speed.
        const std::string errors = program.errors();
        const std::size_t progress = errors.find(batch_line(url, "OK"));
        EXPECT_NE(progress, std::string::npos) << errors;
        EXPECT_EQ(errors.find('\n', progress), errors.size() - 1) << errors;
        EXPECT_EQ(errors.find("QStandardPaths"), std::string::npos) << errors;
        if (!c.display) {
            EXPECT_EQ(progress, 0u) << errors;
        }
    }
}

TEST(Program, InteractiveStartServesThroughItsProxy)
{
    FixtureSite site;
    ASSERT_TRUE(site.nginx->running()) << site.nginx->error();
    Start start;
    const std::string data = "-t" + start.data().string();
    const auto mirror = start.run({ data, "-otamrix.log", "-ls", site.url("/docs/index.html") });
    ASSERT_EQ(mirror->wait(60s), 0) << mirror->errors();

    start.folder.write("filter.lst", "I blocked\n");
    const std::uint16_t port = test::free_loopback_port();
    const auto program = start.run({ data, "-otamrix.log", "-n" + std::to_string(port) }, true);
    ASSERT_TRUE(port_accepts(port, 20s)) << program->errors();

    const std::string stored = curl(port, site.url("/docs/index.html"));
    EXPECT_TRUE(stored.starts_with("HTTP/1.0 200 Local file served\r\n")) << stored;
    EXPECT_NE(stored.find("Content-Type: text/html\r\n"), std::string::npos) << stored;
    EXPECT_NE(
        stored.find(test::read_file(site.copy.path() / "docs" / "index.html")), std::string::npos);

    const std::string filtered = curl(port, site.url("/blocked/page.html"));
    EXPECT_TRUE(filtered.starts_with("HTTP/1.0 403")) << filtered;

    const std::string forwarded = curl(port, site.url("/extra.html"));
    EXPECT_TRUE(forwarded.starts_with("HTTP/1.1 200 OK\r\n")) << forwarded;
    EXPECT_NE(forwarded.find("not linked from anywhere"), std::string::npos) << forwarded;

    program->send_signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << program->errors();
    // Started with arguments: the profile stays as it was (here: none).
    EXPECT_FALSE(std::filesystem::exists(start.profile()));
}

TEST(Program, SignalEndsAStartWithoutArgumentsAndWritesTheProfile)
{
    for (const int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        Start start;
        const auto program = start.run({}, true);
        // A signal sent before the program blocks it would end the process
        // at once; afterwards it waits for the message loop.
        ASSERT_TRUE(program->blocks_signals({ SIGINT, SIGTERM }, 20s)) << program->errors();
        program->send_signal(signal);
        EXPECT_EQ(program->wait(20s), 0) << program->errors();
        const std::string profile = test::read_file(start.profile());
        EXPECT_NE(profile.find("[\"Options\"]"), std::string::npos) << profile;
        EXPECT_NE(profile.find("\"Pos\" = hex "), std::string::npos) << profile;
    }
}

// A settings folder that cannot hold the credential store costs no password:
// the one in an older profile stays there, and standard error says why.
TEST(Program, PasswordsSurviveACredentialStoreThatCannotBeWritten)
{
    Start start;
    start.folder.write("config", "a file where the settings folder should be");
    start.folder.write("TAMRIX.INI", "[\"Proxy\"]\n\"User\" = \"me\"\n\"Pass\" = \"old secret\"\n");
    const auto program = start.run({}, true);
    ASSERT_TRUE(program->blocks_signals({ SIGINT, SIGTERM }, 20s)) << program->errors();
    program->send_signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << program->errors();

    EXPECT_NE(
        program->errors().find("tamrix: cannot read the credential store "
            + (start.folder.path() / "config/tamrix/credentials").string() + ": Not a directory"),
        std::string::npos)
        << program->errors();
    const std::string profile = test::read_file(start.profile());
    EXPECT_NE(profile.find("\"Pass\" = \"old secret\""), std::string::npos) << profile;
}

TEST(Program, SignalStopsARunningBatch)
{
    test::ScriptedReply stalled;
    stalled.bytes
        = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\npart";
    stalled.ending = test::ScriptedReply::STALL;
    test::LoopbackServer server({ stalled });
    Start start;
    const auto program = start.run({ "-t" + start.data().string(), "-otamrix.log",
        server.url("/slow.txt"), server.url("/never.txt") });
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    program->send_signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << program->errors();
    EXPECT_NE(program->errors().find(batch_line(server.url("/slow.txt"), "receive error")),
        std::string::npos)
        << program->errors();
    EXPECT_EQ(server.connections(), std::size_t { 1 });
}

// Ctrl+C pressed twice, or timeout's second signal: signals that come while
// the program waits for its stopped run to end are taken, not a crash.
TEST(Program, FurtherSignalsWhileTheRunEnds)
{
    test::FullListener unanswering;
    Start start;
    // One URL at a time: the run's own connect is not cut short by Stop, so
    // the program is still ending when the later signals come.
    const auto program = start.run({ "-c1", "-t" + start.data().string(), "-otamrix.log",
        "http://127.0.0.1:" + std::to_string(unanswering.port()) + "/away.html" });
    ASSERT_TRUE(program->blocks_signals({ SIGINT, SIGTERM }, 20s)) << program->errors();
    for (int tries = 0; tries < 1000 && !unanswering.someone_connecting(); ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(unanswering.someone_connecting()) << program->errors();

    for (const int signal : { SIGTERM, SIGINT, SIGTERM }) {
        program->send_signal(signal);
        std::this_thread::sleep_for(500ms);
    }
    std::optional<int> code;
    for (int tries = 0; tries < 150 && !code; ++tries) {
        unanswering.release();
        code = program->wait(200ms);
    }
    EXPECT_EQ(code, 0) << program->errors();
    std::vector<std::string> temporary;
    if (std::filesystem::exists(start.data())) {
        for (const auto& item : std::filesystem::recursive_directory_iterator(start.data())) {
            if (item.path().filename().string().starts_with(".tamrix-"))
                temporary.push_back(item.path().string());
        }
    }
    EXPECT_EQ(temporary, std::vector<std::string> {});
}

// Bytes a server or a page chooses must not steer the terminal that reads a
// batch's progress: control bytes (C0 and C1, as bytes and as UTF-8
// characters) and the backslash arrive as \xHH, other UTF-8 as it is.
TEST(Program, BatchEscapesControlBytesFromTheNetwork)
{
    test::ScriptedReply hostile;
    hostile.bytes = "HTTP/1.0 500 \x1b]0;TITLE\x07 Broken\x1b[31m\x7f \x9d"
                    "0;T\x9c \xc2\x9b"
                    "2J "
                    "caf\xc3\xa9\r\nContent-Length: 0\r\n\r\n";
    test::LoopbackServer server({ hostile });
    Start start;
    const std::string url = server.url("/a\x1b[2J\\b\x01\x9b"
                                       "1m");
    const auto program = start.run({ "-t" + start.data().string(), "-otamrix.log", url });
    ASSERT_EQ(program->wait(30s), 0) << program->errors();

    const std::string progress = program->errors();
    EXPECT_NE(progress.find(batch_line(server.url("/a\\x1b[2J\\x5cb\\x01\\x9b1m"),
                  "500 \\x1b]0;TITLE\\x07 Broken\\x1b[31m\\x7f \\x9d0;T\\x9c \\xc2\\x9b2J "
                  "caf\xc3\xa9")),
        std::string::npos)
        << terminal_safe(progress);
    for (const char raw : { '\x1b', '\x07', '\x01', '\x7f', '\x9b', '\x9c', '\x9d', '\xc2' })
        EXPECT_EQ(progress.find(raw), std::string::npos) << static_cast<int>(raw);
}

TEST(Program, TerminalSafeText)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };

    const Case cases[] = {
        { "http://example.com/a?b=c;d#e f", "http://example.com/a?b=c;d#e f" },
        { "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac" }, // UTF-8 stays
        { std::string_view("\x00\x1f\x20\x7e\x7f\x80\xff", 7), "\\x00\\x1f ~\\x7f\\x80\xff" },
        { "\t\r\n", "\\x09\\x0d\\x0a" },
        { "a\\x1b", "a\\x5cx1b" }, // a written escape stays apart from a real one
        // C1 controls as bytes: CSI and OSC of an 8-bit terminal.
        { "\x9b"
          "31m\x9d"
          "0;t\x9c\x80\x9f",
            "\\x9b31m\\x9d0;t\\x9c\\x80\\x9f" },
        // ... and as characters (U+009B, U+0080, U+009F), which a UTF-8 terminal obeys.
        { "\xc2\x9b"
          "2J \xc2\x80\xc2\x9f",
            "\\xc2\\x9b2J \\xc2\\x80\\xc2\\x9f" },
        // Continuation bytes from 0x80 to 0x9F inside characters beyond the controls.
        { "\xc2\xa0\xc4\x80\xe2\x80\x9b\xf0\x9f\x98\x80",
            "\xc2\xa0\xc4\x80\xe2\x80\x9b\xf0\x9f\x98\x80" },
        // Sequences cut short, overlong, surrogates and past U+10FFFF are no
        // characters: their bytes up to 0x9F are escaped, the others kept.
        { "\xe2\x80", "\xe2\\x80" },
        { "\xf0\x9f\x98x", "\xf0\\x9f\\x98x" },
        { "\xc0\x9b\xc1\xbf", "\xc0\\x9b\xc1\xbf" },
        { "\xe0\x82\x9b", "\xe0\\x82\\x9b" },
        { "\xed\xa0\x80", "\xed\xa0\\x80" },
        { "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80" },
        { "\xc2", "\xc2" },
        { "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        EXPECT_EQ(terminal_safe(c.text), c.expected);
    }
}

// The soft limit on open files, as /proc shows it for process id.
std::optional<std::pair<std::string, std::string>> open_file_limits(const std::string& id)
{
    std::ifstream limits("/proc/" + id + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (!line.starts_with("Max open files"))
            continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft;
        std::string hard;
        fields >> soft >> hard;
        return std::pair { soft, hard };
    }
    return std::nullopt;
}

// Started with a low soft limit on open files, the program raises it to the
// hard limit, so that its proxy can serve many clients at once.
TEST(Program, RaisesItsOpenFileLimit)
{
    constexpr rlim_t LOW = 64;
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= LOW)
        GTEST_SKIP() << "the hard limit is already " << own.rlim_max;

    Start start;
    const std::uint16_t port = test::free_loopback_port();
    // The shell writes its id and becomes the program with a lowered limit.
    test::ChildProcess program("/bin/sh",
        { "-c",
            "echo $$ > tamrix.pid && ulimit -S -n " + std::to_string(LOW)
                + " && exec \"$0\" \"$@\"",
            TAMRIX_PROGRAM, "-t" + start.data().string(), "-n" + std::to_string(port) },
        start.environment(true), start.folder.path());
    ASSERT_TRUE(port_accepts(port, 20s)) << program.errors();

    std::string id;
    std::ifstream(start.folder.path() / "tamrix.pid") >> id;
    ASSERT_FALSE(id.empty());
    const auto limits = open_file_limits(id);
    ASSERT_TRUE(limits);
    EXPECT_NE(limits->first, std::to_string(LOW));
    EXPECT_EQ(limits->first, limits->second);
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait(20s), 0) << program.errors();
}

} // namespace
} // namespace tamrix
