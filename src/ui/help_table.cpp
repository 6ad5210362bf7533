#include "ui/help_table.h"

#include <array>
#include <span>

namespace tamrix {

namespace {

// One item of a subtable: the ids first..last (most rows name one id) and
// the panel they show.
struct HelpItem {
    int first;
    int last;
    int panel;
};

constexpr HelpItem one(int id, int panel)
{
    return { id, id, panel };
}

// clang-format off
// Subtable 1000: the main window's menus and their items.
constexpr std::array MAIN_ITEMS {
    one(110, 2003), one(111, 2003),
    one(120, 2001), one(121, 2001), one(122, 2001),
    one(130, 2004), one(132, 2004), one(131, 2004),
};

// Subtable 1010: the setup notebook's pages and their controls, page by
// page; the first row naming an id wins.
constexpr std::array SETUP_ITEMS {
    one(1100, 2005), one(1102, 2005), one(1103, 2005), one(1105, 2005),
    one(1106, 2005), one(1108, 2005), one(1110, 2005), one(1112, 2005),
    one(1113, 2005),
    one(1200, 2006), one(1202, 2006), one(1205, 2006),
    one(1500, 2008), one(1502, 2008), one(1503, 2008), one(1504, 2008),
    one(1505, 2008), one(1506, 2008),
    one(1300, 2007), one(1303, 2007), one(1305, 2007), one(1307, 2007),
    one(1313, 2007), one(1315, 2007), one(1316, 2007), one(1317, 2007),
    one(1319, 2007), one(1320, 2007), one(1321, 2007), one(1322, 2007),
    one(1800, 2011), HelpItem { 1802, 1815, 2011 }, one(1817, 2011),
};
// clang-format on

// Subtables 1020, 1030 and 1040: the OK or Close button of each box.
constexpr std::array PRODUCT_INFO_ITEMS { one(1, 2002) };
constexpr std::array SERVER_LIST_ITEMS { one(1, 2009) };
constexpr std::array SERVER_ITEMS { one(1, 2010) };

// Help table 100: a window, its subtable and its extended panel.
struct HelpWindow {
    int window;
    std::span<const HelpItem> items;
    int panel;
};

constexpr std::array HELP_WINDOWS {
    HelpWindow { HELP_WINDOW_MAIN, MAIN_ITEMS, 2000 },
    HelpWindow { HELP_WINDOW_SETUP, SETUP_ITEMS, 2001 },
    HelpWindow { HELP_WINDOW_PRODUCT_INFO, PRODUCT_INFO_ITEMS, 2002 },
    HelpWindow { HELP_WINDOW_SERVER_LIST, SERVER_LIST_ITEMS, 2009 },
    HelpWindow { HELP_WINDOW_SERVER, SERVER_ITEMS, 2010 },
};

const HelpWindow* find_window(int windowId)
{
    for (const HelpWindow& window : HELP_WINDOWS) {
        if (window.window == windowId)
            return &window;
    }
    return nullptr;
}

} // namespace

int help_item_panel(int windowId, int itemId)
{
    const HelpWindow* window = find_window(windowId);
    if (!window)
        return 0;
    // The first row that names the item wins.
    for (const HelpItem& item : window->items) {
        if (itemId >= item.first && itemId <= item.last)
            return item.panel;
    }
    return 0;
}

int help_panel_for(int windowId, int itemId)
{
    const HelpWindow* window = find_window(windowId);
    if (!window)
        return 0;
    const int own = help_item_panel(windowId, itemId);
    return own != 0 ? own : window->panel;
}

} // namespace tamrix
