// The progress window of a print job: "Printing", a centred status text and
// a Cancel button. Opening it starts the worker thread; the worker's status
// reaches it queued on the interface thread. Cancel, Escape and closing the
// window only ask the worker to stop (the flag is atomic); the window closes
// when the worker has ended and been joined.
#pragma once

#include "app/framework.h"
#include "print/printjob.h"

#include <QStringList>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;

class CPrintProgressDlg : public CDialog, private PrintJobEvents {
    Q_OBJECT
public:
    CPrintProgressDlg(PrintJob& job, tvl::Document* doc, std::unique_ptr<PrintTransport> transport,
                      QWidget* parent = nullptr);
    ~CPrintProgressDlg() override;

    // The status texts shown, in order (tests and measurements).
    const QStringList& StatusHistory() const { return m_history; }
    QString StatusText() const;
    void RequestCancel() { m_cancel.store(true); }
    bool CancelRequested() const { return m_cancel.load(); }

signals:
    void statusShown(const QString& text);

protected:
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override { RequestCancel(); }
    void closeEvent(QCloseEvent* event) override;

private:
    // PrintJobEvents, called on the worker thread.
    void Status(int status, int ordinal, int count, const QString& printerName) override;
    bool Cancelled() const override { return m_cancel.load(); }

    void StartWorker();
    void ShowStatus(const QString& text);
    void WorkerDone(tvl::ErrorCode result);

    PrintJob& m_job;
    tvl::Document* m_doc;
    std::unique_ptr<PrintTransport> m_transport;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_cancel{false};
    QLabel* m_status;
    QPushButton* m_cancelButton;
    QStringList m_history;
    bool m_done = false;
};
