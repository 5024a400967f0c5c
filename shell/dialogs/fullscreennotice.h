// The notice shown before the view first goes full screen: how to come back,
// with a box that turns the notice off (the FullScreenNotice setting).
#pragma once

class QString;
class QWidget;

// How to come back from full screen, with the keyboard and with the pointer.
QString FullScreenNoticeText();

void ShowFullScreenNotice(QWidget* parent);
