// The Print command; see printcommand.h.
#include "print/printcommand.h"

#include "app/appmain.h"
#include "app/docmain.h"
#include "app/settings.h"
#include "dialogs/printdlg.h"
#include "print/printjob.h"
#include "print/printprogressdlg.h"
#include "print/sleepinhibitor.h"
#include "view/viewmain.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include <cmath>

namespace {

// Each hook lives in a function-local static, so it exists before any setter runs; while it is
// empty the real dialog is used.
std::function<int(CPrintDlg&)>& DialogHook() {
    static std::function<int(CPrintDlg&)> hook;
    return hook;
}
std::function<bool(QPrinter&)>& SystemDialogHook() {
    static std::function<bool(QPrinter&)> hook;
    return hook;
}
std::function<void(CPrintProgressDlg&)>& StartedHook() {
    static std::function<void(CPrintProgressDlg&)> hook;
    return hook;
}

// Inches (checked finite and within 32 inches by the Options dialog) to
// thousandths, truncated toward zero.
int32_t Thousandths(double inches) {
    // Non-finite input gives 0, and anything else is clamped to plus or minus 32 inches first; for
    // example, 1.2345 inches gives 1234.
    return std::isfinite(inches) ? int32_t(std::trunc(std::clamp(inches, -32.0, 32.0) * 1000)) : 0;
}

}  // namespace

void SetPrintDialogHook(std::function<int(CPrintDlg&)> hook) {
    DialogHook() = std::move(hook);
}

void SetSystemPrintDialogHook(std::function<bool(QPrinter&)> hook) {
    SystemDialogHook() = std::move(hook);
}

void SetPrintJobStartedHook(std::function<void(CPrintProgressDlg&)> hook) {
    StartedHook() = std::move(hook);
}

void RunPrintCommand(CViewMain* view) {
    CDocMain* doc = view ? view->GetDocMain() : nullptr;
    // There is no dialog without a document, or while a job already holds the view.
    if (!doc || !doc->document || view->IsPrinting())
        return;
    QWidget* owner = view->window();

    CPrintDlg dlg(owner);
    dlg.m_port = AppSettings.PrintPort;
    // Range 1 prints this page only. Range 0 prints every page, and any other value prints m_from
    // to m_to, as read below.
    dlg.m_range = 1;  // the current page
    dlg.m_colour = AppSettings.PrintColorGray;
    dlg.m_from = 1;
    dlg.m_pageCount = doc->PageCount();
    dlg.m_to = dlg.m_pageCount;
    dlg.m_printImages = AppSettings.PrintImages;
    dlg.m_reverse = AppSettings.PrintReverse;
    // The settings hold thousandths of an inch, so 500 shows as 0.5 in the dialog; Thousandths
    // turns the answer back.
    dlg.m_left = AppSettings.PrintLeftMargin * 0.001;
    dlg.m_right = AppSettings.PrintRightMargin * 0.001;
    dlg.m_top = AppSettings.PrintTopMargin * 0.001;
    dlg.m_bottom = AppSettings.PrintBottomMargin * 0.001;
    const int answer = DialogHook() ? DialogHook()(dlg) : dlg.DoModal();
    // A cancelled dialog or a negative port ends the command without printing.
    if (answer != IDOK || dlg.m_port < 0)
        return;

    PrintJob job;
    job.document = doc;
    job.view = view;
    job.port = dlg.m_port;
    if (dlg.m_range == 0) {
        job.firstPage = 1;
        job.lastPage = dlg.m_pageCount;
    } else if (dlg.m_range == 1) {
        // pageIndex counts from 0 and the job counts from 1, so page index 4 prints page 5 alone.
        job.firstPage = job.lastPage = doc->pageIndex + 1;
    } else {
        job.firstPage = dlg.m_from;
        job.lastPage = dlg.m_to;
    }
    // Any colour value other than 0 or 1 becomes 2, colour.
    job.colourMode = int16_t(dlg.m_colour == 0 || dlg.m_colour == 1 ? dlg.m_colour : 2);
    job.printImages = int16_t(dlg.m_printImages ? 1 : 0);
    job.reverse = dlg.m_reverse ? 1 : 0;
    job.leftMargin = Thousandths(dlg.m_left);
    job.topMargin = Thousandths(dlg.m_top);
    job.rightMargin = Thousandths(dlg.m_right);
    job.bottomMargin = Thousandths(dlg.m_bottom);
    if (job.port >= kPrintPortSerialFirst && job.port <= kPrintPortSerialLast) {
        // Serial port n takes the n-th device the dialog listed. Port 3 with only two devices
        // listed ends the command without printing.
        if (job.port > dlg.m_serialPorts.size())
            return;
        job.serialDevice = dlg.m_serialPorts[job.port - 1];
    }
    if (job.port == kPrintPortSystem) {
        // The system's dialog chooses the printer and its paper, on this thread.
        job.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        job.printer->setDocName(doc->GetTitle());
        // Modes 0 and 1 both ask the system printer for grey.
        job.printer->setColorMode(job.colourMode == 2 ? QPrinter::Color : QPrinter::GrayScale);
        job.printer->setFromTo(job.firstPage, job.lastPage);
        bool accepted;
        if (SystemDialogHook()) {
            accepted = SystemDialogHook()(*job.printer);
        } else {
            QPrintDialog printDialog(job.printer.get(), owner);
            printDialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
            printDialog.setOption(QAbstractPrintDialog::PrintToFile, true);
            CModalScope modal;
            accepted = printDialog.exec() == QDialog::Accepted;
        }
        if (!accepted)
            return;
        // What the user chose in the system's dialog wins for colour.
        if (job.printer->colorMode() == QPrinter::GrayScale && job.colourMode == 2)
            job.colourMode = 1;
    }

    {
        // The system stays awake while the job runs; the view shows a
        // still picture and keeps away from the engine.
        CSleepInhibitor awake;
        // The view is put into printing before the progress window starts the worker. EndPrinting
        // follows DoModal, and by then WorkerDone has waited for the worker thread.
        view->BeginPrinting();
        CPrintProgressDlg progress(job, doc->document, MakePrintTransport(job), owner);
        if (StartedHook()) {
            // The hook is copied, so a later SetPrintJobStartedHook leaves this job alone. The
            // fired flag makes it run only on the first status shown.
            auto hook = StartedHook();
            QObject::connect(&progress, &CPrintProgressDlg::statusShown, &progress,
                             [hook, &progress, fired = false]() mutable {
                                 if (!fired) {
                                     fired = true;
                                     hook(progress);
                                 }
                             });
        }
        progress.DoModal();
        view->EndPrinting();
    }

    // These choices are stored whatever the job's result, including the colour mode the system
    // dialog may have lowered to 1.
    AppSettings.PrintPort = job.port;
    AppSettings.PrintColorGray = job.colourMode;
    AppSettings.PrintImages = job.printImages;
    AppSettings.PrintReverse = job.reverse;
    AppSettings.PrintLeftMargin = job.leftMargin;
    AppSettings.PrintTopMargin = job.topMargin;
    AppSettings.PrintRightMargin = job.rightMargin;
    AppSettings.PrintBottomMargin = job.bottomMargin;
    AppSettings.Clamp();

    // ERR_FAILED is the cancelled result, so a cancel reports nothing, as does success; every
    // other error is reported with the document's path.
    if (job.result != tvl::ERR_NONE && job.result != tvl::ERR_FAILED) {
        if (CAppMain* app = AppMain())
            app->ReportError(job.result, doc->GetPathName());
    }
}
