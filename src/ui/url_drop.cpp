#include "ui/url_drop.h"

#include <string_view>

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "base/url.h"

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

// Enough of a file for a link file's groups and its URL line.
constexpr qint64 URL_FILE_READ_LIMIT = qint64 { 64 } * 1024;

// A text that parse_url splits into a schema and a host.
bool names_a_server(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const UrlParts parts
        = parse_url(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return parts.schema && *parts.schema && parts.host && *parts.host;
}

enum class LinkFileKind { NONE, INTERNET_SHORTCUT, DESKTOP_ENTRY };

// Link files are INI texts: blank and comment lines may come before the
// group that names the kind.
LinkFileKind link_file_kind(const QStringList& lines)
{
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))
            || trimmed.startsWith(QLatin1Char(';')))
            continue;
        // Windows' INI names ignore letter case, desktop entries' do not.
        if (trimmed.compare(QLatin1String("[InternetShortcut]"), Qt::CaseInsensitive) == 0)
            return LinkFileKind::INTERNET_SHORTCUT;
        if (trimmed == QLatin1String("[Desktop Entry]"))
            return LinkFileKind::DESKTOP_ENTRY;
        return LinkFileKind::NONE;
    }
    return LinkFileKind::NONE;
}

// The URL of a link file: the "URL" key of its first group, for a desktop
// entry only when it is of type "Link"; empty when there is none.
QString link_file_url(const QStringList& lines, LinkFileKind kind)
{
    const Qt::CaseSensitivity keyCase
        = kind == LinkFileKind::INTERNET_SHORTCUT ? Qt::CaseInsensitive : Qt::CaseSensitive;
    bool inGroup = false;
    bool isLink = kind == LinkFileKind::INTERNET_SHORTCUT;
    QString url;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (inGroup)
                break; // only the first group counts
            inGroup = true;
            continue;
        }
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0)
            continue;
        const QString key = trimmed.left(equals).trimmed();
        const QString value = trimmed.mid(equals + 1).trimmed();
        if (key.compare(QLatin1String("URL"), keyCase) == 0 && url.isEmpty())
            url = value;
        else if (kind == LinkFileKind::DESKTOP_ENTRY && key == QLatin1String("Type"))
            isLink = value == QLatin1String("Link");
    }
    return isLink ? url.left(DROPPED_URL_LIMIT) : QString();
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
            dragKind.reset();
            return true;
        case QEvent::Drop:
            accept_drop(*static_cast<QDropEvent*>(event));
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    // The default operation or a copy. Qt proposes a copy unless the user
    // forces another operation with a modifier key (Shift for a move) or the
    // source offers no copy. A forced move is refused only as long as the
    // key is held: every move over the field is answered afresh.
    static bool copy_operation(const QDropEvent& event)
    {
        return (event.possibleActions() & Qt::CopyAction)
            && event.proposedAction() == Qt::CopyAction;
    }

    // What the drag carries, found out once when it enters: a URL object's
    // file is read for that, and it may be gone by the time of the drop.
    DropKind kind_of(const QDropEvent& event)
    {
        if (!dragKind)
            dragKind = event.mimeData() ? classify_drop(*event.mimeData()) : DropKind::NONE;
        return *dragKind;
    }

    bool acceptable(const QDropEvent& event)
    {
        return event.mimeData() && copy_operation(event) && kind_of(event) != DropKind::NONE
            && entry->isEnabled();
    }

    void answer_drag_over(QDragMoveEvent& event)
    {
        if (event.type() == QEvent::DragEnter)
            dragKind.reset();
        if (!acceptable(event)) {
            event.ignore();
            return;
        }
        event.setDropAction(Qt::CopyAction);
        event.accept();
    }

    void accept_drop(QDropEvent& event)
    {
        const bool taken = acceptable(event);
        const DropKind kind = kind_of(event);
        dragKind.reset();
        if (!taken) {
            event.ignore();
            return;
        }
        event.setDropAction(Qt::CopyAction);
        event.accept();
        const QMimeData& data = *event.mimeData();
        if (kind == DropKind::URL_TEXT) {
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
    std::optional<DropKind> dragKind; // of the drag over the field, once known
};

} // namespace

DropKind classify_drop(const QMimeData& data)
{
    if (data.hasUrls()) {
        const QList<QUrl> urls = data.urls();
        if (urls.size() != 1 || urls.front().isEmpty())
            return DropKind::NONE;
        if (!urls.front().isLocalFile())
            return DropKind::URL_TEXT;
        const std::optional<QString> url = read_url_file(urls.front().toLocalFile());
        return url && !url->isEmpty() ? DropKind::URL_FILE : DropKind::NONE;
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
    QString text = QString::fromUtf8(file.read(URL_FILE_READ_LIMIT));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (const LinkFileKind kind = link_file_kind(lines); kind != LinkFileKind::NONE)
        return link_file_url(lines, kind);
    const QString line = first_line(text);
    return names_a_server(line) ? line : QString();
}

void accept_url_drops(QLineEdit& entryField)
{
    entryField.setAcceptDrops(true);
    entryField.installEventFilter(new UrlDropFilter(entryField));
}

} // namespace tamrix
