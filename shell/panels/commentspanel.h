// The Comments panel: every note and highlight of the document in a side
// panel beside the page, ordered by page and then by the time it was made.
// Each entry shows its kind (a note, or a highlight with its colour), "Page
// N", its date and its text wrapped below. "Go To" (or Enter) shows the
// comment's place; "Options" holds Add..., Edit..., Delete and Color... and
// is the list's context menu as well; a double click edits.
//
// The list changes only after the engine took the change: a failed delete
// keeps the entry, a failed edit or colour change leaves it as it was.
#pragma once

#include <QDockWidget>
#include <QPointer>

#include <cstdint>

class CDocMain;
class CViewMain;
class QListWidget;
class QListWidgetItem;
class QMenu;

class CCommentsPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit CCommentsPanel(QWidget* parent = nullptr);

    void SetView(CViewMain* view);
    // Reads every comment again; selects `select` when given, else what was
    // selected, else the first entry of the view's page, else the first.
    void Reload(uint32_t select = 0);

    uint32_t SelectedComment() const;
    bool SelectComment(uint32_t id);
    int EntryCount() const;
    // Entry i's comment id and text, in list order.
    uint32_t EntryId(int i) const;
    QString EntryText(int i) const;

    void OnGoTo();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnColor();
    QMenu* OptionsMenu();

    QListWidget* List() const { return m_list; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDocMain* Doc() const;
    bool RefuseChange();
    // Reads one comment into a new entry at its place in the order.
    bool InsertEntry(uint32_t id);
    void RereadEntry(QListWidgetItem* item);
    void ReportFailure(int err);
    // A cheap fingerprint of the document's comments (count and ids), to
    // notice a change made elsewhere (the highlighter) when the view updates.
    quint64 Fingerprint() const;
    quint64 m_fingerprint = 0;

    QPointer<CViewMain> m_view;
    QListWidget* m_list;
    QMenu* m_options;
    uint32_t m_remembered = 0;
};
