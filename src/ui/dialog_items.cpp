#include "ui/dialog_items.h"

#include <limits>
#include <string_view>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QByteArray>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "settings/leading_decimal.h"

namespace tamrix {

QLabel* make_label(QWidget* dialog, int id, const QString& text)
{
    auto* label = new QLabel(text, dialog);
    label->setObjectName(QString::number(id));
    return label;
}

QPushButton* make_button(QWidget* dialog, int id, const QString& text)
{
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QString::number(id));
    return button;
}

namespace {

QWidget* find_item(const QWidget& dialog, int itemId)
{
    return dialog.findChild<QWidget*>(QString::number(itemId));
}

std::optional<std::string> text_or_nothing(const QWidget& dialog, int itemId)
{
    const QString text = item_text(dialog, itemId);
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}

} // namespace

QString item_text(const QWidget& dialog, int itemId)
{
    QWidget* item = find_item(dialog, itemId);
    if (auto* entry = qobject_cast<QLineEdit*>(item))
        return entry->text();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(item))
        return spin->text();
    if (auto* combo = qobject_cast<QComboBox*>(item))
        return combo->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(item))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(item))
        return label->text();
    if (auto* group = qobject_cast<QGroupBox*>(item))
        return group->title();
    return {};
}

void store_item_text(const QWidget& dialog, int itemId, SharedText& field)
{
    field.assign(text_or_nothing(dialog, itemId));
}

void store_item_text(const QWidget& dialog, int itemId, std::optional<std::string>& field)
{
    field = text_or_nothing(dialog, itemId);
}

std::int64_t item_number_from_text(const QString& text)
{
    const QByteArray bytes = text.left(ITEM_NUMBER_CHARACTERS).toUtf8();
    const LeadingDecimal number = read_leading_decimal(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    const auto magnitude = static_cast<std::int64_t>(number.magnitude);
    return number.negative ? -magnitude : magnitude;
}

std::int64_t read_item_number(const QWidget& dialog, int itemId)
{
    return item_number_from_text(item_text(dialog, itemId));
}

void show_item_number(QWidget& dialog, int itemId, std::int64_t value)
{
    const QString text = QString::number(value);
    QWidget* item = find_item(dialog, itemId);
    if (auto* entry = qobject_cast<QLineEdit*>(item))
        entry->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(item))
        combo->setEditText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(item))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(item))
        label->setText(text);
}

std::uint32_t clamp_to_field(std::int64_t value)
{
    if (value < 0)
        return 0;
    constexpr auto HIGHEST = std::numeric_limits<std::uint32_t>::max();
    if (value > static_cast<std::int64_t>(HIGHEST))
        return HIGHEST;
    return static_cast<std::uint32_t>(value);
}

} // namespace tamrix
