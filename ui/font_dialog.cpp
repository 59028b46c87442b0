#include "ui/font_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Style choices by index: bold 1, italic 2.
const char* const kStyles[] = {"Regular", "Bold", "Italic", "Bold Italic"};

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
} // namespace

TFontDialog::TFontDialog(const QFont& initial, int minPoints, int maxPoints, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FontDialog"));
    setWindowTitle(tr("Font"));

    ComboBoxFamily = named(new QFontComboBox, "ComboBoxFamily");
    ComboBoxFamily->setCurrentFont(initial);
    ComboBoxStyle = named(new QComboBox, "ComboBoxStyle");
    for (const char* style : kStyles)
        ComboBoxStyle->addItem(tr(style));
    ComboBoxStyle->setCurrentIndex((initial.bold() ? 1 : 0) | (initial.italic() ? 2 : 0));
    ListSizes = named(new QListWidget, "ListSizes");
    const int size = std::clamp(initial.pointSize() > 0 ? initial.pointSize() : minPoints, minPoints, maxPoints);
    for (int points = minPoints; points <= maxPoints; ++points) {
        auto* item = new QListWidgetItem(QString::number(points), ListSizes);
        item->setData(Qt::UserRole, points);
        if (points == size)
            ListSizes->setCurrentItem(item);
    }
    // Every size in view at once, no scrolling.
    ListSizes->setFixedHeight(ListSizes->sizeHintForRow(0) * ListSizes->count() + 2 * ListSizes->frameWidth());
    ListSizes->setFixedWidth(ListSizes->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 24);

    CheckBoxStrikeOut = named(new QCheckBox(tr("Stri&keout")), "CheckBoxStrikeOut");
    CheckBoxStrikeOut->setChecked(initial.strikeOut());
    CheckBoxUnderline = named(new QCheckBox(tr("&Underline")), "CheckBoxUnderline");
    CheckBoxUnderline->setChecked(initial.underline());
    auto* effects = named(new QGroupBox(tr("Effects")), "GroupEffects");
    auto* effectsLayout = new QVBoxLayout(effects);
    effectsLayout->addWidget(CheckBoxStrikeOut);
    effectsLayout->addWidget(CheckBoxUnderline);

    LabelSample = named(new QLabel(QStringLiteral("AaBbYyZz")), "LabelSample");
    LabelSample->setAlignment(Qt::AlignCenter);
    LabelSample->setMinimumHeight(48);
    auto* sample = named(new QGroupBox(tr("Sample")), "GroupSample");
    auto* sampleLayout = new QVBoxLayout(sample);
    sampleLayout->addWidget(LabelSample);

    auto* labelFamily = named(new QLabel(tr("&Font:")), "LabelFamily");
    labelFamily->setBuddy(ComboBoxFamily);
    auto* labelStyle = named(new QLabel(tr("Font st&yle:")), "LabelStyle");
    labelStyle->setBuddy(ComboBoxStyle);
    auto* labelSize = named(new QLabel(tr("&Size:")), "LabelSize");
    labelSize->setBuddy(ListSizes);

    auto* grid = new QGridLayout;
    grid->addWidget(labelFamily, 0, 0);
    grid->addWidget(labelStyle, 0, 1);
    grid->addWidget(labelSize, 0, 2);
    grid->addWidget(ComboBoxFamily, 1, 0, Qt::AlignTop);
    grid->addWidget(ComboBoxStyle, 1, 1, Qt::AlignTop);
    grid->addWidget(ListSizes, 1, 2, 2, 1, Qt::AlignTop);
    grid->addWidget(effects, 2, 0, 1, 2, Qt::AlignTop);
    // Across the dialog: the sample at the largest size shows whole.
    grid->addWidget(sample, 3, 0, 1, 3);
    grid->setColumnStretch(0, 1);

    auto* buttons = new QDialogButtonBox;
    ButtonOK = named(buttons->addButton(QDialogButtonBox::Ok), "ButtonOK");
    ButtonCancel = named(buttons->addButton(QDialogButtonBox::Cancel), "ButtonCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    connect(ComboBoxFamily, &QFontComboBox::currentFontChanged, this, [this] { ShowSample(); });
    connect(ComboBoxStyle, &QComboBox::currentIndexChanged, this, [this] { ShowSample(); });
    connect(ListSizes, &QListWidget::currentRowChanged, this, [this] { ShowSample(); });
    connect(CheckBoxStrikeOut, &QCheckBox::toggled, this, [this] { ShowSample(); });
    connect(CheckBoxUnderline, &QCheckBox::toggled, this, [this] { ShowSample(); });
    ShowSample();
}

QFont TFontDialog::SelectedFont() const
{
    QFont font = ComboBoxFamily->currentFont();
    const int style = ComboBoxStyle->currentIndex();
    font.setBold((style & 1) != 0);
    font.setItalic((style & 2) != 0);
    if (const QListWidgetItem* size = ListSizes->currentItem())
        font.setPointSize(size->data(Qt::UserRole).toInt());
    font.setStrikeOut(CheckBoxStrikeOut->isChecked());
    font.setUnderline(CheckBoxUnderline->isChecked());
    return font;
}

void TFontDialog::ShowSample()
{
    LabelSample->setFont(SelectedFont());
}
