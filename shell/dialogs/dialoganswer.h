// Running the annotation dialogs: modally for a person, or through an answer
// a test installed (it fills the dialog's members and returns IDOK or
// IDCANCEL, as the person would have).
#pragma once

#include "app/framework.h"

#include <functional>

using DialogAnswer = std::function<int(QDialog*)>;
// Null restores the modal run.
void SetDialogAnswer(DialogAnswer answer);
// IDOK or IDCANCEL.
int RunDialog(CDialog& dialog);
