#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "settings/string_list.h"
#include "support/list_texts.h"

namespace tamrix {
namespace {

using test::texts_of;

TEST(StringList, NewListIsEmpty)
{
    StringList list;
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list.pending, 0);
    EXPECT_EQ(list.taken, 0);
    EXPECT_EQ(list_take(list), nullptr);
    EXPECT_EQ(list_contains(list, ""), 0);
}

TEST(StringList, AddKeepsOrderFieldsAndCounts)
{
    StringList list;
    StringEntry* page = list_add(list, "http://h.invalid/", 1, nullptr, false);
    ASSERT_NE(page, nullptr);
    StringEntry* image = list_add(list, "http://h.invalid/a.gif", 2, page, false);
    ASSERT_NE(image, nullptr);

    EXPECT_EQ(list.head, page);
    EXPECT_EQ(list.tail, image);
    EXPECT_EQ(list.cursor, page);
    EXPECT_EQ(page->next, image);
    EXPECT_EQ(image->next, nullptr);
    EXPECT_EQ(image->depth, 2);
    EXPECT_EQ(image->parent, page);
    EXPECT_EQ(image->retries, 0u);
    EXPECT_EQ(image->state, ENTRY_PENDING);
    EXPECT_EQ(list.pending, 2);
    EXPECT_EQ(list.taken, 0);
}

TEST(StringList, DuplicateTestIgnoresCaseAndCoversTakenEntries)
{
    StringList list;
    ASSERT_NE(list_add(list, "http://Host.invalid/Page", 1, nullptr, false), nullptr);
    ASSERT_NE(list_take(list), nullptr);

    struct Case {
        const char* text;
        int contained;
    };

    const Case cases[] = {
        { "http://Host.invalid/Page", 1 },
        { "HTTP://HOST.INVALID/PAGE", 1 },
        { "http://host.invalid/page", 1 },
        { "http://host.invalid/page/", 0 },
        { "http://host.invalid/pag", 0 },
        { "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list_contains(list, c.text), c.contained);
        StringEntry* added = list_add(list, c.text, 1, nullptr, false);
        EXPECT_EQ(added == nullptr, c.contained == 1);
    }
    // A refused duplicate leaves the list as it was.
    const int pendingBefore = list.pending;
    EXPECT_EQ(list_add(list, "http://HOST.invalid/page", 1, nullptr, false), nullptr);
    EXPECT_EQ(list.pending, pendingBefore);

    // With duplicates allowed the same text goes in again.
    StringEntry* again = list_add(list, "http://HOST.invalid/page", 3, nullptr, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(list.tail, again);
    EXPECT_EQ(again->text, "http://HOST.invalid/page");
}

TEST(StringList, TakeFollowsTheCursorAndResumesAfterNewEntries)
{
    StringList list;
    list_add(list, "a", 1, nullptr, false);
    list_add(list, "b", 1, nullptr, false);

    StringEntry* first = list_take(list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "a");
    EXPECT_EQ(list_take(list)->text, "b");
    EXPECT_EQ(list_take(list), nullptr);
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list.pending, 0);
    EXPECT_EQ(list.taken, 2);

    // All entries were taken: a new one becomes the cursor at once.
    StringEntry* late = list_add(list, "c", 1, nullptr, false);
    EXPECT_EQ(list.cursor, late);
    EXPECT_EQ(list.pending, 1);
    EXPECT_EQ(list_take(list), late);
    EXPECT_EQ(list.taken, 3);
    EXPECT_EQ(list_take(list), nullptr);
}

TEST(StringList, RequeueRespectsTheRetryLimit)
{
    {
        SCOPED_TRACE("limit 0: no retry");
        StringList list;
        StringEntry* entry = list_add(list, "http://h.invalid/", 1, nullptr, false);
        EXPECT_EQ(list_requeue(list, *entry, 0), nullptr);
        EXPECT_EQ(entry->retries, 1u);
        EXPECT_EQ(list.pending, 1);
    }
    {
        SCOPED_TRACE("limit 2: two retries at the end of the queue, then none");
        StringList list;
        StringEntry* parent = list_add(list, "http://h.invalid/", 1, nullptr, false);
        StringEntry* entry = list_add(list, "http://h.invalid/x", 4, parent, false);
        list_add(list, "http://h.invalid/y", 4, parent, false);
        EXPECT_EQ(entry->redirects, 0u);
        entry->redirects = 7; // queued at the end of a chain of redirects
        EXPECT_EQ(entry->scanDepth, 4);
        entry->scanDepth = 5; // a part, scanned at its page's depth

        StringEntry* second = list_requeue(list, *entry, 2);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(list.tail, second);
        EXPECT_EQ(second->text, entry->text);
        EXPECT_EQ(second->depth, 4);
        EXPECT_EQ(second->parent, parent);
        EXPECT_EQ(second->retries, 1u);
        EXPECT_EQ(second->redirects, 7u) << "a retry is still the same chain";
        EXPECT_EQ(second->scanDepth, 5);
        EXPECT_EQ(second->state, ENTRY_PENDING);

        StringEntry* third = list_requeue(list, *second, 2);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(third->retries, 2u);
        EXPECT_EQ(third->redirects, 7u);
        EXPECT_EQ(list_requeue(list, *third, 2), nullptr);
        EXPECT_EQ(texts_of(list),
            (std::vector<std::string> { "http://h.invalid/", "http://h.invalid/x",
                "http://h.invalid/y", "http://h.invalid/x", "http://h.invalid/x" }));
    }
    {
        SCOPED_TRACE("the limit is compared unsigned");
        StringList list;
        StringEntry* entry = list_add(list, "u", 1, nullptr, false);
        EXPECT_NE(list_requeue(list, *entry, 0xFFFFFFFFu), nullptr);
    }
}

TEST(StringList, ClearForgetsEntriesAndTexts)
{
    StringList list;
    list_add(list, "http://h.invalid/1", 1, nullptr, false);
    list_add(list, "http://h.invalid/2", 1, nullptr, false);
    list_take(list);
    list_clear(list);

    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list.pending, 0);
    EXPECT_EQ(list.taken, 0);
    EXPECT_EQ(list_contains(list, "http://h.invalid/1"), 0);

    StringEntry* again = list_add(list, "HTTP://H.INVALID/1", 1, nullptr, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(list.head, again);
    EXPECT_EQ(list_take(list), again);
}

TEST(StringList, EntriesStayInPlaceWhileTheListGrows)
{
    // Windows and child entries keep pointers into the queue during a run.
    StringList list;
    StringEntry* first = list_add(list, "http://h.invalid/0", 1, nullptr, false);
    const std::string* firstText = &first->text;
    for (int i = 1; i < 100000; ++i)
        ASSERT_NE(
            list_add(list, "http://h.invalid/" + std::to_string(i), 2, first, false), nullptr);
    EXPECT_EQ(list.head, first);
    EXPECT_EQ(&first->text, firstText);
    EXPECT_EQ(first->text, "http://h.invalid/0");
    EXPECT_EQ(list.pending, 100000);
    EXPECT_EQ(list_contains(list, "HTTP://H.INVALID/0"), 1);
    EXPECT_EQ(list_contains(list, "http://h.invalid/99999"), 1);
    EXPECT_EQ(list_contains(list, "http://h.invalid/100000"), 0);
}

} // namespace
} // namespace tamrix
