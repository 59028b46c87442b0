// The rules tree on the "Filtering Rules" page and its file: the columns and
// cell texts, the node records in the rules file, the start-up load, the
// load, save and import commands, and the save at exit.
#include "ui/main_window.h"

#include "classify/plugin_loader.h"
#include "classify/rule_editing.h"
#include "classify/rule_record.h"
#include "classify/rule_tree.h"
#include "classify/rules_file.h"
#include "platform/program_paths.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/header_decoding.h"
#include "proxy/program_globals.h"
#include "proxy/vexlan_binding.h"
#include "ui/virtual_rule_tree.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

struct RuleColumnSpec {
    const char* caption;
    int width;
};
// The first column also holds the branch lines, the expander and the check
// box, which take more room here than in the form's 70 pixels: that width
// would hide the object of every nested rule. The form gives no width for
// "Likelihood"; it fits "n/a" and "100".
const RuleColumnSpec kRuleColumns[kRuleColumnCount] = {
    {"Object", 160}, {"Check type", 100}, {"Value", 140}, {"Kind", 45}, {"Likelihood", 70},
};

const char kRulesFilter[] = "Spam filtering rules (*.qzf)";
const char kRulesExtension[] = "qzf";

// Row colours of the rules tree.
const QColor kMailRowColour(0xE0, 0xFF, 0xE0);
const QColor kSpamRowColour(0xFF, 0xCC, 0xB0);

FileDialogRequest rulesDialog(FileDialogKind kind)
{
    return {kind, QString::fromLatin1(kRulesFilter), QString::fromLatin1(kRulesExtension)};
}

RuleColumnPositions columnPositions(const VirtualStringTree* tree)
{
    RuleColumnPositions p{};
    for (int c = 0; c < kRuleColumnCount; ++c)
        p[c] = tree->Header()->ColumnPosition(c);
    return p;
}

QString localPath(const QByteArray& path)
{
    return QString::fromLocal8Bit(path);
}

QByteArray WriteTreeStreamOf(VirtualStringTree* tree)
{
    QBuffer stream;
    stream.open(QIODevice::WriteOnly);
    tree->SaveToStream(stream);
    return stream.data();
}

} // namespace

std::uint64_t TPOP3ServerFilterForm::VerdictInputs()
{
    if (!FRulesFingerprintValid) {
        QByteArray rules = WriteTreeStreamOf(VirtualTree);
        QList<QPair<QByteArray, PluginInfo*>> plugins;
        ListPlugins(plugins);
        // The plug-ins and the text library by their files, which a verdict
        // kept across starts depends on (the library is bound at start).
        for (const auto& p : plugins)
            rules += '\0' + p.first + '\0' + (p.second ? p.second->Path + '\0' + p.second->Identity : QByteArray());
        rules += '\0' + VexlanLibraryIdentity();
        FRulesFingerprint = qHash(rules, 0);
        FRulesFingerprintValid = true;
    }
    // The settings are read each time (for each message): they change
    // without telling.
    return qHashMulti(0, FRulesFingerprint, MixWeight, MixBinaryAndFuzzy, OptimizeCacheBySpeed, DeepDecode,
                      CheckBoxCase->isChecked(), quintptr(RuleEstimateTarget), pfnConvertBufs != nullptr,
                      SystemCharsetId());
}

void TPOP3ServerFilterForm::SetupRulesTree()
{
    VirtualStringTree* t = VirtualTree;
    t->SetNodeDataType<RuleNodeData>();
    for (const RuleColumnSpec& c : kRuleColumns)
        t->Header()->AddColumn(tr(c.caption), c.width);
    // Group names and objects get the room the other columns leave free.
    t->Header()->SetFitColumn(0);
    // The user reorders columns by dragging their headers; the rules file
    // keeps the order.
    t->Header()->SetColumnsMovable(true);
    t->SetSiblingSelectConstraint(false);
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->SetDrawSelection(true);
    t->OnGetText = [this](VirtualStringTree* s, VirtualNode* n, int c, VTTextType tt, QString& text) {
        VirtualTreeGetText(s, n, c, tt, text);
    };
    t->OnBeforeItemErase = [this](VirtualStringTree* s, QPainter* p, VirtualNode* n, const QRect& r, QColor& c,
                                  VTItemEraseAction& a) { VirtualTreeBeforeItemErase(s, p, n, r, c, a); };
    t->OnSaveNode = [this](VirtualStringTree* s, VirtualNode* n, QIODevice& stream) {
        VirtualTreeSaveNode(s, n, stream);
    };
    t->OnLoadNode = [this](VirtualStringTree* s, VirtualNode* n, QIODevice& stream) {
        VirtualTreeLoadNode(s, n, stream);
    };
    // Editing: check boxes that propagate, cells, drag and drop (move only),
    // keys and the incremental search.
    t->SetCheckSupport(true);
    t->SetDragEnabled(true);
    t->SetIncrementalSearch(true);
    t->OnFocusChanged = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeFocusChanged, this);
    t->OnChecked = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeChecked, this);
    t->OnDblClick = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeDblClick, this);
    t->OnEditing = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeEditing, this);
    t->OnNewText = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeNewText, this);
    t->OnDragOver = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeDragOver, this);
    t->OnDragDrop = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeDragDrop, this);
    t->OnKeyDown = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeKeyDown, this);
    t->OnIncrementalSearch = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeIncrementalSearch, this);
    t->OnAfterCellPaint = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeAfterCellPaint, this);
    connect(cmLoadRules, &QAction::triggered, this, [this] { ButtonLoadRulesClick(); });
    connect(cmSaveRules, &QAction::triggered, this, [this] { ButtonSaveRulesClick(); });
    connect(cmImportRules, &QAction::triggered, this, [this] { cmImportRulesClick(); });
}

