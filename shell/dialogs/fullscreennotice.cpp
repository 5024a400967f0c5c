// The Full Screen notice; see fullscreennotice.h.
#include "dialogs/fullscreennotice.h"

#include "app/framework.h"
#include "app/settings.h"

#include <QCheckBox>
#include <QMessageBox>

void ShowFullScreenNotice(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Full Screen"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral(
        "To exit Full Screen view, click and hold your stylus on the screen and select the Full Screen menu item."));
    box.setInformativeText(QStringLiteral("On this computer, F11 or Esc leaves Full Screen too."));
    auto* check = new QCheckBox(QStringLiteral("Show this message next time"), &box);
    check->setChecked(AppSettings.FullScreenNotice != 0);
    box.setCheckBox(check);
    box.setStandardButtons(QMessageBox::Ok);
    {
        CModalScope modal;
        box.exec();
    }
    AppSettings.FullScreenNotice = check->isChecked() ? 1 : 0;
}
