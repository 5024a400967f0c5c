// Shared by the find and selection tests: a document of six pages of short
// text (the sixth without any), with one note so that it has a comment record
// to keep highlights in, and helpers that find a word's place on the screen
// and drive the mouse.
#pragma once

#include "services/textservices.h"
#include "view_fixture.h"

#include <QApplication>
#include <QMouseEvent>

#include <string>

namespace viewtest {

inline const char* const kPageTexts[] = {
    "page one alpha beta gamma needle", "page two delta epsilon", "page three alpha zeta",
    "page four eta theta",              "page five iota kappa",
};

// Without the note the document has no comment record.
inline std::string TextPagesJson(bool withNote = true) {
    std::string json = R"({"resolution": 112, "pages": [)";
    for (const char* text : kPageTexts)
        json += std::string(R"({"width": 560, "height": 800, "blocks": [{"box": [40, 60, 480, 0], "items": [)") +
                R"({"type": "text", "size": 14, "paragraphs": [")" + text + R"("]}]}]}, )";
    json += R"({"width": 560, "height": 800, "blocks": []}])";
    if (withNote)
        json += R"(, "notes": [{"page": 5, "x": 500, "y": 700, "text": "a note"}])";
    return json + "}";
}

class TextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Text.tvl");
        ASSERT_TRUE(MakeDocument(TextPagesJson(), path));
        app = std::make_unique<ViewApp>(dir.path());
        app->frame()->resize(600, 800);
        Settle();
        AppSettings.FindHistory.clear();
        AppSettings.FindMatchCase = AppSettings.FindWholeWords = 0;
        AppSettings.FindDirection = 1;
        AppSettings.Tool = CViewMain::kToolHand;
        ASSERT_TRUE(app->Open(path));
        v = app->view();
        ASSERT_TRUE(v);
        ASSERT_TRUE(SpinUntil([this] { return v->PendingLayoutCount() == 0; }));
        Settle();
    }
    void TearDown() override {
        CViewMain::SearchProgressDelay() = 500;
        CViewMain::SearchStepHook() = nullptr;
        app.reset();
    }

    // The range of the first `word` on the current page, as the engine finds it.
    tvl::AnchorRange Find(const char16_t* word, int page = -1) {
        CDocMain* d = app->doc();
        tvl::AnchorRange r{};
        r.kind = tvl::kAnchorText;
        r.start.page = r.end.page = int16_t(page < 0 ? d->pageIndex : page);
        tvl::Page* loaded = r.start.page == d->pageIndex ? d->page : nullptr;
        EXPECT_EQ(tvl::FindInPage(d->document, loaded, reinterpret_cast<const uint16_t*>(word), 0, &r), tvl::ERR_NONE);
        EXPECT_EQ(r.valid, 1);
        return r;
    }
    // Where a word of the current page lies in the viewport.
    QRect WordRect(const char16_t* word) {
        auto rects = v->RangeScreenRects(Find(word));
        EXPECT_FALSE(rects.empty());
        return rects.empty() ? QRect() : rects.front().translated(-v->GetScrollPosition());
    }
    void Mouse(QEvent::Type type, QPoint p, Qt::MouseButtons held) {
        QWidget* w = v->viewport();
        QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void Drag(QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
        Settle();
    }
    static bool SamePositions(const tvl::AnchorRange& a, const tvl::AnchorRange& b) {
        auto same = [](const tvl::AnchorPosition& p, const tvl::AnchorPosition& q) {
            return p.page == q.page && p.block == q.block && p.glyph == q.glyph;
        };
        return a.kind == b.kind && a.valid == b.valid && same(a.start, b.start) && same(a.end, b.end);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ViewApp> app;
    CViewMain* v = nullptr;
};

}  // namespace viewtest