void TPOP3ServerFilterForm::VirtualTreeGetText(VirtualStringTree* sender, VirtualNode* node, int column,
                                               VTTextType, QString& cellText)
{
    const RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    if (!r)
        return;
    switch (column) {
    case rcObject:
        cellText = localPath(RuleObjectCellText(*r));
        break;
    case rcCheckType:
        cellText = QString::fromLatin1(RuleCheckTypeCellText(*r));
        break;
    case rcValue:
        cellText = localPath(RuleValueCellText(*r));
        break;
    case rcKind:
        cellText = QString::fromLatin1(KindText(r->Kind));
        break;
    case rcLikelihood:
        cellText = r->Likelihood == 0 ? QStringLiteral("n/a") : QString::number(r->Likelihood);
        break;
    default:
        break;
    }
}

void TPOP3ServerFilterForm::VirtualTreeBeforeItemErase(VirtualStringTree* sender, QPainter*, VirtualNode* node,
                                                       const QRect&, QColor& itemColor,
                                                       VTItemEraseAction& eraseAction)
{
    const RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    if (!r)
        return;
    itemColor = r->Kind == kKindSpam ? kSpamRowColour : kMailRowColour;
    eraseAction = eaColor;
}

void TPOP3ServerFilterForm::VirtualTreeSaveNode(VirtualStringTree* sender, VirtualNode* node, QIODevice& stream)
{
    if (const RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node))
        stream.write(FormatRuleRecord(*r));
}

void TPOP3ServerFilterForm::VirtualTreeLoadNode(VirtualStringTree* sender, VirtualNode* node, QIODevice& stream)
{
    RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    if (!r)
        return;
    ParseRuleRecord(stream.readAll(), *r);
    // A node's children come before its record, so every imported node ends
    // unchecked.
    if (FImportingRules)
        sender->SetCheckStateSilently(node, csUncheckedNormal);
}

// ---- the rules file ------------------------------------------------------------------------------

QString TPOP3ServerFilterForm::ApplicationTitle()
{
    return QStringLiteral("Tarnock 2.3");
}

QString TPOP3ServerFilterForm::DefaultRulesPath()
{
    return ProgramPaths::ProgramFolder() + QStringLiteral("Default.qzf");
}

QString TPOP3ServerFilterForm::RulesFilePath() const
{
    if (CustomRules.isEmpty())
        return DefaultRulesPath();
    // A relative name is taken from the program's folder, which the
    // designed program had as its current folder at this point.
    const QString path = localPath(CustomRules);
    return QDir::isRelativePath(path) ? ProgramPaths::ProgramFolder() + path : path;
}

void TPOP3ServerFilterForm::ShowRulesCaption()
{
    if (CustomRules.isEmpty())
        setWindowTitle(ApplicationTitle());
    else
        setWindowTitle(ApplicationTitle() + QLatin1Char(':') + QFileInfo(localPath(CustomRules)).fileName());
}

