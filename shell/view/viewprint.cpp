// The view while a print job runs: a still picture instead of the engine.
#include "view/viewmain.h"

#include <QPaintEvent>
#include <QPainter>

void CViewMain::BeginPrinting() {
    // Taken now, on this thread, before the worker starts using the engine.
    m_printPicture = viewport()->grab().toImage();
    m_printing = true;
    m_relayoutAfterPrint = false;
}

void CViewMain::EndPrinting() {
    if (!m_printing)
        return;
    m_printing = false;
    m_printPicture = QImage();
    // The page was never released; a size that changed meanwhile is laid
    // out now (Flowed reflows for it), and the view is drawn afresh either way.
    if (m_relayoutAfterPrint && m_initialised)
        Update(kHintRelayout);
    m_relayoutAfterPrint = false;
    viewport()->update();
}

void CViewMain::paintEvent(QPaintEvent* event) {
    if (!m_printing) {
        CScrollView::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    painter.drawImage(QPoint(0, 0), m_printPicture);
}
