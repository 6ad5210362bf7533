// Dropping a URL onto the URL entry field: one dragged object that carries a
// URL (a link from a browser, a URL as text, or a file that holds one) puts
// its URL into the field; nothing is started.
#pragma once

#include <optional>

#include <QObject>
#include <QString>

class QLineEdit;
class QMimeData;

namespace tamrix {

// Longest URL text a drop puts into the field.
inline constexpr int DROPPED_URL_LIMIT = 500;

// What a drag carries: exactly one link to put into the field as it is
// (URL_TEXT, also a single text), exactly one local file that holds a URL
// (URL_FILE, read again when dropped), or nothing acceptable (NONE: no data,
// several objects, other data, a file that holds no URL or cannot be read).
// Reads the file of a URL_FILE candidate.
enum class DropKind { NONE, URL_TEXT, URL_FILE };
DropKind classify_drop(const QMimeData& data);

// The text a URL_TEXT drop puts into the field: the link, or the first line
// of the text, at most DROPPED_URL_LIMIT characters.
QString dropped_text(const QMimeData& data);

// The URL in a URL object's file. A link file ("[InternetShortcut]", or a
// "[Desktop Entry]" of "Type=Link") gives the value of its "URL=" line; any
// other file its first line when parse_url finds a schema and a host in it.
// At most DROPPED_URL_LIMIT characters. nullopt when the file cannot be
// opened; an empty text when it holds no URL.
std::optional<QString> read_url_file(const QString& path);

// Watches the entry field for drags: accepts the acceptable ones while the
// field is enabled and the operation is the default one or a copy (a move
// forced with Shift is refused, as long as it is forced), and replaces the
// field's text on drop. A URL object whose file cannot be read by then sounds
// the alarm and changes nothing. Owned by the field.
void accept_url_drops(QLineEdit& entryField);

} // namespace tamrix
