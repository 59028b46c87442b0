#pragma once
// The font chooser of the views: a family, a style, the effects and only
// the point sizes the program applies, with a sample at the chosen size.
#include <QDialog>
#include <QFont>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QListWidget;
class QPushButton;

class TFontDialog : public QDialog {
    Q_OBJECT
public:
    // Offers the sizes minPoints..maxPoints; a font outside them starts at
    // the nearest one.
    TFontDialog(const QFont& initial, int minPoints, int maxPoints, QWidget* parent = nullptr);

    QFont SelectedFont() const;

    QFontComboBox* ComboBoxFamily = nullptr;
    QComboBox* ComboBoxStyle = nullptr;
    QListWidget* ListSizes = nullptr;
    QCheckBox* CheckBoxStrikeOut = nullptr;
    QCheckBox* CheckBoxUnderline = nullptr;
    QLabel* LabelSample = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

private:
    void ShowSample();
};
