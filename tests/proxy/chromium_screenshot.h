// Screenshots of a page in headless Chromium, taken so that two loads of the
// same bytes give the same picture, and their comparison pixel by pixel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "headless_chromium.h"

namespace tamrix::test {

inline constexpr int SCREENSHOT_WIDTH = 800;
inline constexpr int SCREENSHOT_HEIGHT = 600;

// Virtual time the page gets before the picture is taken: the clock stands
// still while requests are pending, so scripts, fonts and frames have settled
// however slow the machine is.
inline constexpr int SCREENSHOT_VIRTUAL_MS = 5000;

// Two pictures of the same page count as the same when no pixel differs in
// a channel (of 255) by more than PIXEL_CHANNEL_TOLERANCE, but for at most
// SAME_PICTURE_MAX_FRACTION of all pixels. Two loads of one page measure
// identical here; the room is for another rasteriser's rounding of blended
// colours (a few steps everywhere) and for anti-aliased edges of text and
// curves that land a subpixel apart (large steps, few pixels: 0.2% of
// 800x600 is 960 pixels, the edges of a dozen glyphs). The smallest visible
// part of the fixture page changes far more: the background image's two
// shades differ by 40 over a third of the page, the web font alone changes
// about 18000 pixels.
inline constexpr int PIXEL_CHANNEL_TOLERANCE = 16;
inline constexpr double SAME_PICTURE_MAX_FRACTION = 0.002;

struct Screenshot {
    BrowserRun run;
    bool taken = false; // the picture file exists and is not empty
};

// Loads url and writes a SCREENSHOT_WIDTH x SCREENSHOT_HEIGHT PNG to picture.
// With proxyPort, every request (loopback included) goes through the proxy at
// 127.0.0.1:proxyPort; without, directly. The browser's profile and output
// live in a fresh folder below home; the run ends after limit at the latest.
Screenshot take_screenshot(const std::string& url, const std::filesystem::path& picture,
    std::optional<std::uint16_t> proxyPort, const std::filesystem::path& home,
    std::chrono::seconds limit);

struct PictureDifference {
    std::string problem; // set when the pictures could not be compared
    std::size_t pixels = 0;
    std::size_t differing = 0; // pixels with a channel beyond PIXEL_CHANNEL_TOLERANCE
    int largestChannelStep = 0;

    bool same() const
    {
        return problem.empty()
            && static_cast<double>(differing)
            <= SAME_PICTURE_MAX_FRACTION * static_cast<double>(pixels);
    }
};

// One line for a failure message: the problem, or how many pixels differ.
std::string describe(const PictureDifference& difference);

// Decodes both PNGs and counts the pixels that differ beyond the tolerance.
// When diff is given, writes a picture there: the expected one greyed out,
// with each differing pixel in red.
PictureDifference compare_pictures(const std::filesystem::path& expected,
    const std::filesystem::path& actual, const std::optional<std::filesystem::path>& diff);

// Copies expected, actual and a diff picture into a fresh folder named after
// what, below "chromium-screenshots" in the current folder, so they outlive
// the test; returns the folder, or a text saying why nothing was kept.
std::string keep_pictures(const std::string& what, const std::filesystem::path& expected,
    const std::filesystem::path& actual);

} // namespace tamrix::test
