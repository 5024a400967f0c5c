// The Print and Print Options dialogs; see printdlg.h.
#include "dialogs/printdlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// One lister is shared by every Print dialog through this function-local static; while it is
// empty, SerialPorts asks QSerialPortInfo instead.
std::function<QStringList()>& SerialLister() {
    static std::function<QStringList()> lister;
    return lister;
}

// The numbers as the user typed them: an optional sign and digits; anything
// else reads as 0, which the range check then refuses.
int SignedNumber(const QLineEdit* edit) {
    bool ok = false;
    // For example "  -3 " gives -3, while "", "abc" or a number beyond the int range gives 0.
    const int v = edit->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}

}  // namespace

// ---- Print Options --------------------------------------------------------------------------

CPrintOptionsDlg::CPrintOptionsDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Print Options"));
    auto* layout = new QVBoxLayout(this);
    m_images = new QCheckBox(QStringLiteral("Print Images"), this);
    m_reverseBox = new QCheckBox(QStringLiteral("Reverse Print Order"), this);
    layout->addWidget(m_images);
    layout->addWidget(m_reverseBox);
    auto* group = new QGroupBox(QStringLiteral("Margins (inches)"), this);
    auto* form = new QFormLayout(group);
    const char* labels[4] = {"Left:", "Right:", "Top:", "Bottom:"};
    for (int i = 0; i < 4; ++i) {
        m_edits[i] = new QLineEdit(group);
        // Each edit's object name is its label without the colon, lower-cased: "Left:" becomes
        // "left".
        m_edits[i]->setObjectName(QString::fromLatin1(labels[i]).chopped(1).toLower());
        form->addRow(QString::fromLatin1(labels[i]), m_edits[i]);
    }
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPrintOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPrintOptionsDlg::reject);
    layout->addWidget(buttons);
}

void CPrintOptionsDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Check(dx, m_images, m_printImages);
    DDX_Check(dx, m_reverseBox, m_reverse);
    DDX_Text(dx, m_edits[0], m_left);
    DDX_Text(dx, m_edits[1], m_right);
    DDX_Text(dx, m_edits[2], m_top);
    DDX_Text(dx, m_edits[3], m_bottom);
}

void CPrintOptionsDlg::OnOK() {
    // Zero and negative margins are the user's choice; "inf", "nan" and
    // margins beyond any paper are refused before they reach the job's
    // integer arithmetic.
    const double before[4] = {m_left, m_right, m_top, m_bottom};
    // A failed exchange leaves the dialog open with nothing accepted.
    if (!UpdateData(true))
        return;
    double* values[4] = {&m_left, &m_right, &m_top, &m_bottom};
    for (int i = 0; i < 4; ++i) {
        // Example: a left margin of 40 fails because 40 > 32, all four margins return to their
        // saved values, and the left edit is focused and selected for retyping; -32 and 32
        // themselves pass.
        if (!std::isfinite(*values[i]) || std::fabs(*values[i]) > kMaxMarginInches) {
            for (int j = 0; j < 4; ++j)
                *values[j] = before[j];
            AfxMessageBox(QStringLiteral("Please enter a margin between -32 and 32 inches."), MB_OK | MB_ICONEXCLAMATION);
            m_edits[i]->setFocus();
            m_edits[i]->selectAll();
            return;
        }
    }
    // QDialog::accept closes the dialog directly; the values were already read by the UpdateData
    // above.
    QDialog::accept();
}

// ---- Print --------------------------------------------------------------------------------

void CPrintDlg::SetSerialPortLister(std::function<QStringList()> lister) {
    SerialLister() = std::move(lister);
}

QStringList CPrintDlg::SerialPorts() {
    QStringList ports;
    // An installed lister's list is used as it comes, unsorted; the system's list is sorted by
    // device path.
    if (SerialLister()) {
        ports = SerialLister()();
    } else {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            ports << info.systemLocation();
        ports.sort();
    }
    // Only the first kMaxSerialPorts are kept, so ten ports become the first eight, matching the
    // port numbers 1..8 the combo box gives them.
    if (ports.size() > kMaxSerialPorts)
        ports.erase(ports.begin() + kMaxSerialPorts, ports.end());
    return ports;
}

