#include "ui/product_info_dialog.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/client_area.h"
#include "ui/ui_resources.h"

namespace tamrix {

ProductInfoDialog::ProductInfoDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QString::number(ID_PRODUCT_INFO));
    setWindowTitle(QStringLiteral("Product Information"));

    auto* name = new QLabel(QStringLiteral("Tamrix! 2.0"), this);
    name->setObjectName(QString::number(ID_PRODUCT_NAME));
    QFont large(QStringLiteral("Helvetica"), 20);
    large.setBold(true);
    large.setItalic(true);
    name->setFont(large);
    QPalette red = name->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    name->setPalette(red);
    name->setAlignment(Qt::AlignCenter);

    auto* notice = new QLabel(QStringLiteral("Copyright 2025-2026 the tamrix developers"), this);
    notice->setObjectName(QString::number(ID_PRODUCT_NOTICE));
    notice->setFont(QFont(QStringLiteral("Helvetica"), 8));
    notice->setAlignment(Qt::AlignCenter);

    auto* close = new QPushButton(this);
    close->setObjectName(QString::number(ID_DIALOG_OK));
    close->setIcon(program_icon());
    close->setIconSize(QSize(40, 40));
    close->setFixedSize(60, 44);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(notice);
    layout->addWidget(close, 0, Qt::AlignHCenter);

    adjustSize();
    if (owner)
        center_on_owner(*this, *owner);
}

} // namespace tamrix
