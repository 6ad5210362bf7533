#include "program/program_entry.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QByteArray>

#include "program/command_line_text.h"
#include "program/descriptor_limit.h"
#include "program/export_command.h"
#include "program/qt_start.h"
#include "program/shutdown_signals.h"
#include "program/standard_streams.h"
#include "program/terminal_text.h"
#include "proxy/authority.h"
#include "proxy/listener.h"
#include "settings/command_line.h"
#include "settings/list_files.h"
#include "settings/profile.h"
#include "ui/main_window.h"
#include "ui/url_list_model.h"

namespace tamrix {

namespace {

constexpr const char* OFFSCREEN_PLATFORM = "offscreen";

// Qt aborts the process when no platform plugin starts. With the offscreen
// platform as the last choice one always does, and the program itself
// decides what a missing display means. Returns whether the user asked for
// the offscreen platform.
bool choose_platforms()
{
    QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.isEmpty()) {
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            chosen = "wayland;xcb";
        else if (qEnvironmentVariableIsSet("DISPLAY"))
            chosen = "xcb";
        else
            chosen = OFFSCREEN_PLATFORM; // no display named: nothing to try
    }
    const bool asked = qgetenv("QT_QPA_PLATFORM") == OFFSCREEN_PLATFORM;
    if (!chosen.split(';').contains(OFFSCREEN_PLATFORM))
        chosen += QByteArray(";") + OFFSCREEN_PLATFORM;
    qputenv("QT_QPA_PLATFORM", chosen);
    return asked;
}

// Progress of a batch nobody can see: one line per finished item. URL and
// status text come from servers and pages, so they reach the terminal escaped.
// A line that cannot be written leaves the batch running: only its exit code
// tells.
void print_item(const UrlRecord& record)
{
    write_standard_error(
        terminal_safe(record.urlText) + '\t' + terminal_safe(record.statusText) + '\n');
}

// --proxy-ca: the pair is made when missing, or loaded with every check, and
// the certificate's path printed; the key is never shown.
int answer_proxy_ca()
{
    const AuthorityFiles files = authority_files();
    std::string error;
    if (!ProxyAuthority::load_or_make(files, error)) {
        write_standard_error(error + '\n');
        return EXIT_PROXY_CA_FAILED;
    }
    std::error_code failure;
    const std::filesystem::path shown = std::filesystem::absolute(files.certificate, failure);
    write_standard_output((failure ? files.certificate : shown.string()) + '\n');
    return 0;
}

// -h, --help, --version, --proxy-ca: answered before the profile, the display or Qt are
// touched, so they work anywhere and leave nothing behind. The arguments before
// the request are still read, into settings of their own, so that a mistake
// there ends the program as it would without the request.
int answer_request(const CommandRequestAt& asked, char** argv)
{
    Settings unused;
    StringList unusedUrls;
    CommandLineError error;
    const int parsed = parse_command_line(asked.index, argv, unusedUrls, unused, &error);
    if (parsed != CMDLINE_OK) {
        write_standard_error(command_line_error_line(error, parsed));
        return parsed;
    }
    if (asked.request == CommandRequest::PROXY_CA)
        return answer_proxy_ca();
    const std::string text = asked.request == CommandRequest::HELP ? usage_text() : version_line();
    write_standard_output(text);
    return 0;
}

// --export DEST [HOST ...]: the data folder comes from the profile, or from
// -t before the request; no display is needed.
int answer_export(const CommandRequestAt& asked, int argc, char** argv)
{
    if (asked.index + 1 >= argc) {
        CommandLineError error { "--export", "the export folder is missing" };
        write_standard_error(command_line_error_line(error, CMDLINE_INVALID_OPTION));
        return CMDLINE_INVALID_OPTION;
    }
    Settings settings;
    load_profile(settings);
    StringList unusedUrls;
    CommandLineError error;
    const int parsed = parse_command_line(asked.index, argv, unusedUrls, settings, &error);
    if (parsed != CMDLINE_OK) {
        write_standard_error(command_line_error_line(error, parsed));
        return parsed;
    }
    const auto dataPath = settings.dataPath.get();
    const std::vector<std::string> hosts(argv + asked.index + 2, argv + argc);
    return run_export_command(dataPath ? *dataPath : std::string(), argv[asked.index + 1], hosts);
}

bool display_named()
{
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("DISPLAY");
}

} // namespace

int program_entry(int argc, char** argv, Settings& settings, StringList& startUrls)
{
    const CommandRequestAt asked = find_command_request(argc, argv);
    if (asked.request == CommandRequest::EXPORT)
        return answer_export(asked, argc, argv);
    if (asked.request != CommandRequest::NONE)
        return answer_request(asked, argv);

    // Every proxy client costs a descriptor or two; a failure leaves the limit
    // as it was, which serves fewer clients but serves them.
    raise_descriptor_limit();
    load_profile(settings);
    load_filter_list(settings);
    CommandLineError error;
    const int parsed = parse_command_line(argc, argv, startUrls, settings, &error);
    if (parsed != CMDLINE_OK) {
        write_standard_error(command_line_error_line(error, parsed));
        return parsed;
    }

    provide_runtime_folder();
    // Nobody reads Qt's notes in a run without a display: its standard error
    // carries the progress lines. A display that is named but fails to open
    // still gets Qt's word on why.
    if (!display_named() && qgetenv("QT_QPA_PLATFORM") != OFFSCREEN_PLATFORM)
        keep_qt_quiet();
    const bool offscreenAsked = choose_platforms();
    // Qt gets no arguments to interpret or remove: the command line is ours.
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
    QApplication app(qtArgc, qtArgv);
    const bool displayed = offscreenAsked || QGuiApplication::platformName() != OFFSCREEN_PLATFORM;
    if (!displayed)
        keep_qt_quiet();

    if (!displayed && !settings.urlsOnCommandLine) {
        write_standard_error("tamrix: no display to show the window on (set DISPLAY, or give "
                             "start URLs to run them without a window)\n");
        return EXIT_NO_WINDOW_SYSTEM;
    }

    std::unique_ptr<MainWindow> window = create_main_window(settings, startUrls, displayed);
    // No item can end before the message loop runs: the run reports through it.
    if (!displayed)
        window->set_item_finished(print_item);
    start_proxy_listener(settings);

    // Stop, then Exit: the program ends after the run's end, as a user would
    // make it. Once the message loop is over the window is going, its run
    // already stopped: a further signal (Ctrl+C pressed twice) has nothing
    // left to do, and the window must not be reached while it is destroyed.
    MainWindow* signalTarget = window.get();
    ShutdownSignals shutdown([&signalTarget] {
        if (!signalTarget)
            return;
        if (signalTarget->run_active())
            signalTarget->stop();
        signalTarget->close();
    });

    QApplication::exec();
    signalTarget = nullptr;
    window.reset();

    // Only a start without arguments writes the profile: nothing given on a
    // command line, an option alone included, reaches it.
    if (argc == 1)
        save_profile(settings);
    return 0;
}

} // namespace tamrix
