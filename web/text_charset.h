#pragma once
// The charset a report mail or page is written in. The program's texts are
// in the system code page; a mail or page that names another charset gets
// its text converted into it by the text library, so that what it declares
// is what it holds.
#include <QByteArray>

#include <cstdint>

struct TextCharset {
    QByteArray name;         // the charset to declare
    std::uint8_t from = 0;   // the system code page's id
    std::uint8_t to = 0;     // the declared charset's id; 0: no conversion
};

// The named charset when the text library converts the system code page into
// it and keeps ASCII as it is (mail headers and HTML markup); otherwise
// UTF-8, which the text is in on a current system.
TextCharset ChooseTextCharset(const QByteArray& named);

// A text of the system code page in the chosen charset; a character the
// charset cannot hold becomes "?".
QByteArray InTextCharset(const QByteArray& text, const TextCharset& charset);
