#include "ui/url_drop.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

namespace tamrix {

namespace {

QString first_line(const QString& text)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    QString line = end < 0 ? text : text.left(end);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line.left(DROPPED_URL_LIMIT);
}

// Link files keep their URL in a "URL=" line below a group header.
bool is_link_file_header(const QString& line)
{
    return line == QLatin1String("[InternetShortcut]") || line == QLatin1String("[Desktop Entry]");
}

class UrlDropFilter : public QObject {
public:
    explicit UrlDropFilter(QLineEdit& field)
        : QObject(&field)
        , entry(&field)
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            answer_drag_over(*static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop:
            accept_drop(*static_cast<QDropEvent*>(event));
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    static bool acceptable(const QDropEvent& event)
    {
        return event.mimeData() && (event.possibleActions() & Qt::CopyAction)
            && classify_drop(*event.mimeData()) != DropKind::NONE;
    }

    void answer_drag_over(QDragMoveEvent& event)
    {
        if (!acceptable(event) || !entry->isEnabled()) {
            event.ignore();
            return;
        }
        event.setDropAction(Qt::CopyAction);
        event.accept();
    }

    void accept_drop(QDropEvent& event)
    {
        if (!acceptable(event) || !entry->isEnabled()) {
            event.ignore();
            return;
        }
        event.setDropAction(Qt::CopyAction);
        event.accept();
        const QMimeData& data = *event.mimeData();
        if (classify_drop(data) == DropKind::URL_TEXT) {
            entry->setText(dropped_text(data));
            return;
        }
        // The file is read once the drop has ended for its source.
        const QString path = data.urls().front().toLocalFile();
        QMetaObject::invokeMethod(
            this, [this, path] { read_dropped_url(path); }, Qt::QueuedConnection);
    }

    void read_dropped_url(const QString& path)
    {
        const std::optional<QString> url = read_url_file(path);
        if (!url) {
            QApplication::beep();
            return;
        }
        if (!url->isEmpty() && entry)
            entry->setText(*url);
    }

    QPointer<QLineEdit> entry;
};

} // namespace

DropKind classify_drop(const QMimeData& data)
{
    if (data.hasUrls()) {
        const QList<QUrl> urls = data.urls();
        if (urls.size() != 1 || urls.front().isEmpty())
            return DropKind::NONE;
        return urls.front().isLocalFile() ? DropKind::URL_FILE : DropKind::URL_TEXT;
    }
    if (data.hasText() && !first_line(data.text()).trimmed().isEmpty())
        return DropKind::URL_TEXT;
    return DropKind::NONE;
}

QString dropped_text(const QMimeData& data)
{
    if (data.hasUrls() && !data.urls().isEmpty())
        return QString::fromLatin1(data.urls().front().toEncoded()).left(DROPPED_URL_LIMIT);
    return first_line(data.text());
}

std::optional<QString> read_url_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Enough for a link file's header and its URL line.
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    const QString line = first_line(text);
    if (!is_link_file_header(line.trimmed()))
        return line;
    for (const QString& entry : text.split(QLatin1Char('\n'))) {
        const QString trimmed = entry.trimmed();
        if (trimmed.startsWith(QLatin1String("URL=")))
            return trimmed.mid(4).left(DROPPED_URL_LIMIT);
    }
    return QString();
}

void accept_url_drops(QLineEdit& entryField)
{
    entryField.setAcceptDrops(true);
    entryField.installEventFilter(new UrlDropFilter(entryField));
}

} // namespace tamrix
