// The Find dialog: the text to search for with the history of earlier
// search strings, "Match whole word only", "Match case" and the direction.
// The search itself is the view's Find Next.
#pragma once

#include "app/framework.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

class CFindDlg : public CDialog {
    Q_OBJECT
public:
    explicit CFindDlg(QWidget* parent = nullptr);

    // In: the history shown in the list and the options; out: the text and
    // the options chosen.
    QStringList m_history;
    QString m_text;
    int m_wholeWords = 0;
    int m_matchCase = 0;
    int m_direction = -1;  // 0 up, 1 down, -1 none

    // Puts `text` at the head of `history`: an entry equal to it (exact,
    // case-sensitive comparison) moves there, the oldest beyond ten drops.
    static void AddToHistory(QStringList& history, const QString& text);

    QComboBox* Combo() const { return m_combo; }
    QPushButton* FindNextButton() const { return m_findNext; }
    QCheckBox* WholeWordsBox() const { return m_whole; }
    QCheckBox* MatchCaseBox() const { return m_case; }
    QRadioButton* UpButton() const { return m_up; }
    QRadioButton* DownButton() const { return m_down; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Find Next is enabled only with text to search for.
    void UpdateFindButton();

    QComboBox* m_combo;
    QCheckBox* m_whole;
    QCheckBox* m_case;
    QRadioButton* m_up;
    QRadioButton* m_down;
    QPushButton* m_findNext;
};
