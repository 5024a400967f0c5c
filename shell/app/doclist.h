// The document list: the .tvl files of one folder, shown while no document
// is open. "All Folders" stands for the user's documents folder and the
// folders directly inside it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QFileSystemWatcher;
class QTreeWidget;

struct DocListEntry {
    QString path;      // absolute
    QString name;      // file name without ".tvl"
    QString folder;    // containing folder
    QDateTime modified;
    qint64 size = 0;
};

// The folder that "All Folders" lists.
QString AllFoldersRoot();
// The documents of folder (or of "All Folders"), sorted by name. Symbolic
// links to folders are not followed; at most kDocListMax entries.
constexpr int kDocListMax = 5000;
QList<DocListEntry> ListDocuments(const QString& folder);
QList<DocListEntry> ListDocumentsUnder(const QString& root, int depth);

class CCeDocList : public QWidget {
    Q_OBJECT
public:
    // folder: a path or "All Folders"; filter as "Tavinel Files|*.tvl||".
    CCeDocList(const QString& filter, const QString& folder, QWidget* parent = nullptr);

    void Refresh();
    QString CurrentFolder() const { return m_folder; }
    void SetFolder(const QString& folder);
    // Full path of the selected document, empty when none.
    QString SelectedPath() const;
    int Count() const;
    // Selects the entry at row (tests and keyboard start).
    void SelectRow(int row);

signals:
    void documentActivated();
    void folderChanged(const QString& folder);

private:
    void FillFolderChoice();
    void OnFolderChoice(int index);

    QString m_filter;
    QString m_folder;
    QComboBox* m_folders;
    QTreeWidget* m_tree;
    QFileSystemWatcher* m_watcher;
};
