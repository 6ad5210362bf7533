// Reading and writing the controls of a dialog by their id (their object
// name): texts into settings fields, numbers in and out of entry fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "settings/shared_text.h"

class QLabel;
class QPushButton;
class QWidget;

namespace tamrix {

// A static text or push button of dialog, named by its id.
QLabel* make_label(QWidget* dialog, int id, const QString& text);
QPushButton* make_button(QWidget* dialog, int id, const QString& text);

// Longest prefix of an item's text that read_item_number looks at.
inline constexpr int ITEM_NUMBER_CHARACTERS = 14;

// The text of dialog's child named itemId: an entry field, spin button, combo
// box, button, static or group box. Empty when there is no such child.
QString item_text(const QWidget& dialog, int itemId);

// Replaces field by the item's text: an empty text leaves the field not set,
// any other text is taken whole (as UTF-8).
void store_item_text(const QWidget& dialog, int itemId, SharedText& field);
void store_item_text(const QWidget& dialog, int itemId, std::optional<std::string>& field);

// The number at the start of text's first 14 characters: leading blanks and
// a sign are allowed, the digits end at the first other character, no digits
// give 0. Fourteen characters always fit, so nothing overflows.
std::int64_t item_number_from_text(const QString& text);

// item_number_from_text over the item's text.
std::int64_t read_item_number(const QWidget& dialog, int itemId);

// Sets the item's text to value in decimal, a minus sign before negatives.
void show_item_number(QWidget& dialog, int itemId, std::int64_t value);

// value kept to the range of an unsigned 32-bit settings field: negatives
// become 0, larger values the highest.
std::uint32_t clamp_to_field(std::int64_t value);

} // namespace tamrix
