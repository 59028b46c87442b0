#pragma once
// Small makers for the controls of the settings dialogs: a control with its
// object name and hint, a word-wrapped explanatory label, and a number whose
// edit is read-only so that only its arrows change it.
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>

template <class W>
W* NamedControl(W* w, const char* name, const char* hint = nullptr)
{
    w->setObjectName(QString::fromLatin1(name));
    if (hint)
        w->setToolTip(QString::fromLatin1(hint));
    return w;
}

inline QLabel* WrappedLabel(const char* name, const char* text)
{
    auto* label = NamedControl(new QLabel(QString::fromLatin1(text)), name);
    label->setWordWrap(true);
    return label;
}

inline QSpinBox* ArrowsOnlySpinBox(const char* name, int from, int to, const char* hint)
{
    auto* spin = NamedControl(new QSpinBox, name, hint);
    spin->setRange(from, to);
    if (auto* edit = spin->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    return spin;
}
