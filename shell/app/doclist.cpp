// The document list; see doclist.h.
#include "app/doclist.h"

#include "app/settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLocale>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

QString AllFoldersRoot() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the documents location is empty or is not a folder.
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return docs;
    return QDir::homePath();
}

static bool IsDocumentName(const QString& name) {
    // The length test keeps a file named just ".tvl" out; matching ignores case, so "Notes.TVL"
    // counts.
    return name.size() > 4 && name.endsWith(QLatin1String(".tvl"), Qt::CaseInsensitive);
}

// Adds the documents of dir, then walks its subfolders depth first in name order, one level less
// each time.
static void Collect(const QString& dir, int depth, QList<DocListEntry>& out) {
    QDir d(dir);
    const QFileInfoList files = d.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& f : files) {
        // Checked before each file, so the list never grows past kDocListMax.
        if (out.size() >= kDocListMax)
            return;
        if (!IsDocumentName(f.fileName()) || !f.isFile())
            continue;
        DocListEntry e;
        e.path = f.absoluteFilePath();
        // Drops the four-character extension: "Notes.tvl" becomes "Notes".
        e.name = f.fileName().chopped(4);
        e.folder = f.absolutePath();
        e.modified = f.lastModified();
        e.size = f.size();
        out.append(e);
    }
    // ListDocuments passes depth 1 for "All Folders" (the root and the folders directly inside it)
    // and 0 for a single folder.
    if (depth <= 0)
        return;
    // Hidden folders and links to folders stay out: no loops, no surprises.
    const QFileInfoList dirs = d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& sub : dirs)
        Collect(sub.absoluteFilePath(), depth - 1, out);
}

QList<DocListEntry> ListDocumentsUnder(const QString& root, int depth) {
    QList<DocListEntry> out;
    if (!QFileInfo(root).isDir())
        return out;
    Collect(root, depth, out);
    // Names are compared without case; equal names from different folders are ordered by path, so
    // the order is the same on every refresh.
    std::sort(out.begin(), out.end(), [](const DocListEntry& a, const DocListEntry& b) {
        int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.path < b.path;
    });
    return out;
}

QList<DocListEntry> ListDocuments(const QString& folder) {
    if (folder == kAllFolders)
        return ListDocumentsUnder(AllFoldersRoot(), 1);
    return ListDocumentsUnder(folder, 0);
}

CCeDocList::CCeDocList(const QString& filter, const QString& folder, QWidget* parent)
    : QWidget(parent), m_filter(filter), m_folder(folder) {
    m_folders = new QComboBox(this);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(4);
    m_tree->setHeaderLabels({tr("Name"), tr("Folder"), tr("Date"), tr("Size")});
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    // Sorting stays off so the rows keep the order ListDocuments gives them.
    m_tree->setSortingEnabled(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_folders);
    layout->addWidget(m_tree);
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Refresh(); });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this] { emit documentActivated(); });
    connect(m_folders, &QComboBox::activated, this, &CCeDocList::OnFolderChoice);
    // The tree stays empty until Refresh is called.
    FillFolderChoice();
}

// Rebuilds the choice as "All Folders", the current folder when it is a real path, and "Other
// Folder..." whose empty data marks the browse entry. Signals are blocked while the box is
// rebuilt.
void CCeDocList::FillFolderChoice() {
    QSignalBlocker block(m_folders);
    m_folders->clear();
    m_folders->addItem(kAllFolders, kAllFolders);
    if (m_folder != kAllFolders)
        m_folders->addItem(QDir::toNativeSeparators(m_folder), m_folder);
    m_folders->addItem(tr("Other Folder..."), QString());
    // Index 1 is the current folder's entry, which exists only when the folder is not "All
    // Folders".
    m_folders->setCurrentIndex(m_folder == kAllFolders ? 0 : 1);
}

void CCeDocList::OnFolderChoice(int index) {
    QString folder = m_folders->itemData(index).toString();
    // Empty item data means "Other Folder...". Cancelling the folder dialog rebuilds the box so it
    // shows the current folder again instead of the browse entry.
    if (folder.isEmpty()) {
        QString start = m_folder == kAllFolders ? AllFoldersRoot() : m_folder;
        folder = QFileDialog::getExistingDirectory(this, QString(), start);
        if (folder.isEmpty()) {
            FillFolderChoice();
            return;
        }
    }
    SetFolder(folder);
}

void CCeDocList::SetFolder(const QString& folder) {
    // Choosing the folder already shown changes nothing: no refresh and no folderChanged signal.
    if (folder == m_folder)
        return;
    m_folder = folder;
    FillFolderChoice();
    Refresh();
    emit folderChanged(m_folder);
}

void CCeDocList::Refresh() {
    // The selected path is remembered before the tree is cleared, so the same document is selected
    // again after the rebuild when it is still listed.
    QString selected = SelectedPath();
    const QList<DocListEntry> entries = ListDocuments(m_folder);
    m_tree->clear();
    QLocale locale;
    QStringList watch;
    for (const DocListEntry& e : entries) {
        auto* item = new QTreeWidgetItem(m_tree);
        item->setText(0, e.name);
        item->setText(1, QDir::toNativeSeparators(e.folder));
        item->setText(2, locale.toString(e.modified, QLocale::ShortFormat));
        item->setText(3, locale.formattedDataSize(e.size));
        item->setData(0, Qt::UserRole, e.path);
        item->setToolTip(0, QDir::toNativeSeparators(e.path));
        if (e.path == selected)
            m_tree->setCurrentItem(item);
    }
    // The folder column only matters when documents come from several folders.
    m_tree->setColumnHidden(1, m_folder != kAllFolders);
    // Watch the listed folder (or the root of "All Folders") for changes.
    QString root = m_folder == kAllFolders ? AllFoldersRoot() : m_folder;
    // Exactly one folder is watched at a time. For "All Folders" only the root is watched, so a
    // change inside a subfolder does not start a refresh.
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    if (QFileInfo(root).isDir())
        m_watcher->addPath(root);
    // When the remembered document is gone (or none was selected), the first row is selected.
    if (!m_tree->currentItem() && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

QString CCeDocList::SelectedPath() const {
    QTreeWidgetItem* item = m_tree->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

int CCeDocList::Count() const {
    return m_tree->topLevelItemCount();
}

void CCeDocList::SelectRow(int row) {
    // A row outside the list is ignored.
    if (row >= 0 && row < m_tree->topLevelItemCount())
        m_tree->setCurrentItem(m_tree->topLevelItem(row));
}
