#pragma once

#include <QString>

class QPushButton;

// A small icon button held by a table delegate: the icon name, an owned push
// button without parent and an integer state. Deleting the record deletes
// the button.
struct DelegateIconButton {
    DelegateIconButton() = default;
    ~DelegateIconButton();
    DelegateIconButton(const DelegateIconButton &) = delete;
    DelegateIconButton &operator=(const DelegateIconButton &) = delete;

    QString iconName;
    QPushButton *button = nullptr;
    int state = 0;
};

// Fills `target` in place: a new parentless push button (an earlier one is
// deleted), state 0, the icon name, and a style sheet that shows
// ":/icon/icon/<name>.png" with its "-hover" and "-pressed" forms on a
// transparent, borderless button. A missing image shows no picture.
void createIconButton(DelegateIconButton &target, const QString &iconName);
