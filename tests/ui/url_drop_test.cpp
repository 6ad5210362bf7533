// Dropping URLs onto the entry field: which drags are taken, what text they
// leave in the field, and URL objects read from their files.
#include <memory>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "ui/url_drop.h"

using namespace tamrix;

namespace {

std::unique_ptr<QMimeData> urls(const QStringList& list)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> converted;
    for (const QString& url : list)
        converted.append(QUrl(url));
    data->setUrls(converted);
    return data;
}

std::unique_ptr<QMimeData> text(const QString& value)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(value);
    return data;
}

QString write_file(const QTemporaryDir& folder, const QString& name, const QByteArray& contents)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

QString file_url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

// Modifier keys force an operation: Shift a move, Ctrl a copy.
bool drag_accepted(QLineEdit& field, const QMimeData& data, Qt::DropActions actions,
    Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QDragEnterEvent event(QPoint(5, 5), actions, &data, Qt::LeftButton, keys);
    event.ignore();
    QCoreApplication::sendEvent(&field, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

// A drag that has entered the field moves on over it.
bool drag_move_accepted(QLineEdit& field, const QMimeData& data, Qt::DropActions actions,
    Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QDragMoveEvent event(QPoint(6, 6), actions, &data, Qt::LeftButton, keys);
    event.ignore();
    QCoreApplication::sendEvent(&field, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

void drop(QLineEdit& field, const QMimeData& data)
{
    // As a real drag: it enters the field, then drops.
    QDragEnterEvent enter(
        QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &enter);
    QDropEvent event(
        QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &event);
    QCoreApplication::processEvents(); // the deferred read of a URL object
}

} // namespace

class UrlDropTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void which_drags_are_taken()
    {
        struct Case {
            const char* name;
            std::unique_ptr<QMimeData> data;
            DropKind kind;
        };

        Case cases[] = {
            { "one link", urls({ "http://example.com/a b" }), DropKind::URL_TEXT },
            { "two links", urls({ "http://a.example/", "http://b.example/" }), DropKind::NONE },
            { "text", text("http://example.com/\nsecond line"), DropKind::URL_TEXT },
            { "blank text", text("  \nhttp://late.example/"), DropKind::NONE },
            { "nothing", std::make_unique<QMimeData>(), DropKind::NONE },
        };
        for (const Case& c : cases)
            QVERIFY2(classify_drop(*c.data) == c.kind, c.name);

        // A local file is taken only when it holds a URL.
        QTemporaryDir folder;

        struct FileCase {
            const char* name;
            QByteArray contents;
            DropKind kind;
        };

        const FileCase files[] = {
            { "url first line", "http://example.com/\nmore\n", DropKind::URL_FILE },
            { "internet shortcut", "[InternetShortcut]\r\nURL=http://s.example/\r\n",
                DropKind::URL_FILE },
            { "desktop link", "[Desktop Entry]\nType=Link\nURL=http://d.example/\n",
                DropKind::URL_FILE },
            { "plain text", "Dear reader,\nhttp://example.com/\n", DropKind::NONE },
            { "no host", "mailto:someone@example.com\n", DropKind::NONE },
            { "empty", "", DropKind::NONE },
            { "desktop application", "[Desktop Entry]\nType=Application\nURL=http://a.example/\n",
                DropKind::NONE },
        };
        for (const FileCase& c : files) {
            const QString path = write_file(folder, QString::fromLatin1(c.name), c.contents);
            QVERIFY2(classify_drop(*urls({ file_url(path) })) == c.kind, c.name);
        }
        QVERIFY(classify_drop(*urls({ file_url(folder.filePath(QStringLiteral("gone"))) }))
            == DropKind::NONE);

        QCOMPARE(dropped_text(*text("http://example.com/\r\nsecond line")),
            QStringLiteral("http://example.com/"));
        QCOMPARE(dropped_text(*urls({ "http://example.com/a b" })),
            QStringLiteral("http://example.com/a%20b"));
        QCOMPARE(dropped_text(*text(QString(600, QLatin1Char('u')))).size(), 500);
    }

    void url_objects_are_read_from_their_files()
    {
        QTemporaryDir folder;

        struct Case {
            const char* name;
            QByteArray contents;
            QString expected;
        };

        const Case cases[] = {
            { "one line", "http://example.com/\n", QStringLiteral("http://example.com/") },
            { "second line ignored", "http://one.example/\r\nhttp://two.example/\n",
                QStringLiteral("http://one.example/") },
            { "long line cut", "http://long.example/" + QByteArray(600, 'x'),
                QStringLiteral("http://long.example/") + QString(480, QLatin1Char('x')) },
            { "internet shortcut", "[InternetShortcut]\r\nURL=http://short.example/\r\n",
                QStringLiteral("http://short.example/") },
            { "shortcut after a comment",
                "\xEF\xBB\xBF; saved\r\n[internetshortcut]\r\n"
                "url=http://bom.example/\r\n",
                QStringLiteral("http://bom.example/") },
            { "desktop link", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://link.example/x\n",
                QStringLiteral("http://link.example/x") },
            { "desktop link, type last", "[Desktop Entry]\nURL = http://late.example/\nType=Link\n",
                QStringLiteral("http://late.example/") },
            // Not a URL: nothing to put into the field.
            { "plain text", "Dear reader,\nhttp://example.com/\n", QString() },
            { "schema without host", "file:///etc/passwd\n", QString() },
            { "desktop application",
                "[Desktop Entry]\nType=Application\nExec=sh\nURL=http://app.example/\n",
                QString() },
            { "desktop entry without type", "[Desktop Entry]\nURL=http://notype.example/\n",
                QString() },
            { "shortcut without URL", "[InternetShortcut]\r\nIconIndex=0\r\n", QString() },
            { "URL in another group", "[InternetShortcut]\r\n[Other]\r\nURL=http://o.example/\r\n",
                QString() },
            { "empty", "", QString() },
        };
        for (const Case& c : cases) {
            const std::optional<QString> url
                = read_url_file(write_file(folder, QStringLiteral("f"), c.contents));
            QVERIFY2(url.has_value(), c.name);
            QVERIFY2(*url == c.expected, c.name);
        }
        QVERIFY(!read_url_file(folder.filePath(QStringLiteral("gone.url"))).has_value());
    }

    void drops_on_the_field()
    {
        QTemporaryDir folder;
        QLineEdit field;
        accept_url_drops(field);
        field.setText(QStringLiteral("typed"));

        const auto link = urls({ "http://example.com/" });
        QVERIFY(drag_accepted(field, *link, Qt::CopyAction | Qt::MoveAction));
        // A move that leaves no copy, two objects, or other data: refused.
        QVERIFY(!drag_accepted(field, *link, Qt::MoveAction));
        QVERIFY(!drag_accepted(
            field, *urls({ "http://a.example/", "http://b.example/" }), Qt::CopyAction));
        QVERIFY(!drag_accepted(field, QMimeData(), Qt::CopyAction));

        drop(field, *link);
        QCOMPARE(field.text(), QStringLiteral("http://example.com/")); // replaced, not inserted

        const QString file = write_file(folder, QStringLiteral("site.url"), "http://from.file/\n");
        drop(field, *urls({ QUrl::fromLocalFile(file).toString() }));
        QCOMPARE(field.text(), QStringLiteral("http://from.file/"));

        // A URL object whose file is gone, or an empty one, leaves the field.
        drop(field,
            *urls({ QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.url"))).toString() }));
        drop(field,
            *urls({ QUrl::fromLocalFile(write_file(folder, QStringLiteral("e.url"), ""))
                        .toString() }));
        QCOMPARE(field.text(), QStringLiteral("http://from.file/"));

        // A plain file is refused and, dropped anyway, leaves the field.
        const QString letter = write_file(folder, QStringLiteral("letter.txt"), "Dear reader,\n");
        QVERIFY(!drag_accepted(field, *urls({ file_url(letter) }), Qt::CopyAction));
        drop(field, *urls({ file_url(letter) }));
        QCOMPARE(field.text(), QStringLiteral("http://from.file/"));

        // A URL object deleted after it entered the field: the alarm, no change.
        const QString doomed = write_file(folder, QStringLiteral("doomed.url"), "http://doomed/\n");
        const auto doomedDrag = urls({ file_url(doomed) });
        QVERIFY(drag_accepted(field, *doomedDrag, Qt::CopyAction));
        QVERIFY(QFile::remove(doomed));
        QDropEvent late(
            QPointF(5, 5), Qt::CopyAction, doomedDrag.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &late);
        QVERIFY(late.isAccepted());
        QCoreApplication::processEvents();
        QCOMPARE(field.text(), QStringLiteral("http://from.file/"));

        // A batch disables the field: nothing can be dropped.
        field.setEnabled(false);
        QVERIFY(!drag_accepted(field, *link, Qt::CopyAction));
        drop(field, *text(QStringLiteral("http://ignored.example/")));
        QCOMPARE(field.text(), QStringLiteral("http://from.file/"));
    }

    // Only the default operation or a copy is taken; a forced move is refused
    // while it is forced, and the same drag is taken once it is not.
    void drag_operations()
    {
        QTemporaryDir folder;
        QLineEdit field;
        accept_url_drops(field);
        field.setText(QStringLiteral("typed"));
        const auto link = urls({ "http://example.com/" });
        const auto object = urls({ file_url(
            write_file(folder, QStringLiteral("site.url"), "http://object.example/\n")) });

        struct Case {
            const char* name;
            Qt::DropActions actions;
            Qt::KeyboardModifiers keys;
            bool taken;
        };

        const Case cases[] = {
            { "default of copy or move", Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, true },
            { "copy only", Qt::CopyAction, Qt::NoModifier, true },
            { "copy forced", Qt::CopyAction | Qt::MoveAction, Qt::ControlModifier, true },
            { "move forced", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, false },
            { "move forced, all offered", Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
                Qt::ShiftModifier, false },
            { "move only", Qt::MoveAction, Qt::NoModifier, false },
            { "link forced", Qt::CopyAction | Qt::LinkAction,
                Qt::ControlModifier | Qt::ShiftModifier, false },
            { "link only", Qt::LinkAction, Qt::NoModifier, false },
        };
        for (const Case& c : cases) {
            for (const QMimeData* data : { link.get(), object.get() }) {
                QVERIFY2(drag_accepted(field, *data, c.actions, c.keys) == c.taken, c.name);
                QVERIFY2(drag_move_accepted(field, *data, c.actions, c.keys) == c.taken, c.name);
            }
        }

        // Shift held on entering, then let go: the drag is taken after all.
        QVERIFY(!drag_accepted(field, *object, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier));
        QVERIFY(drag_move_accepted(field, *object, Qt::CopyAction | Qt::MoveAction));

        // Dropped with Shift held: refused, the field keeps its text.
        QDropEvent forced(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, link.get(),
            Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&field, &forced);
        QVERIFY(!forced.isAccepted());
        QCOMPARE(field.text(), QStringLiteral("typed"));
    }
};

QTEST_MAIN(UrlDropTest)
#include "url_drop_test.moc"
