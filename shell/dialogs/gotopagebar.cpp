// The Go To Page bar; see gotopagebar.h.
#include "dialogs/gotopagebar.h"

#include "app/framework.h"
#include "app/resource.h"
#include "app/icons.h"
#include "dialogs/zoomdlg.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

CGoToPageBar::CGoToPageBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("GoToPageBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    // Each arrow button is an auto-raised tool button with a painted icon and a tooltip.
    auto button = [this](IconKind icon, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setIcon(PaintedIcon(icon));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    row->addStretch();
    row->addWidget(new QLabel(QStringLiteral("Go To Page"), this));
    m_first = button(IconKind::FirstPage, QStringLiteral("First Page"));
    m_prev = button(IconKind::PrevPage, LoadStringRes(IDS_TIP_PREV_PAGE));
    m_field = new QComboBox(this);
    m_field->setEditable(true);
    m_field->setInsertPolicy(QComboBox::NoInsert);
    m_field->setMinimumContentsLength(10);
    m_field->setMaxVisibleItems(20);
    m_next = button(IconKind::NextPage, LoadStringRes(IDS_TIP_NEXT_PAGE));
    m_last = button(IconKind::LastPage, QStringLiteral("Last Page"));
    m_close = new QToolButton(this);
    m_close->setText(QStringLiteral("\u00D7"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    for (QWidget* w : {static_cast<QWidget*>(m_first), static_cast<QWidget*>(m_prev),
                       static_cast<QWidget*>(m_field), static_cast<QWidget*>(m_next),
                       static_cast<QWidget*>(m_last)})
        row->addWidget(w);
    row->addStretch();
    row->addWidget(m_close);

    // Go takes a 0-based index while m_current counts from 1. From page 5 of 10: First calls
    // Go(0), Prev calls Go(3) (page 4), Next calls Go(5) (page 6), and Last calls Go(9).
    connect(m_first, &QToolButton::clicked, this, [this] {
        if (m_current > 1)
            Go(0, true);
    });
    connect(m_prev, &QToolButton::clicked, this, [this] {
        if (m_current > 1)
            Go(m_current - 2, true);
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_current < m_count)
            Go(m_current, true);
    });
    connect(m_last, &QToolButton::clicked, this, [this] {
        if (m_current < m_count)
            Go(m_count - 1, true);
    });
    connect(m_close, &QToolButton::clicked, this, &QWidget::hide);
    // The activated index is 0-based, so index + 1 is the page. Choosing the page already shown
    // does nothing, and m_inUpdate blocks a move while the list is being changed in code.
    connect(m_field, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!m_inUpdate && index >= 0 && index + 1 != m_current)
            Go(index, true);
    });
    // textEdited fires only for typing, so the "N of M" text set in code never reaches OnEdited.
    connect(m_field->lineEdit(), &QLineEdit::textEdited, this, &CGoToPageBar::OnEdited);
    connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, &CGoToPageBar::OnEnter);
    hide();
}

void CGoToPageBar::Open(int current, int count) {
    m_current = current;
    // The list is refilled when the page count changes or when its length no longer matches that
    // count.
    if (count != m_count || m_field->count() != count) {
        m_count = count;
        Fill();
    }
    show();
    // Open always rewrites the text, selects it and takes the focus.
    UpdateControls(true);
}

void CGoToPageBar::Follow(int current, int count) {
    if (count != m_count) {
        m_count = count;
        Fill();
    }
    if (current == m_current)
        return;
    m_current = current;
    // The text is rewritten only while the bar is shown and the user is not typing in the field.
    UpdateControls(isVisible() && !m_field->lineEdit()->hasFocus());
}

// Item i holds page i + 1 as text, so a list index and a page index are the same number.
void CGoToPageBar::Fill() {
    m_inUpdate = true;
    m_field->clear();
    QStringList pages;
    pages.reserve(m_count);
    for (int i = 1; i <= m_count; ++i)
        pages << QString::number(i);
    m_field->addItems(pages);
    m_inUpdate = false;
}

void CGoToPageBar::UpdateControls(bool setText) {
    m_first->setEnabled(m_current > 1);
    m_prev->setEnabled(m_current > 1);
    m_next->setEnabled(m_current < m_count);
    m_last->setEnabled(m_current < m_count);
    if (!setText)
        return;
    m_inUpdate = true;
    // The row is selected first, and then its edit text is replaced by the "N of M" text, all
    // under m_inUpdate.
    m_field->setCurrentIndex(m_current - 1);
    m_field->setEditText(FormatStringRes(IDS_PAGE_OF, {m_current, m_count}));
    m_inUpdate = false;
    m_field->setFocus();
    m_field->lineEdit()->selectAll();
}

void CGoToPageBar::Go(int index, bool setText) {
    // Without a callback the move counts as done.
    tvl::ErrorCode err = m_goTo ? m_goTo(index) : tvl::ERR_NONE;
    // On failure the bar closes and m_current keeps the old page.
    if (err != tvl::ERR_NONE) {
        hide();
        return;
    }
    m_current = index + 1;
    UpdateControls(setText);
}

void CGoToPageBar::OnEdited(const QString& text) {
    if (m_inUpdate || text.trimmed().isEmpty())
        return;
    const int n = LeadingInt(text);
    // With 50 pages, typing 7 goes to page 7. Adding 5 gives 75, which is out of range, so the bar
    // beeps and the field shows "7 of 50" again.
    if (n < 1 || n > m_count) {
        QApplication::beep();
        UpdateControls(true);
        return;
    }
    // Enabling only: the number being typed stays in the field.
    if (n != m_current)
        Go(n - 1, false);
}

void CGoToPageBar::OnEnter() {
    const QString text = m_field->currentText().trimmed();
    // Enter on an empty field closes the bar without a move.
    if (text.isEmpty()) {
        hide();
        return;
    }
    const int n = LeadingInt(text);
    if (n < 1 || n > m_count) {
        // An out-of-range number names the page count, shows the current page again and leaves the
        // bar open.
        AfxMessageBox(FormatStringRes(IDS_BAD_PAGE_NUMBER, {m_count}), MB_OK);
        UpdateControls(true);
        return;
    }
    if (n != m_current)
        Go(n - 1, false);
    // The bar closes after the move; if Go failed it has already hidden it.
    hide();
}

void CGoToPageBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QFrame::keyPressEvent(event);
}
