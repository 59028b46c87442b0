#pragma once
// A check box drawn as a push button that stays pressed while checked, with
// its text centred; a click anywhere on the button toggles it, not only on
// its text.
#include <QCheckBox>
#include <QStyleOptionButton>
#include <QStylePainter>

class PushToggleBox : public QCheckBox {
public:
    explicit PushToggleBox(const QString& text, QWidget* parent = nullptr) : QCheckBox(text, parent) {}

    QSize sizeHint() const override
    {
        QStyleOptionButton option = buttonOption();
        const QSize text = fontMetrics().size(Qt::TextShowMnemonic, option.text);
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        painter.drawControl(QStyle::CE_PushButton, buttonOption());
    }

private:
    QStyleOptionButton buttonOption() const
    {
        QStyleOptionButton option;
        option.initFrom(this);
        option.text = text();
        if (isChecked())
            option.state |= QStyle::State_On | QStyle::State_Sunken;
        else if (isDown())
            option.state |= QStyle::State_Sunken;
        else
            option.state |= QStyle::State_Raised;
        return option;
    }
};