namespace {

enum class RulesLoadResult { Loaded, NotRead, Incomplete };

void WarnIncorrectFormat(QWidget* parent)
{
    ShowMessageBox(parent, QStringLiteral("Incorrect file format"), QStringLiteral("Warning"),
                   MB_OK | MB_ICONWARNING);
}

// A rules file's parts; a file of another format is told, any other failure
// is silent. False when there is nothing to read.
bool ReadRulesFileOrWarn(QWidget* parent, const QString& path, RulesFileContent& file)
{
    file = ReadRulesFile(path);
    if (file.status == RulesFileStatus::WrongHeader)
        WarnIncorrectFormat(parent);
    return file.status == RulesFileStatus::Ok;
}

// Reads a rules file into the rules tree in place of the tree it holds:
// the header line, the column order, the tree. A file that cannot be read
// leaves the tree as it is; a damaged tree stream leaves what was read.
// A file of another format is told ("Incorrect file format"), at once or,
// at start, once the window is whole; any other failure is silent.
RulesLoadResult LoadRulesInto(TPOP3ServerFilterForm* form, const QString& path, bool warnNow = true)
{
    RulesFileContent file = ReadRulesFile(path);
    if (file.status == RulesFileStatus::WrongHeader) {
        if (warnNow)
            WarnIncorrectFormat(form);
        else
            form->FRulesFormatWarningDue = true;
    }
    if (file.status != RulesFileStatus::Ok)
        return RulesLoadResult::NotRead;
    VirtualStringTree* tree = form->VirtualTree;
    tree->Header()->SetColumnPositions(std::vector<int>(file.positions.begin(), file.positions.end()));
    QBuffer stream(&file.stream);
    stream.open(QIODevice::ReadOnly);
    form->ForgetVerdictInputs();
    try {
        tree->LoadFromStream(stream);
    } catch (const TreeStreamError&) {
        // Only what the user changes after this may go back over the file.
        form->FRulesLoadIncomplete = true;
        form->FRulesAfterFailedLoad = RuleTreeFingerprint(VirtualRuleTree(tree));
        return RulesLoadResult::Incomplete;
    }
    form->FRulesLoadIncomplete = false;
    return RulesLoadResult::Loaded;
}

} // namespace

void TPOP3ServerFilterForm::LoadRulesAtStart()
{
    LoadRulesInto(this, RulesFilePath(), false);
}

void TPOP3ServerFilterForm::TellRulesFormatWarning()
{
    if (!FRulesFormatWarningDue)
        return;
    FRulesFormatWarningDue = false;
    WarnIncorrectFormat(this);
}

void TPOP3ServerFilterForm::ButtonLoadRulesClick()
{
    if (FRulesModified
        && ShowMessageBox(this,
                          QStringLiteral("Current tree of rules has been changed but is not saved. The changes "
                                         "will be lost. Proceed?"),
                          QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
            != IDYES)
        return;
    const QString path = ShowFileDialog(this, rulesDialog(FileDialogKind::Open));
    if (path.isEmpty())
        return;
    if (LoadRulesInto(this, path) != RulesLoadResult::Loaded)
        return;
    CustomRules = path.toLocal8Bit();
    ShowRulesCaption();
}

void TPOP3ServerFilterForm::ButtonSaveRulesClick()
{
    const QString path = ShowFileDialog(this, rulesDialog(FileDialogKind::Save));
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteRulesFile(path, columnPositions(VirtualTree), WriteTreeStreamOf(VirtualTree), &error)) {
        ShowMessageBox(this, tr("The rules could not be saved:\n%1").arg(error), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
        return;
    }
    // The user saved this tree on purpose: it may go back at exit as well.
    FRulesLoadIncomplete = false;
    CustomRules = path.toLocal8Bit();
    ShowRulesCaption();
}

void TPOP3ServerFilterForm::cmImportRulesClick()
{
    const QString path = ShowFileDialog(this, rulesDialog(FileDialogKind::Open));
    if (path.isEmpty())
        return;
    RulesFileContent file;
    if (!ReadRulesFileOrWarn(this, path, file))
        return;
    // The column order of the imported file is not taken.
    VirtualNode* group = VirtualTree->AddChild(nullptr);
    VirtualTree->SetCheckType(group, ctTriStateCheckBox);
    VirtualTree->SetCheckStateSilently(group, csUncheckedNormal);
    RuleNodeData* r = VirtualTree->GetNodeData<RuleNodeData>(group);
    SetRuleText(r->Object, kOrGroupObject);
    r->CheckType = RuleCheck::Group;
    SetRuleText(r->Value, "Appended Rules");
    r->Operator = kOperatorOr;
    r->Kind = kKindSpam;
    r->Likelihood = 0;
    FRulesModified = true;

    FImportingRules = true;
    QBuffer stream(&file.stream);
    stream.open(QIODevice::ReadOnly);
    try {
        VirtualTree->AddFromStream(stream, group);
    } catch (const TreeStreamError&) {
        // The group keeps the nodes read before the damage.
    }
    FImportingRules = false;
    VirtualTree->InvalidateNode(group);
}

bool TPOP3ServerFilterForm::SaveRulesAtExit(QString* error)
{
    if (!FRulesModified)
        return true;
    if (FRulesLoadIncomplete && RuleTreeFingerprint(VirtualRuleTree(VirtualTree)) == FRulesAfterFailedLoad)
        return true;
    return WriteRulesFile(RulesFilePath(), columnPositions(VirtualTree), WriteTreeStreamOf(VirtualTree), error);
}
