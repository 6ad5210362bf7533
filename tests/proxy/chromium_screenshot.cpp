#include "chromium_screenshot.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include <QColor>
#include <QImage>
#include <QString>

#include "support/temp_dir.h"

namespace tamrix::test {

namespace {

QImage load_picture(const std::filesystem::path& file)
{
    QImage picture;
    if (!picture.load(QString::fromStdString(file.string()), "PNG"))
        return {};
    return picture.convertToFormat(QImage::Format_RGB32);
}

int channel_step(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
        std::abs(qBlue(a) - qBlue(b)) });
}

} // namespace

Screenshot take_screenshot(const std::string& url, const std::filesystem::path& picture,
    std::optional<std::uint16_t> proxyPort, const std::filesystem::path& home,
    std::chrono::seconds limit)
{
    std::error_code ignored;
    std::filesystem::remove(picture, ignored);
    std::vector<std::string> arguments {
        "--screenshot=" + picture.string(),
        "--window-size=" + std::to_string(SCREENSHOT_WIDTH) + ","
            + std::to_string(SCREENSHOT_HEIGHT),
        "--hide-scrollbars",
        // The same pixels on every machine: no screen scaling, no hinting
        // that depends on the font configuration, every stage drawn.
        "--force-device-scale-factor=1",
        "--font-render-hinting=none",
        "--run-all-compositor-stages-before-draw",
        "--virtual-time-budget=" + std::to_string(SCREENSHOT_VIRTUAL_MS),
        // Requests of the browser's own would reach the proxy too.
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-default-browser-check",
    };
    if (proxyPort) {
        arguments.push_back("--proxy-server=127.0.0.1:" + std::to_string(*proxyPort));
        // Loopback bypasses every proxy unless this takes it out of the list.
        arguments.push_back("--proxy-bypass-list=<-loopback>");
    }
    arguments.push_back(url);
    std::filesystem::create_directories(home, ignored);
    Screenshot shot;
    shot.run = run_headless_chromium(arguments, home, limit);
    shot.taken = std::filesystem::is_regular_file(picture, ignored)
        && std::filesystem::file_size(picture, ignored) > 0;
    return shot;
}

std::string describe(const PictureDifference& difference)
{
    if (!difference.problem.empty())
        return difference.problem;
    std::ostringstream text;
    text << difference.differing << " of " << difference.pixels << " pixels differ by more than "
         << PIXEL_CHANNEL_TOLERANCE << " (largest step " << difference.largestChannelStep << ")";
    return text.str();
}

PictureDifference compare_pictures(const std::filesystem::path& expected,
    const std::filesystem::path& actual, const std::optional<std::filesystem::path>& diff)
{
    PictureDifference result;
    const QImage a = load_picture(expected);
    const QImage b = load_picture(actual);
    if (a.isNull() || b.isNull()) {
        result.problem = "cannot decode " + (a.isNull() ? expected : actual).string();
        return result;
    }
    if (a.size() != b.size()) {
        result.problem = "sizes differ: " + std::to_string(a.width()) + "x"
            + std::to_string(a.height()) + " and " + std::to_string(b.width()) + "x"
            + std::to_string(b.height());
        return result;
    }
    QImage marked;
    if (diff)
        marked = QImage(a.size(), QImage::Format_RGB32);
    result.pixels = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.height());
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int step = channel_step(rowA[x], rowB[x]);
            result.largestChannelStep = std::max(result.largestChannelStep, step);
            const bool beyond = step > PIXEL_CHANNEL_TOLERANCE;
            if (beyond)
                ++result.differing;
            if (!diff)
                continue;
            // A light grey copy of the expected picture keeps the layout
            // readable behind the red marks.
            const int grey = 160 + qGray(rowA[x]) * 95 / 255;
            marked.setPixel(x, y, beyond ? qRgb(255, 0, 0) : qRgb(grey, grey, grey));
        }
    }
    if (diff && !marked.save(QString::fromStdString(diff->string()), "PNG"))
        result.problem = "cannot write " + diff->string();
    return result;
}

std::string keep_pictures(const std::string& what, const std::filesystem::path& expected,
    const std::filesystem::path& actual)
{
    std::error_code error;
    const std::filesystem::path folder
        = std::filesystem::current_path(error) / "chromium-screenshots" / what;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error)
        return "(cannot create " + folder.string() + ": " + error.message() + ")";
    std::filesystem::copy_file(expected, folder / "expected.png", error);
    std::filesystem::copy_file(actual, folder / "actual.png", error);
    compare_pictures(expected, actual, folder / "diff.png");
    return folder.string();
}

} // namespace tamrix::test
