// The Go To Page bar: a small panel docked at the bottom of the view that
// moves the view at once. Choosing a page in its list, typing a number or
// pressing first, previous, next or last goes there while the bar stays open;
// Enter with a number goes there and closes it; Esc or the close button
// closes it. A typed number outside the document beeps and brings back the
// "N of M" text, so each keystroke that forms a valid number moves the view
// (typing 1, 2, 3 visits pages 1, 12 and 123).
#pragma once

#include "platform/errors.h"

#include <QFrame>

#include <functional>

class QComboBox;
class QToolButton;

class CGoToPageBar : public QFrame {
    Q_OBJECT
public:
    // Goes to a page index (from 0); a non-zero result ends the bar (the
    // caller has already reported it).
    using GoTo = std::function<tvl::ErrorCode(int index)>;

    explicit CGoToPageBar(QWidget* parent = nullptr);

    void SetGoTo(GoTo goTo) { m_goTo = std::move(goTo); }
    // Opens the bar on page current (from 1) of count.
    void Open(int current, int count);
    // The view moved by other means: follow it (the typed text stays while
    // the user is typing).
    void Follow(int current, int count);

    int CurrentPage() const { return m_current; }
    QComboBox* Field() const { return m_field; }
    QToolButton* FirstButton() const { return m_first; }
    QToolButton* PrevButton() const { return m_prev; }
    QToolButton* NextButton() const { return m_next; }
    QToolButton* LastButton() const { return m_last; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill();
    void UpdateControls(bool setText);
    void Go(int index, bool setText);
    void OnEdited(const QString& text);
    void OnEnter();

    GoTo m_goTo;
    int m_current = 1;
    int m_count = 0;
    bool m_inUpdate = false;
    QComboBox* m_field;
    QToolButton* m_first;
    QToolButton* m_prev;
    QToolButton* m_next;
    QToolButton* m_last;
    QToolButton* m_close;
};
