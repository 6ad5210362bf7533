// Settings: the program-wide settings record, its option bits and defaults, and
// the per-server credentials and proxy filter entries it holds.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "settings/limits.h"
#include "settings/shared_text.h"

namespace tamrix {

// Bits of Settings::flags.
inline constexpr std::uint32_t OPT_PROXY = 0x00000001; // retrieve through proxyHost:proxyPort
inline constexpr std::uint32_t OPT_LINKS = 0x00000002; // follow links found in pages
inline constexpr std::uint32_t OPT_IMAGES = 0x00000004; // IMG, BODY BACKGROUND
inline constexpr std::uint32_t OPT_IMAGES_OTHER_SERVERS = 0x00000008;
inline constexpr std::uint32_t OPT_MODIFIED_ONLY = 0x00000010; // send If-Modified-Since
inline constexpr std::uint32_t OPT_MAX_DEPTH = 0x00000020; // maxDepth is in force
inline constexpr std::uint32_t OPT_MAX_SIZE = 0x00000040; // maxSize is in force
inline constexpr std::uint32_t OPT_APPLETS = 0x00000080; // APPLET, EMBED
inline constexpr std::uint32_t OPT_APPLETS_OTHER_SERVERS = 0x00000100;
// Style sheets, scripts, inline frames, icons and media of a page; taken as
// inline images are.
inline constexpr std::uint32_t OPT_PAGE_PARTS = 0x00000200;

// Type filter: a two-bit field; neither bit set means all types.
inline constexpr std::uint32_t OPT_TYPES_MASK = 0x18000000;
inline constexpr std::uint32_t OPT_TYPES_INCLUDING = 0x08000000; // only extensions in ext
inline constexpr std::uint32_t OPT_TYPES_EXCLUDING = 0x10000000; // only those not in exclExt

// Link scope: a three-bit field compared as a whole. Values other than these
// three let no link through.
inline constexpr std::uint32_t OPT_SCOPE_MASK = 0xE0000000;
inline constexpr std::uint32_t SCOPE_SAME_SERVER = 0x00000000;
inline constexpr std::uint32_t SCOPE_DOWN = 0x20000000; // same host, not above the start folder
inline constexpr std::uint32_t SCOPE_ALL = 0x60000000;

// Defaults that the profile loader applies; the record itself starts all zero.
inline constexpr std::uint32_t DEFAULT_FLAGS = OPT_LINKS | OPT_IMAGES | OPT_MODIFIED_ONLY;
inline constexpr std::uint32_t DEFAULT_LOG_MASK = 7;
inline constexpr std::uint32_t DEFAULT_MAX_DEPTH = 1;
inline constexpr std::uint16_t DEFAULT_PROXY_PORT = 80;
inline constexpr std::uint32_t DEFAULT_SPLIT_BAR = 200;
// listenPort 0 stands for this port.
inline constexpr std::uint16_t DEFAULT_LISTEN_PORT = 3128;
// The proxy listens here while listenAddress is not set: this machine only.
inline constexpr const char* DEFAULT_LISTEN_ADDRESS = "127.0.0.1";

static_assert(DEFAULT_FLAGS == 22);

// Fetches a run keeps in flight at once, the entry in work included; also the
// most connections it opens to one server. The default is what browsers use
// per host; 0 and 1 both mean one fetch at a time.
inline constexpr std::uint32_t DEFAULT_CONNECTIONS = 6;
inline constexpr std::uint32_t MAX_CONNECTIONS = 16;

// Kinds of FilterEntry.
inline constexpr std::int32_t FILTER_PREFIX = 0;
inline constexpr std::int32_t FILTER_SUFFIX = 1;
inline constexpr std::int32_t FILTER_SUBSTRING = 2;

// One line of "filter.lst": the proxy refuses URLs whose request line matches.
struct FilterEntry {
    std::int32_t kind = FILTER_PREFIX;
    std::string pattern;
};

// Credentials for one server; the first entry whose baseUrl matches a URL is used.
struct ServerEntry {
    std::optional<std::string> baseUrl;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// The main window's last position: nine 32-bit words as the profile stores
// them (36 bytes). Only flags, x, y, width and height are used.
struct WindowPos {
    std::uint32_t fl = 0; // SWP_MINIMIZE / SWP_MAXIMIZE survive a restart
    std::int32_t cy = 0;
    std::int32_t cx = 0;
    std::int32_t y = 0;
    std::int32_t x = 0;
    std::uint32_t hwndInsertBehind = 0;
    std::uint32_t hwnd = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
};

static_assert(sizeof(WindowPos) == 36);

inline constexpr std::uint32_t SWP_MINIMIZE = 0x0400;
inline constexpr std::uint32_t SWP_MAXIMIZE = 0x0800;

// The program's settings: one record for the program's life, written by the
// GUI thread (start-up, settings dialogs) and read by the retrieval worker and
// the proxy threads.
//
// Threads: the texts are SharedText and the scalars that other threads read
// are atomic, so a proxy thread may read any of them while a dialog replaces
// it and sees either the old or the new value. urlHistory, windowPos,
// splitBar, servers and urlsOnCommandLine belong to the GUI thread (servers is
// also read by a run's worker, which the window starts only with the server
// list closed). filters is built before any other thread starts and never
// changes afterwards.
struct Settings {
    SharedText proxyHost;
    std::atomic<std::uint16_t> proxyPort { 0 };
    SharedText proxyUser;
    SharedText proxyPass;
    SharedText mailAddress; // sent as From
    SharedText dataPath; // root of the local storage tree
    SharedText logPath; // the event log file
    SharedText ext; // wanted extensions, separated by blanks, commas or semicolons
    SharedText exclExt; // unwanted extensions, same form
    std::atomic<std::uint32_t> flags { 0 };
    std::array<std::string, URL_HISTORY_SIZE> urlHistory; // each at most MAX_URL_LENGTH
    WindowPos windowPos;
    std::uint32_t splitBar = 0; // split position of the URL list's details view
    std::atomic<std::uint32_t> logMask { 0 };
    std::atomic<std::uint32_t> maxDepth { 0 }; // used while OPT_MAX_DEPTH is set
    std::atomic<std::uint32_t> maxSize { 0 }; // bytes; used while OPT_MAX_SIZE is set
    std::atomic<std::uint32_t> maxRetries { 0 };
    std::atomic<std::uint32_t> connections { 0 }; // fetches in flight; see DEFAULT_CONNECTIONS
    std::list<ServerEntry> servers;
    std::vector<FilterEntry> filters; // in reverse file order
    std::atomic<std::uint16_t> listenPort { 0 }; // 0 means DEFAULT_LISTEN_PORT
    // Addresses the proxy binds, IPv4 or IPv6, separated by blanks or commas;
    // not set: DEFAULT_LISTEN_ADDRESS.
    SharedText listenAddress;
    SharedText tunnelPorts; // ports a proxy client may tunnel to; not set: DEFAULT_TUNNEL_PORTS
    // The proxy ends the TLS of a CONNECT to a host with stored copies itself,
    // with a certificate from its own authority, and serves those copies.
    std::atomic<bool> interceptHttps { false };
    // Runs speak HTTP/1.1 and keep their connections for the next URL to the
    // same server; off: one HTTP/1.0 connection per URL.
    std::atomic<bool> keepAlive { false };
    // A run whose start URL left the journal of an interrupted run with the
    // same settings continues that run; off: every run starts afresh.
    std::atomic<bool> continueRuns { false };
    // Least time between the starts of two requests to one server, in
    // milliseconds, scattered between half and one and a half of it; 0: none.
    std::atomic<std::uint32_t> waitMillis { 0 };
    bool urlsOnCommandLine = false;
};

} // namespace tamrix
