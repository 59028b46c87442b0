#pragma once
// The stored form of the user's font: "name,charset,colour,size,style".
#include <QByteArray>

struct FontSpec {
    QByteArray name = "MS Shell Dlg";
    int charset = 0;
    int color = 0;
    int size = 8;
    int style = 0;  // bold 1, italic 2, underline 4, strike-out 8

    // Starts from the defaults; takes the text's first 99 characters, split
    // at runs of commas; an item applies only when every item before it was
    // present; a number that is not one reads as 0.
    static FontSpec FromString(const QByteArray& text);
    QByteArray ToString() const;
};
