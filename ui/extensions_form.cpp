/*
 * Lists the installed plugins in a five-column list and opens a plugin's own settings on Enter or
 * double-click. FillPluginListView rebuilds the rows from ListPlugins, keeps each PluginInfo
 * pointer in its row, then FitToColumns widens the columns and, if needed, the window. The Close
 * button sits outside the layout in a reserved gap, and each resize re-centres it through
 * FormResize.
 */
#include "ui/extensions_form.h"

#include "classify/plugin_listing.h"
#include "platform/ui/message_box.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Gap between the Close button and the bottom edge; it is also counted in the space the layout
// reserves.
constexpr int kButtonBottomMargin = 8;
// The designed widths; "Version" has none and gets the usual default.
const int kColumnWidths[] = {200, 250, 100, 100, 45};
} // namespace

TExtensionsForm::TExtensionsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExtensionsForm"));
    setWindowTitle(QStringLiteral("Extensions"));
    setSizeGripEnabled(true);
    setMinimumSize(400, 300);
    resize(680, 360);

    LabelInstalled = new QLabel(QStringLiteral("Installed plugins:"), this);
    LabelInstalled->setObjectName(QStringLiteral("LabelInstalled"));
    QFont bold = LabelInstalled->font();
    bold.setBold(true);
    LabelInstalled->setFont(bold);

    ListViewPlugs = new QTreeWidget(this);
    ListViewPlugs->setObjectName(QStringLiteral("ListViewPlugs"));
    ListViewPlugs->setRootIsDecorated(false);
    ListViewPlugs->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewPlugs->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewPlugs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewPlugs->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Version"),
                                    QStringLiteral("Filename"), QStringLiteral("Setup")});
    ListViewPlugs->header()->setStretchLastSection(false);
    for (int c = 0; c < 5; ++c)
        ListViewPlugs->setColumnWidth(c, kColumnWidths[c]);
    connect(ListViewPlugs, &QTreeWidget::itemDoubleClicked, this, [this] { ListViewPlugsDblClick(); });
    ListViewPlugs->installEventFilter(this);

    LabelHelp = new QLabel(QStringLiteral("Press Enter or double click an item to open settings dialog of "
                                          "corresponding plugin. Only the plugins marked with 'yes' or 'all' in "
                                          "the Setup column support customization."),
                           this);
    LabelHelp->setObjectName(QStringLiteral("LabelHelp"));
    LabelHelp->setWordWrap(true);

    ButtonClose = new QPushButton(QStringLiteral("Close"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonClose->setDefault(true);
    ButtonClose->setAutoDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelInstalled);
    layout->addWidget(ListViewPlugs, 1);
    layout->addWidget(LabelHelp);
    // Room for the button, which FormResize keeps centred.
    layout->addSpacing(ButtonClose->sizeHint().height() + kButtonBottomMargin);

    if (parent) {
        const QRect host = parent->frameGeometry();
        move(host.center() - rect().center());
    }
}

void TExtensionsForm::FillPluginListView()
{
    ListViewPlugs->clear();
    QList<QPair<QByteArray, PluginInfo*>> plugins;
    ListPlugins(plugins);
    for (const auto& [name, info] : plugins) {
        // Entries without info are skipped, so there can be fewer rows than listed plugins.
        if (!info)
            continue;
        auto* row = new QTreeWidgetItem(ListViewPlugs);
        row->setText(0, QString::fromUtf8(name));
        row->setText(1, QString::fromUtf8(PluginFriendlyName(*info)));
        row->setText(2, QString::fromUtf8(PluginVersionText(*info)));
        row->setText(3, QString::fromUtf8(PluginFileNameText(*info)));
        row->setText(4, QString::fromUtf8(PluginSetupText(*info)));
        // Only the raw pointer is kept; ListViewPlugsDblClick dereferences it later, so the
        // PluginInfo must outlive the row.
        row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(info)));
    }
    FitToColumns();
}

void TExtensionsForm::FitToColumns()
{
    // Each column as designed, wider where its texts need it.
    QHeaderView* header = ListViewPlugs->header();
    int columns = 0;
    for (int c = 0; c < ListViewPlugs->columnCount(); ++c) {
        // sizeHintForColumn is protected in QTreeView but public in QAbstractItemView, so it is
        // called through the base pointer, which still reaches the tree's override.
        const QAbstractItemView* view = ListViewPlugs;
        const int need = std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c));
        ListViewPlugs->setColumnWidth(c, std::max(kColumnWidths[c], need));
        columns += ListViewPlugs->columnWidth(c);
    }
    // The whole list in view, a vertical scroll bar included.
    const int list = columns + 2 * ListViewPlugs->frameWidth()
        + ListViewPlugs->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ListViewPlugs);
    const QMargins margins = layout()->contentsMargins();
    // Example: the designed widths alone sum to 695, already more than the initial 680-pixel
    // width, so the first fill widens the form.
    int wide = list + margins.left() + margins.right();
    if (const QScreen* screen = this->screen())
        wide = std::min(wide, screen->availableGeometry().width());
    // The window only ever grows, and it is resized about its current centre so it stays in place.
    if (wide > width()) {
        const QPoint centre = frameGeometry().center();
        resize(wide, height());
        move(centre - rect().center());
    }
}

void TExtensionsForm::ListViewPlugsDblClick()
{
    QTreeWidgetItem* row = ListViewPlugs->currentItem();
    if (!row || !row->isSelected()) {
        ShowMessageBox(this, QStringLiteral("Please select a plugin"), QStringLiteral("Warning"), MB_OK);
        return;
    }
    const auto* info = static_cast<const PluginInfo*>(row->data(0, Qt::UserRole).value<void*>());
    // A null pointer and a failing result from OpenPluginSettings both get the same warning.
    if (!info || FAILED(OpenPluginSettings(*info)))
        ShowMessageBox(this, QStringLiteral("This plugin does not support customization"), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
}

void TExtensionsForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape rejects directly; every other key goes to QDialog.
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TExtensionsForm::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the list opens the settings instead of pressing Close.
    if (watched == ListViewPlugs && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ListViewPlugsDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TExtensionsForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The button is not in the layout, so it must be placed again after every resize.
    FormResize();
}

void TExtensionsForm::FormResize()
{
    // At least 75 pixels wide, centred horizontally, with its bottom kButtonBottomMargin above the
    // dialog's; at width 680 a 75-wide button starts at x 302.
    const QSize b = ButtonClose->sizeHint().expandedTo(QSize(75, 0));
    ButtonClose->setGeometry((width() - b.width()) / 2, height() - b.height() - kButtonBottomMargin, b.width(),
                             b.height());
}
