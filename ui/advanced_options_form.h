#pragma once
// The advanced options dialog: classification tuning, plug-in after-calls,
// the login delimiter, the mailbox collision policy and the line counts of
// previews and rules. It edits copies; the caller stores them on OK.
#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The collision choices: their texts and hints, and what each stores.
struct CollisionChoice {
    const char* text;
    int safeInboundOutbound;
    bool weakMaildropLock;
    const char* hint;
};
extern const CollisionChoice kCollisionChoices[4];

// A value strictly between 0 and 1 as the dialog shows it: "%5.2f" when
// that reads back as the same value, else the shortest exact decimal text.
QString UnitIntervalText(float value);
// The leading decimal number of a text (blanks, a sign, digits, a point
// and digits); anything unreadable is 0. A value that is not strictly
// between 0 and 1 once held as a setting gives def.
float ReadUnitInterval(const QString& text, float def);

class TAdvancedOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TAdvancedOptionsForm(QWidget* parent = nullptr);

    void FormShow();
    void ComboBoxCollisionChange();
    void CheckBoxBinaryWeightClick();
    void ButtonDefaultClick();

    QLabel* LabelThreshold = nullptr;
    QLineEdit* EditThreshold = nullptr;
    QCheckBox* CheckBoxBinaryWeight = nullptr;
    QLabel* LabelBinaryWeight = nullptr;
    QLineEdit* EditWeight = nullptr;
    QCheckBox* CheckBoxAfterCalls = nullptr;
    QLabel* LabelBodyLines = nullptr;
    QSpinBox* UpDownBodyLines = nullptr;
    QLabel* LabelSymbol = nullptr;
    QComboBox* ComboBoxSymbol = nullptr;
    QLabel* LabelCollision = nullptr;
    QComboBox* ComboBoxCollision = nullptr;
    QLabel* LabelPreviewLines = nullptr;
    QSpinBox* UpDownPreviewLines = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonDefault = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
