#include "gui/app/dialogs/WinDirectory.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/Desktop.h"
#include "app/FolderChooser.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

constexpr int kShownWidth = 322;
constexpr int kShownHeight = 351;
constexpr char kRootFolder[] = "/";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TfmDirectory::TfmDirectory(TDesktop& desktop, std::string title, QWidget* parent,
                           TMediaCheck readOnlyMedia)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      desktop_(desktop),
      title_(std::move(title)),
      readOnlyMedia_(readOnlyMedia ? std::move(readOnlyMedia) : TMediaCheck(IsOnReadOnlyMedia)) {
  setObjectName("fmDirectory");
  setWindowTitle("Brows");

  model_ = new QFileSystemModel(this);
  model_->setObjectName("stview_selectdir_model");
  // Folders only, without the hidden ones, as file choosers show them; the tree is read once per
  // folder and not watched, as the user only passes through it.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setOption(QFileSystemModel::DontWatchForChanges);
  model_->setReadOnly(true);
  model_->setRootPath(kRootFolder);

  Label1_ = new QLabel("Please select an output directory:", this);
  Label1_->setObjectName("Label1");

  stview_selectdir_ = new QTreeView(this);
  stview_selectdir_->setObjectName("stview_selectdir");
  stview_selectdir_->setModel(model_);
  for (int column = 1; column < model_->columnCount(); ++column) stview_selectdir_->hideColumn(column);
  stview_selectdir_->setHeaderHidden(true);
  stview_selectdir_->setRootIsDecorated(false);  // the root folder stands alone without a line
  stview_selectdir_->setSelectionMode(QAbstractItemView::SingleSelection);
  stview_selectdir_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stview_selectdir_->setUniformRowHeights(true);
  stview_selectdir_->setAnimated(false);
  stview_selectdir_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  stview_selectdir_->header()->setStretchLastSection(false);

  btnOk_ = new QPushButton("Ok", this);
  btnOk_->setObjectName("btnOk");
  btnOk_->setDefault(true);
  btnCancel_ = new QPushButton("Cancel", this);
  btnCancel_->setObjectName("btnCancel");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk_);
  buttons->addWidget(btnCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  layout->addWidget(Label1_);
  layout->addWidget(stview_selectdir_, 1);
  layout->addLayout(buttons);

  // Any change of the selection (mouse of either button, keys) runs the click rule.
  connect(stview_selectdir_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { TreeClicked(); });
  connect(btnOk_, &QPushButton::clicked, this, &TfmDirectory::OkClicked);
  connect(btnCancel_, &QPushButton::clicked, this, &TfmDirectory::CancelClicked);
  // The close box cancels.
  connect(this, &QDialog::rejected, this, [this] { chosenPath_.clear(); });

  setMinimumSize(kShownWidth, kShownHeight);
  resize(kShownWidth, kShownHeight);
}

TfmDirectory::~TfmDirectory() = default;

void TfmDirectory::SelectPath(const std::string& folder) {
  const QModelIndex index = model_->index(Q(folder));
  if (index.isValid()) {
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) stview_selectdir_->expand(up);
    stview_selectdir_->setCurrentIndex(index);
    stview_selectdir_->scrollTo(index);
  } else {
    stview_selectdir_->clearSelection();
  }
  TreeClicked();
}

std::string TfmDirectory::SelectedPath() const {
  const QModelIndexList selected = stview_selectdir_->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return {};
  return model_->filePath(selected.first()).toStdString();
}

void TfmDirectory::showEvent(QShowEvent* event) {
  resize(kShownWidth, kShownHeight);
  ApplySkin(this, CurrentSkin());
  // The selection stays as visible while the tree is not focused.
  QPalette palette = stview_selectdir_->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  stview_selectdir_->setPalette(palette);
  SelectPath(kRootFolder);
  stview_selectdir_->expand(model_->index(kRootFolder));
  stview_selectdir_->setFocus();
  QDialog::showEvent(event);
}

// Every node of this tree is a real folder: there are no virtual places to keep Ok away from,
// only the empty selection.
void TfmDirectory::TreeClicked() { btnOk_->setEnabled(!SelectedPath().empty()); }

void TfmDirectory::OkClicked() {
  chosenPath_ = SelectedPath();
  if (chosenPath_.empty()) return;
  if (readOnlyMedia_(chosenPath_)) {
    chosenPath_.clear();
    desktop_.ShowMessage(TBoxKind::Information, title_, kReadOnlyMediaMessage);
    return;
  }
  accept();
}

void TfmDirectory::CancelClicked() {
  chosenPath_.clear();
  reject();
}

std::string RunFolderChooser(std::unique_ptr<TfmDirectory>& dialog, TDesktop& desktop) {
  if (!dialog) {
    dialog = std::make_unique<TfmDirectory>(desktop, QApplication::applicationName().toStdString());
    dialog->setWindowModality(Qt::ApplicationModal);
  }
  // The kept dialog has no owner window (the desktop owns it), so it is placed over the window
  // that asked.
  if (QWidget* over = QApplication::activeWindow(); over && over != dialog.get())
    dialog->move(over->frameGeometry().center() - dialog->rect().center());
  dialog->exec();
  return dialog->ChosenPath();
}

TProgramDesktop::TProgramDesktop() = default;
TProgramDesktop::~TProgramDesktop() = default;

std::string TProgramDesktop::ChooseFolder(const std::string&) {
  return RunFolderChooser(fmDirectory_, *this);
}

}  // namespace orvo