CPrintDlg::CPrintDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Print"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_portBox = new QComboBox(this);
    m_colourBox = new QComboBox(this);
    m_colourBox->addItems({QStringLiteral("Black & White"), QStringLiteral("Grayscale"), QStringLiteral("Color")});
    form->addRow(QStringLiteral("Print using:"), m_portBox);
    form->addRow(QStringLiteral("Color/gray:"), m_colourBox);
    layout->addLayout(form);

    auto* group = new QGroupBox(QStringLiteral("Page Range"), this);
    auto* grid = new QVBoxLayout(group);
    // The button group makes the three range radios exclusive and numbers them 0..2, the same
    // values m_range uses.
    auto* radios = new QButtonGroup(this);
    const char* names[3] = {"All", "Current", "Pages:"};
    auto* pagesRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        m_rangeButtons[i] = new QRadioButton(QString::fromLatin1(names[i]), group);
        radios->addButton(m_rangeButtons[i], i);
        // "Pages:" is left out here and placed in its own row beside the from and to edits.
        if (i < 2)
            grid->addWidget(m_rangeButtons[i]);
    }
    m_fromEdit = new QLineEdit(group);
    m_toEdit = new QLineEdit(group);
    for (QLineEdit* e : {m_fromEdit, m_toEdit}) {
        e->setAlignment(Qt::AlignCenter);
        // Digits only (a sign too, so that a typed "-1" meets the range
        // check rather than vanishing).
        e->setValidator(new QIntValidator(-99999, 99999, e));
        e->setMaximumWidth(64);
        // The filter lets eventFilter select "Pages:" as soon as either edit gets focus.
        e->installEventFilter(this);
    }
    pagesRow->addWidget(m_rangeButtons[2]);
    pagesRow->addWidget(m_fromEdit);
    pagesRow->addWidget(new QLabel(QStringLiteral("to"), group));
    pagesRow->addWidget(m_toEdit);
    pagesRow->addStretch(1);
    grid->addLayout(pagesRow);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    // ActionRole keeps Options... from closing the dialog; its click opens the Print Options
    // dialog instead.
    m_options = buttons->addButton(QStringLiteral("Options..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPrintDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPrintDlg::reject);
    connect(m_options, &QPushButton::clicked, this, [this] { OnOptions(); });
    connect(m_portBox, &QComboBox::currentIndexChanged, this, [this] { UpdateOkButton(); });
    layout->addWidget(buttons);
}

bool CPrintDlg::OnInitDialog() {
    m_serialPorts = SerialPorts();
    m_portBox->clear();
    // Each item's data is its port number, so with two serial ports the items hold 0, 1, 2 and 9.
    // The items are added before the base initialisation because DoDataExchange's findData can
    // only match items already present.
    m_portBox->addItem(QStringLiteral("Infrared"), kPortInfrared);
    for (int i = 0; i < m_serialPorts.size(); ++i)
        m_portBox->addItem(m_serialPorts[i], i + 1);
    m_portBox->addItem(QStringLiteral("System printer"), kPortSystem);
    CDialog::OnInitDialog();
    // From and to are shown whatever the range, so choosing Pages later starts from these numbers.
    m_fromEdit->setText(QString::number(m_from));
    m_toEdit->setText(QString::number(m_to));
    UpdateOkButton();
    return true;
}

void CPrintDlg::DoDataExchange(CDataExchange* dx) {
    if (dx->m_bSaveAndValidate) {
        const int i = m_portBox->currentIndex();
        // With no item chosen, m_port becomes -1, the value for none.
        m_port = i < 0 ? -1 : m_portBox->itemData(i).toInt();
        m_colour = m_colourBox->currentIndex();
        // Only a checked radio updates m_range; with none checked it keeps its previous value.
        for (int r = 0; r < 3; ++r)
            if (m_rangeButtons[r]->isChecked())
                m_range = r;
    } else {
        // A serial port the settings remember that is no longer there
        // leaves nothing chosen.
        m_portBox->setCurrentIndex(m_portBox->findData(m_port));
        // A colour outside 0..2 leaves the colour box with no choice.
        m_colourBox->setCurrentIndex(m_colour >= 0 && m_colour <= 2 ? m_colour : -1);
        // An out-of-range m_range is clamped, so 5 checks Pages and -1 checks All.
        m_rangeButtons[std::clamp(m_range, 0, 2)]->setChecked(true);
    }
}

void CPrintDlg::UpdateOkButton() {
    // Nothing can be printed without a connection.
    m_ok->setEnabled(m_portBox->currentIndex() >= 0);
}

bool CPrintDlg::eventFilter(QObject* watched, QEvent* event) {
    // Focus entering either page edit switches the range to Pages; the event still goes on to the
    // base filter, so the edit receives focus as usual.
    if ((watched == m_fromEdit || watched == m_toEdit) && event->type() == QEvent::FocusIn)
        m_rangeButtons[2]->setChecked(true);
    return CDialog::eventFilter(watched, event);
}

void CPrintDlg::OnOptions() {
    // The options dialog edits copies; the Print dialog's values change only when it returns IDOK,
    // so Cancel leaves them as they were.
    CPrintOptionsDlg dlg(this);
    dlg.m_printImages = m_printImages;
    dlg.m_reverse = m_reverse;
    dlg.m_left = m_left;
    dlg.m_right = m_right;
    dlg.m_top = m_top;
    dlg.m_bottom = m_bottom;
    // runOptions, when set, gives the answer in place of running the dialog modally.
    const int answer = runOptions ? runOptions(dlg) : dlg.DoModal();
    if (answer != IDOK)
        return;
    m_printImages = dlg.m_printImages;
    m_reverse = dlg.m_reverse;
    m_left = dlg.m_left;
    m_right = dlg.m_right;
    m_top = dlg.m_top;
    m_bottom = dlg.m_bottom;
}

void CPrintDlg::OnOK() {
    // Without a chosen connection OK is ignored and the dialog stays open.
    if (m_portBox->currentIndex() < 0)
        return;
    // All and Current need no numbers; the edits are read only when Pages is chosen.
    if (m_rangeButtons[2]->isChecked()) {
        // The typed numbers are stored in m_from and m_to before the check, so a refused range
        // stays in the members as typed.
        m_from = SignedNumber(m_fromEdit);
        m_to = SignedNumber(m_toEdit);
        // With 10 pages, 3 to 12, 0 to 4 and 5 to 4 are all refused and 3 to 10 passes; with
        // m_pageCount 0 no page range can pass.
        if (m_from < 1 || m_to > m_pageCount || m_from > m_to) {
            AfxMessageBox(FormatStringRes(2100, {m_pageCount}), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    CDialog::OnOK();
}
