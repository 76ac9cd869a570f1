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

  promptLabel_ = new QLabel("Please select an output directory:", this);
  promptLabel_->setObjectName("Label1");

  folderTree_ = new QTreeView(this);
  folderTree_->setObjectName("stview_selectdir");
  folderTree_->setModel(model_);
  for (int column = 1; column < model_->columnCount(); ++column) folderTree_->hideColumn(column);
  folderTree_->setHeaderHidden(true);
  folderTree_->setRootIsDecorated(false);  // the root folder stands alone without a line
  folderTree_->setSelectionMode(QAbstractItemView::SingleSelection);
  folderTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  folderTree_->setUniformRowHeights(true);
  folderTree_->setAnimated(false);
  folderTree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  folderTree_->header()->setStretchLastSection(false);

  okButton_ = new QPushButton("Ok", this);
  okButton_->setObjectName("btnOk");
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setObjectName("btnCancel");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  layout->addWidget(promptLabel_);
  layout->addWidget(folderTree_, 1);
  layout->addLayout(buttons);

  // Any change of the selection (mouse of either button, keys) runs the click rule.
  connect(folderTree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { TreeClicked(); });
  connect(okButton_, &QPushButton::clicked, this, &TfmDirectory::OkClicked);
  connect(cancelButton_, &QPushButton::clicked, this, &TfmDirectory::CancelClicked);
  // The close box cancels.
  connect(this, &QDialog::rejected, this, [this] { chosenPath_.clear(); });

  setMinimumSize(kShownWidth, kShownHeight);
  resize(kShownWidth, kShownHeight);
}

TfmDirectory::~TfmDirectory() = default;

void TfmDirectory::SelectPath(const std::string& folder) {
  const QModelIndex index = model_->index(Q(folder));
  if (index.isValid()) {
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) folderTree_->expand(up);
    folderTree_->setCurrentIndex(index);
    folderTree_->scrollTo(index);
  } else {
    folderTree_->clearSelection();
  }
  TreeClicked();
}

std::string TfmDirectory::SelectedPath() const {
  const QModelIndexList selected = folderTree_->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return {};
  return model_->filePath(selected.first()).toStdString();
}

void TfmDirectory::showEvent(QShowEvent* event) {
  resize(kShownWidth, kShownHeight);
  ApplySkin(this, CurrentSkin());
  // The selection stays as visible while the tree is not focused.
  QPalette palette = folderTree_->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  folderTree_->setPalette(palette);
  SelectPath(kRootFolder);
  folderTree_->expand(model_->index(kRootFolder));
  folderTree_->setFocus();
  QDialog::showEvent(event);
}

// Every node of this tree is a real folder: there are no virtual places to keep Ok away from,
// only the empty selection.
void TfmDirectory::TreeClicked() { okButton_->setEnabled(!SelectedPath().empty()); }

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
  return RunFolderChooser(folderDialog_, *this);
}

}  // namespace orvo
