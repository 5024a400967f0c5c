// The small dialogs; see smalldialogs.h.
#include "dialogs/smalldialogs.h"

#include "app/icons.h"
#include "app/resource.h"
#include "app/settings.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iterator>
#include <utility>

// Builds a fixed page of centred labels beside the application icon, with OK as the only button.
CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("About Tavinel Viewer"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(PaintedIcon(IconKind::App).pixmap(64, 64));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    auto line = [this, text](const QString& s, bool bold = false) {
        auto* l = new QLabel(s, this);
        // Plain text, so each line is shown exactly as written and is never read as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            // The bold title line is also 1.3 times the label's default point size.
            f.setPointSizeF(f.pointSizeF() * 1.3);
            l->setFont(f);
        }
        text->addWidget(l);
    };
    line(QStringLiteral("Tavinel Viewer"), true);
    line(QStringLiteral("Version %1").arg(QStringLiteral(TVL_VERSION)));
    text->addSpacing(8);
    line(QStringLiteral("Copyright \u00A9 Morvanta. All rights reserved."));
    line(QStringLiteral("A reader for Tavinel documents (.tvl)."));
    line(QStringLiteral("Morvanta Software"));
    line(QStringLiteral("https://tavinel.invalid  \u2022  support@tavinel.invalid"));
    top->addLayout(text);
    layout->addLayout(top);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);
    layout->addWidget(buttons);
}

COptionsDlg::COptionsDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(LoadStringRes(IDS_OPTIONS));
    auto* layout = new QVBoxLayout(this);
    m_splash = new QCheckBox(QStringLiteral("Show splash screen on startup"), this);
    layout->addWidget(m_splash);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionsDlg::reject);
    layout->addWidget(buttons);
}

void COptionsDlg::DoDataExchange(CDataExchange* dx) {
    // Ties the checkbox to m_showSplash, both when the dialog opens and on OK.
    DDX_Check(dx, m_splash, m_showSplash);
}

namespace {

// Keys the page view reads itself (they depend on where the reader is).
const std::pair<const char*, const char*> kViewKeys[] = {
    {"Next page, or down a zoomed page", "Page Down, Space"},
    {"Previous page, or up a zoomed page", "Page Up, Shift+Space"},
    {"First page", "Home"},
    {"Last page", "End"},
    {"Zoom in", "Ctrl++, Ctrl+wheel up"},
    {"Zoom out", "Ctrl+-, Ctrl+wheel down"},
    {"Leave Full Screen", "Esc, F11"},
    {"Context menu", "Right-click, press and hold"},
    {"Find bar: next, previous match", "Enter, Shift+Enter"},
    {"Stop a search", "Esc, click"},
    {"Select a word (Select Text, Highlighter)", "Double-click"},
};

}  // namespace

// Counted from the array itself, so the count always matches the listed view keys.
const int CShortcutsDlg::kViewKeyRows = int(std::size(kViewKeys));

CShortcutsDlg::CShortcutsDlg(const QList<QAction*>& actions, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Command"), QStringLiteral("Keys")});
    m_table->verticalHeader()->hide();
    // The table is read-only and selects nothing; it only lists.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    for (QAction* a : actions) {
        // Actions without a key are left out of the list.
        if (a->shortcuts().isEmpty())
            continue;
        QStringList keys;
        for (const QKeySequence& k : a->shortcuts())
            keys << k.toString(QKeySequence::NativeText);
        QString name = a->text();
        // Removing '&' drops the mnemonic markers, so "&Open" is listed as "Open".
        name.remove(QLatin1Char('&'));
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem(name));
        m_table->setItem(row, 1, new QTableWidgetItem(keys.join(QStringLiteral(", "))));
    }
    // The view's own keys follow the commands, so RowCount is the number of actions with keys plus
    // kViewKeyRows.
    for (const auto& [what, keys] : kViewKeys) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem(QString::fromUtf8(what)));
        m_table->setItem(row, 1, new QTableWidgetItem(QString::fromUtf8(keys)));
    }
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(m_table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it closes the dialog through rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(420, 520);
}

int CShortcutsDlg::RowCount() const {
    return m_table->rowCount();
}

namespace {

QColor FromColorRef(uint32_t ref) {
    // Reads a 0x00BBGGRR reference with red in the low byte, then green, then blue: 0x00123456
    // gives red 0x56, green 0x34 and blue 0x12, and the top byte is ignored.
    return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
}

}  // namespace

CColorDlg::CColorDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Color"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    for (int i = 0; i < 8; ++i) {
        auto* b = new QPushButton(this);
        b->setCheckable(true);
        // Checkable, auto-exclusive buttons with the same parent act as a radio group, so checking
        // one unchecks the others.
        b->setAutoExclusive(true);
        b->setFixedSize(36, 36);
        const QColor c = FromColorRef(kColors[size_t(i)]);
        // The style sheet paints each button in its colour and thickens its border in the
        // highlight colour while it is checked.
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 2px solid palette(window); }"
                                        "QPushButton:checked { border: 3px solid palette(highlight); }")
                             .arg(c.name()));
        b->setAccessibleName(c.name());
        // Four buttons per row: button 5 goes to row 1, column 1.
        grid->addWidget(b, i / 4, i % 4);
        m_buttons[size_t(i)] = b;
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CColorDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CColorDlg::reject);
    layout->addWidget(buttons);
}

bool CColorDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (size_t i = 0; i < kColors.size(); ++i)
        if (kColors[i] == (m_color & kColorRefMask)) {
            m_buttons[i]->setChecked(true);
            m_buttons[i]->setFocus();
        }
    return false;
}

void CColorDlg::OnOK() {
    for (size_t i = 0; i < kColors.size(); ++i)
        if (m_buttons[i]->isChecked())
            m_color = kColors[i];
    CDialog::OnOK();
}
