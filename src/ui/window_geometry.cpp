#include "ui/window_geometry.h"

#include <cstdint>

namespace tamrix {

namespace {

// The last pixel of a span from start, of length pixels; computed in unsigned
// 32 bits, which wrap where int would overflow.
int last_pixel(std::int32_t start, std::int32_t length)
{
    return static_cast<int>(
        static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(length) - 1U);
}

// The length of the span from first to last pixel, the same way round.
std::int32_t span(int first, int last)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(last) - static_cast<std::uint32_t>(first) + 1U);
}

} // namespace

WindowPlacement window_placement(const WindowPos& pos)
{
    WindowPlacement placement;
    if (pos.x == 0 && pos.y == 0 && pos.cx == 0 && pos.cy == 0)
        return placement;
    placement.minimised = (pos.fl & SWP_MINIMIZE) != 0;
    placement.maximised = (pos.fl & SWP_MAXIMIZE) != 0;
    placement.normal
        = QRect(QPoint(pos.x, pos.y), QPoint(last_pixel(pos.x, pos.cx), last_pixel(pos.y, pos.cy)));
    return placement;
}

void store_window_pos(
    WindowPos& pos, Qt::WindowStates state, const QRect& normalGeometry, const QRect& geometry)
{
    pos.fl = 0;
    if (state & Qt::WindowMinimized)
        pos.fl |= SWP_MINIMIZE;
    if (state & Qt::WindowMaximized)
        pos.fl |= SWP_MAXIMIZE;
    QRect normal = pos.fl != 0 ? normalGeometry : geometry;
    if (!normal.isValid())
        normal = geometry;
    pos.x = normal.x();
    pos.y = normal.y();
    pos.cx = span(normal.left(), normal.right());
    pos.cy = span(normal.top(), normal.bottom());
}

} // namespace tamrix
