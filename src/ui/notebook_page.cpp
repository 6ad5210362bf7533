#include "ui/notebook_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/help_window.h"

namespace tamrix {

namespace {

constexpr int PAGE_FONT_POINTS = 10;

QString page_text(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

NotebookPage::NotebookPage(const DialogContext& context, int dialogId, QWidget* parent)
    : QWidget(parent)
    , settings(*context.settings)
{
    setObjectName(QString::number(dialogId));
    QFont font(QStringLiteral("Helvetica"), PAGE_FONT_POINTS);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
}

QLabel* make_static(QWidget* parent, int id, const char* text)
{
    auto* label = new QLabel(page_text(text), parent);
    label->setObjectName(QString::number(id));
    return label;
}

QLineEdit* make_entry(QWidget* parent, int id, int textLimit)
{
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::number(id));
    entry->setMaxLength(textLimit);
    return entry;
}

QCheckBox* make_check_box(QWidget* parent, int id, const char* text)
{
    auto* box = new QCheckBox(page_text(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

QRadioButton* make_radio_button(QWidget* parent, int id, const char* text)
{
    auto* button = new QRadioButton(page_text(text), parent);
    button->setObjectName(QString::number(id));
    return button;
}

QGroupBox* make_group_box(QWidget* parent, int id, const char* text)
{
    auto* box = new QGroupBox(page_text(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

QPushButton* make_help_button(QWidget* parent, int id)
{
    auto* button = new QPushButton(QStringLiteral("Help"), parent);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    QObject::connect(button, &QPushButton::clicked, button, [button] { show_help_for(button); });
    return button;
}

void fill_entry(QLineEdit& entry, const SharedText& field)
{
    if (const auto value = field.get())
        entry.setText(QString::fromStdString(*value));
}

void add_help_row(QWidget& page, QBoxLayout& layout, int helpId)
{
    layout.addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(make_help_button(&page, helpId));
    row->addStretch(1);
    layout.addLayout(row);
}

std::uint32_t with_bit(std::uint32_t flags, std::uint32_t bit, bool on)
{
    return on ? flags | bit : flags & ~bit;
}

} // namespace tamrix
