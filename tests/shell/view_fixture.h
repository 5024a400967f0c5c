// Shared by the document and view tests: fixture documents made with the
// builder, and an application with the real document and view classes.
#pragma once

#include "app/appmain.h"
#include "app/docmain.h"
#include "app/settings.h"
#include "app/wndmain.h"
#include "builder/docmodel.h"
#include "common/described.h"
#include "spin.h"
#include "view/viewmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viewtest {

// Writes the document described by `json` to `path` (`tweak` may change the
// built model, e.g. areas the description cannot name, before it is written);
// false (with a test failure) when the builder refuses it.
inline bool MakeDocument(const std::string& json, const QString& path,
                         const std::function<void(tvl::builder::Model&)>& tweak = nullptr) {
    std::vector<uint8_t> bytes;
    std::string error;
    const bool ok = tvl::common::BuildDescribed(json, "fixture.json", &bytes, &error, tweak);
    EXPECT_TRUE(ok) << error;
    if (!ok)
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

// `pages` pages of width x height at `resolution` units per inch, each with a
// black bar in its top-left corner (so a turned picture shows which way it
// turned).
inline std::string PagesJson(int pages, int width, int height, int resolution = 112) {
    std::string page = "{\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
                       ", \"blocks\": [{\"box\": [0, 0, 120, 40], \"items\": [{\"type\": \"shapes\", "
                       "\"shapes\": [{\"rect\": [0, 0, 120, 40], \"colour\": \"#000000\"}]}]}]}";
    std::string json = "{\"resolution\": " + std::to_string(resolution) + ", \"pages\": [";
    for (int i = 0; i < pages; ++i)
        json += (i ? ", " : "") + page;
    return json + "]}";
}

// The application with CDocMain and CViewMain, settings in a private file,
// message boxes answered by `answer` and recorded.
class ViewApp {
public:
    explicit ViewApp(const QString& dir) {
        screenDpiX = screenDpiY = 96;  // 100 % is then 112 dpi
        app.SetProfileFile(dir + "/settings.ini");
        app.documentFactory = [this] { return makeDocument ? makeDocument() : new CDocMain; };
        app.viewFactory = [] { return static_cast<CScrollView*>(new CViewMain); };
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            shown.push_back(r);
            return answer;
        });
        app.InitInstance(QString());
        AppSettings.FullScreenNotice = 0;
        frame()->resize(700, 900);
        Settle();
    }
    ~ViewApp() {
        SetMessageBoxHook(nullptr);
        delete app.m_pMainWnd;
    }
    CWndMain* frame() const { return qobject_cast<CWndMain*>(app.m_pMainWnd); }
    CDocMain* doc() const {
        return app.DocTemplate() ? dynamic_cast<CDocMain*>(app.DocTemplate()->ActiveDocument()) : nullptr;
    }
    CViewMain* view() const { return frame() ? qobject_cast<CViewMain*>(frame()->GetActiveView()) : nullptr; }
    CDocMain* Open(const QString& path) {
        auto* d = dynamic_cast<CDocMain*>(app.OpenDocumentFile(path));
        Settle();
        return d;
    }
    // Opens `path` and waits until its view has laid out every page; the
    // view, or null (with a test failure).
    CViewMain* OpenLaidOut(const QString& path) {
        EXPECT_TRUE(Open(path));
        CViewMain* v = view();
        EXPECT_TRUE(v);
        if (v) {
            EXPECT_TRUE(SpinUntil([v] { return v->PendingLayoutCount() == 0; }));
        }
        Settle();
        return v;
    }
    bool Command(int id) {
        bool handled = frame()->ExecuteCommand(id);
        Settle();
        return handled;
    }

    CAppMain app;
    std::function<CDocument*()> makeDocument;
    std::vector<MessageBoxRequest> shown;
    int answer = IDOK;
};

// The application over one fixture document: `name` in a private directory,
// described by `json`, in a frame of `width` x `height`.
class DocumentViewTest : public ::testing::Test {
protected:
    void Start(const QString& name, const std::string& json, int width, int height) {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(name);
        ASSERT_TRUE(MakeDocument(json, path));
        app = std::make_unique<ViewApp>(dir.path());
        app->frame()->resize(width, height);
        Settle();
    }
    void TearDown() override { app.reset(); }

    CViewMain* OpenView() { return app->OpenLaidOut(path); }
    int Page() const { return app->doc() ? app->doc()->pageIndex : -1; }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ViewApp> app;
};

}  // namespace viewtest
