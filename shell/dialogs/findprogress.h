// The search progress window: a small pop-up centred over the main window,
// above it and never taking the focus, with three lines: the page being
// searched, the search text and how to cancel. The search loop sets the lines
// and shows it once a search has run for a while.
#pragma once

#include <QString>
#include <QWidget>

#include <array>

class CSearchProgressWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 175;
    static constexpr int kHeight = 75;

    explicit CSearchProgressWnd(QWidget* over = nullptr);
    void SetLines(const QString& page, const QString& pattern, const QString& cancel);
    QString Line(int i) const { return i >= 0 && i < 3 ? m_lines[size_t(i)] : QString(); }
    // Centred over `over` (the primary screen without it).
    void Centre(QWidget* over);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QString, 3> m_lines;
};
