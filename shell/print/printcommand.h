// The view's Print command: the Print dialog (filled from the settings),
// the system's print dialog for "System printer", the print job with its
// progress window while the view shows a still picture, the choices stored
// back and an error reported.
#pragma once

#include <functional>

class CViewMain;
class CPrintDlg;
class QPrinter;

void RunPrintCommand(CViewMain* view);

// Tests answer the dialogs themselves; null restores the real ones.
// The Print dialog: return IDOK or IDCANCEL after setting its members.
void SetPrintDialogHook(std::function<int(CPrintDlg&)> hook);
// The system's print dialog: true to print to the printer as set.
void SetSystemPrintDialogHook(std::function<bool(QPrinter&)> hook);
// Called on the interface thread once the job runs (the progress window is
// up): tests paint the view, cancel, or watch the status from here.
void SetPrintJobStartedHook(std::function<void(class CPrintProgressDlg&)> hook);
