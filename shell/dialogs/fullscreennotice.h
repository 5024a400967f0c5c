// The notice shown before the view first goes full screen: how to come back,
// with a box that turns the notice off (the FullScreenNotice setting).
#pragma once

class QWidget;

void ShowFullScreenNotice(QWidget* parent);
