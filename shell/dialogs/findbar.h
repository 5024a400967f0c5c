// The find bar: the familiar Ctrl+F panel docked above the page. Enter finds
// the next match, Shift+Enter the previous one, with "Match case" and
// "Whole words" beside the field; Esc or the close button closes it. Each
// search puts its text at the head of the find history, so Find Next and the
// Find dialog continue from it. The Find dialog stays in the Edit menu.
#pragma once

#include <QFrame>

#include <functional>

class QCheckBox;
class QLineEdit;
class QToolButton;

class CFindBar : public QFrame {
    Q_OBJECT
public:
    // Searches for the first history entry, forward or backward.
    using Find = std::function<void(bool forward)>;

    explicit CFindBar(QWidget* parent = nullptr);

    void SetFind(Find find) { m_find = std::move(find); }
    // Opens the bar with the last search text selected.
    void Open();
    // Searches for the field's text (nothing for an empty field).
    void Search(bool forward);

    QLineEdit* Field() const { return m_field; }
    QCheckBox* MatchCaseBox() const { return m_case; }
    QCheckBox* WholeWordsBox() const { return m_whole; }

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Close();

    Find m_find;
    QLineEdit* m_field;
    QToolButton* m_prev;
    QToolButton* m_next;
    QCheckBox* m_case;
    QCheckBox* m_whole;
    QToolButton* m_close;
};
