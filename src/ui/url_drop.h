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
// (URL_FILE, read when dropped), or nothing acceptable (NONE: no data,
// several objects, other data).
enum class DropKind { NONE, URL_TEXT, URL_FILE };
DropKind classify_drop(const QMimeData& data);

// The text a URL_TEXT drop puts into the field: the link, or the first line
// of the text, at most DROPPED_URL_LIMIT characters.
QString dropped_text(const QMimeData& data);

// The URL in a URL object's file: the first line, at most DROPPED_URL_LIMIT
// characters; for a link file in INI form ("[InternetShortcut]" or
// "[Desktop Entry]") the value of its "URL=" line. nullopt when the file
// cannot be read; an empty text when it holds nothing.
std::optional<QString> read_url_file(const QString& path);

// Watches the entry field for drags: accepts the acceptable ones with the
// copy operation while the field is enabled, and replaces its text on drop.
// A URL object whose file cannot be read sounds the alarm and changes
// nothing. Owned by the field.
void accept_url_drops(QLineEdit& entryField);

} // namespace tamrix
