/*
 * Fills a delegate's icon record with a new style-sheet-drawn push button, and deletes that button
 * when the record is destroyed or refilled.
 */
#include "widgets/DelegateIconButton.h"

#include <QPushButton>

DelegateIconButton::~DelegateIconButton()
{
    delete button;
}

void createIconButton(DelegateIconButton &target, const QString &iconName)
{
    // Deleting a null pointer does nothing, so a first call on an empty record is fine.
    delete target.button;
    target.button = new QPushButton();
    target.state = 0;
    target.iconName = iconName;
    const QString base = QStringLiteral(":/icon/icon/") + iconName;
    // QString::arg replaces every %1 with the same base path, so all three image URLs share the
    // resource prefix and icon name.
    target.button->setStyleSheet(QStringLiteral("QPushButton { border: none; background-color: transparent; "
                                                "image: url(%1.png); }\n"
                                                "QPushButton:hover { image: url(%1-hover.png); }\n"
                                                "QPushButton:pressed { image: url(%1-pressed.png); }")
                                     .arg(base));
}
