// The note editor ("Edit Comment", or "Add Note" when adding): the text of a
// note, several lines. OK is offered only while there is text; the edit's
// context menu has Undo, Cut, Copy, Paste, Clear and Select All.
#pragma once

#include "app/framework.h"

class QDialogButtonBox;
class QMenu;
class QPlainTextEdit;

class CNoteEditDlg : public CDialog {
    Q_OBJECT
public:
    explicit CNoteEditDlg(QWidget* parent = nullptr);
    // In: the text to start with; out on OK: the edit's text.
    QString m_text;
    // Set before the dialog opens: the title becomes "Add Note".
    bool m_adding = false;

    QPlainTextEdit* Edit() const { return m_edit; }
    bool OkEnabled() const;
    // The edit's context menu with its items' states set for now.
    QMenu* PrepareEditMenu();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;

private:
    void UpdateOk();

    QPlainTextEdit* m_edit;
    QDialogButtonBox* m_buttons;
    QMenu* m_menu = nullptr;
    bool m_canUndo = false;
};
