// The Full Screen notice; see fullscreennotice.h.
#include "dialogs/fullscreennotice.h"

#include "app/framework.h"
#include "app/settings.h"

#include <QCheckBox>
#include <QMessageBox>

QString FullScreenNoticeText() {
    return QStringLiteral(
        "To exit Full Screen view, press F11 or Esc, or right-click (or press and hold) on the page and select the "
        "Full Screen menu item.");
}

void ShowFullScreenNotice(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Full Screen"));
    // Plain text keeps the notice from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(FullScreenNoticeText());
    auto* check = new QCheckBox(QStringLiteral("Show this message next time"), &box);
    // The box starts from the saved setting.
    check->setChecked(AppSettings.FullScreenNotice != 0);
    box.setCheckBox(check);
    box.setStandardButtons(QMessageBox::Ok);
    {
        CModalScope modal;
        box.exec();
    }
    // The box's state is saved after exec returns, so it is kept however the notice was closed.
    AppSettings.FullScreenNotice = check->isChecked() ? 1 : 0;
}
