// The stored window position read as a frame rectangle and state, and
// written back: every figure taken as it is, extremes included.
#include <cstdint>
#include <limits>
#include <optional>

#include <QtTest>

#include "ui/window_geometry.h"

using namespace tamrix;

namespace {

constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();

WindowPos stored(
    std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, std::uint32_t fl = 0)
{
    WindowPos pos;
    pos.x = x;
    pos.y = y;
    pos.cx = cx;
    pos.cy = cy;
    pos.fl = fl;
    return pos;
}

} // namespace

class WindowGeometryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void stored_position_becomes_a_placement()
    {
        struct Case {
            const char* name;
            WindowPos pos;
            std::optional<QRect> normal;
            bool minimised;
            bool maximised;
        };

        const Case cases[] = {
            { "nothing saved", stored(0, 0, 0, 0), std::nullopt, false, false },
            // A first start is shown normally, whatever the flags say.
            { "nothing saved, flags", stored(0, 0, 0, 0, SWP_MINIMIZE | SWP_MAXIMIZE), std::nullopt,
                false, false },
            { "ordinary", stored(110, 120, 500, 300), QRect(110, 120, 500, 300), false, false },
            { "maximised", stored(110, 120, 500, 300, SWP_MAXIMIZE), QRect(110, 120, 500, 300),
                false, true },
            { "minimised", stored(110, 120, 500, 300, SWP_MINIMIZE), QRect(110, 120, 500, 300),
                true, false },
            { "minimised from maximised", stored(1, 2, 3, 4, SWP_MINIMIZE | SWP_MAXIMIZE),
                QRect(1, 2, 3, 4), true, true },
            { "other flags ignored", stored(1, 2, 3, 4, 0x0001 | 0x8000), QRect(1, 2, 3, 4), false,
                false },
            // Placed where the window system puts such a frame: taken as stored.
            { "off-screen", stored(-5000, 9000, 500, 300), QRect(-5000, 9000, 500, 300), false,
                false },
            { "negative place", stored(-8, -30, 640, 480), QRect(-8, -30, 640, 480), false, false },
            { "zero size somewhere", stored(10, 20, 0, 0), QRect(10, 20, 0, 0), false, false },
            { "one figure only", stored(0, 0, 0, 1), QRect(0, 0, 0, 1), false, false },
            { "negative size", stored(10, 20, -1, -300), QRect(10, 20, -1, -300), false, false },
            { "oversized", stored(0, 0, 100000, 90000), QRect(0, 0, 100000, 90000), false, false },
            // Edges beyond int wrap around as 32-bit arithmetic gives them.
            { "edges wrap", stored(MAX, MIN, MAX, MIN), QRect(QPoint(MAX, MIN), QPoint(-3, -1)),
                false, false },
            { "widest", stored(MIN, 0, MAX, 1), QRect(QPoint(MIN, 0), QPoint(-2, 0)), false,
                false },
        };
        for (const Case& c : cases) {
            const WindowPlacement placement = window_placement(c.pos);
            QVERIFY2(placement.normal == c.normal, c.name);
            QVERIFY2(placement.minimised == c.minimised, c.name);
            QVERIFY2(placement.maximised == c.maximised, c.name);
            if (!placement.normal)
                continue;
            // Stored again, the rectangle gives back the figures it came from.
            WindowPos again = stored(7, 7, 7, 7);
            store_window_pos(again, {}, QRect(), *placement.normal);
            QVERIFY2(again.x == c.pos.x && again.y == c.pos.y, c.name);
            QVERIFY2(again.cx == c.pos.cx && again.cy == c.pos.cy, c.name);
        }
    }

    void frame_state_is_stored()
    {
        const QRect normal(110, 120, 500, 300);
        const QRect frame(0, 0, 1920, 1080);

        struct Case {
            const char* name;
            Qt::WindowStates state;
            QRect normalGeometry;
            std::uint32_t fl;
            QRect kept;
        };

        const Case cases[] = {
            // Neither flag: the frame's own rectangle, whatever the normal one says.
            { "normal", Qt::WindowNoState, normal, 0, frame },
            { "full screen", Qt::WindowFullScreen, normal, 0, frame },
            { "maximised", Qt::WindowMaximized, normal, SWP_MAXIMIZE, normal },
            { "minimised", Qt::WindowMinimized, normal, SWP_MINIMIZE, normal },
            { "minimised from maximised", Qt::WindowMinimized | Qt::WindowMaximized, normal,
                SWP_MINIMIZE | SWP_MAXIMIZE, normal },
            { "no valid normal rectangle", Qt::WindowMaximized, QRect(), SWP_MAXIMIZE, frame },
            { "empty normal rectangle", Qt::WindowMinimized, QRect(5, 5, 0, 0), SWP_MINIMIZE,
                frame },
        };
        for (const Case& c : cases) {
            WindowPos pos = stored(1, 2, 3, 4, 0x0001);
            pos.hwnd = 77;
            pos.reserved2 = 88;
            store_window_pos(pos, c.state, c.normalGeometry, frame);
            QVERIFY2(pos.fl == c.fl, c.name);
            QVERIFY2(QRect(pos.x, pos.y, pos.cx, pos.cy) == c.kept, c.name);
            // The words the window does not use stay as the profile had them.
            QVERIFY2(pos.hwnd == 77 && pos.reserved2 == 88, c.name);
        }
    }
};

QTEST_GUILESS_MAIN(WindowGeometryTest)
#include "window_geometry_test.moc"
