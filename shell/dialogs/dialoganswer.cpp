// Running the annotation dialogs; see dialoganswer.h.
#include "dialogs/dialoganswer.h"

namespace {

DialogAnswer& Answer() {
    static DialogAnswer answer;
    return answer;
}

}  // namespace

void SetDialogAnswer(DialogAnswer answer) {
    Answer() = std::move(answer);
}

int RunDialog(CDialog& dialog) {
    if (Answer())
        return Answer()(&dialog);
    return dialog.DoModal();
}
