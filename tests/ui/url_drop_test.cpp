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

bool drag_accepted(QLineEdit& field, const QMimeData& data, Qt::DropActions actions)
{
    QDragEnterEvent event(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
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
            { "one file", urls({ "file:///tmp/site.url" }), DropKind::URL_FILE },
            { "text", text("http://example.com/\nsecond line"), DropKind::URL_TEXT },
            { "blank text", text("  \nhttp://late.example/"), DropKind::NONE },
            { "nothing", std::make_unique<QMimeData>(), DropKind::NONE },
        };
        for (const Case& c : cases)
            QVERIFY2(classify_drop(*c.data) == c.kind, c.name);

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
            { "long line cut", QByteArray(600, 'x'), QString(500, QLatin1Char('x')) },
            { "internet shortcut", "[InternetShortcut]\r\nURL=http://short.example/\r\n",
                QStringLiteral("http://short.example/") },
            { "desktop link", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://link.example/x\n",
                QStringLiteral("http://link.example/x") },
            { "empty", "", QString() },
        };
        for (const Case& c : cases) {
            const std::optional<QString> url
                = read_url_file(write_file(folder, QStringLiteral("f"), c.contents));
            QVERIFY2(url.has_value(), c.name);
            QCOMPARE(*url, c.expected);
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

        // A batch disables the field: nothing can be dropped.
        field.setEnabled(false);
        QVERIFY(!drag_accepted(field, *link, Qt::CopyAction));
        drop(field, *text(QStringLiteral("http://ignored.example/")));
        QCOMPARE(field.text(), QStringLiteral("http://from.file/"));
    }
};

QTEST_MAIN(UrlDropTest)
#include "url_drop_test.moc"
