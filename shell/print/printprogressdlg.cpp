// The print progress window; see printprogressdlg.h.
#include "print/printprogressdlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

CPrintProgressDlg::CPrintProgressDlg(PrintJob& job, tvl::Document* doc, std::unique_ptr<PrintTransport> transport,
                                     QWidget* parent)
    : CDialog(parent), m_job(job), m_doc(doc), m_transport(std::move(transport)) {
    m_job.progress = this;
    setWindowTitle(QStringLiteral("Printing"));
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    // 148 x 44 dialog units: room for the five lines of the printing text.
    m_status->setMinimumSize(240, 110);
    layout->addWidget(m_status);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setDefault(true);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { RequestCancel(); });
    layout->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
}

CPrintProgressDlg::~CPrintProgressDlg() {
    // Never delete the job's thread (or its record) while it runs.
    if (m_thread) {
        RequestCancel();
        m_thread->wait();
    }
    m_job.progress = nullptr;
}

QString CPrintProgressDlg::StatusText() const {
    return m_status->text();
}

bool CPrintProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The worker starts once the window is up, as a posted message.
    QMetaObject::invokeMethod(this, [this] { StartWorker(); }, Qt::QueuedConnection);
    return true;
}

void CPrintProgressDlg::closeEvent(QCloseEvent* event) {
    if (m_done) {
        CDialog::closeEvent(event);
        return;
    }
    RequestCancel();
    event->ignore();
}

void CPrintProgressDlg::StartWorker() {
    if (m_thread || m_done)
        return;
    m_thread.reset(QThread::create([this] {
        const tvl::ErrorCode result = RunPrintJob(m_job, m_doc, *m_transport, *this);
        QMetaObject::invokeMethod(this, [this, result] { WorkerDone(result); }, Qt::QueuedConnection);
    }));
    m_thread->start();
}

void CPrintProgressDlg::Status(int status, int ordinal, int count, const QString& printerName) {
    // Called on the worker: only the numbers cross; the text is made from
    // the string table on the interface thread.
    QMetaObject::invokeMethod(
        this,
        [this, status, ordinal, count, printerName] {
            QString text;
            if (status == PrintJobEvents::kStatusWait)
                text = LoadStringRes(2004);
            else if (status == 0)
                text = LoadStringRes(2001);
            else if (status == 1)
                text = FormatStringRes(2002, {printerName});
            else
                text = FormatStringRes(2003, {ordinal, count, printerName, status - 2});
            ShowStatus(text);
        },
        Qt::QueuedConnection);
}

void CPrintProgressDlg::ShowStatus(const QString& text) {
    if (m_status->text() == text)
        return;
    m_status->setText(text);
    m_history.append(text);
    m_status->repaint();
    emit statusShown(text);
}

void CPrintProgressDlg::WorkerDone(tvl::ErrorCode result) {
    m_thread->wait();
    m_thread.reset();
    m_job.result = result;
    m_done = true;
    QDialog::done(IDOK);
}
