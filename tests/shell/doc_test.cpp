// The document class: open and its errors, the save prompt on every way a
// document goes away, saving, and the file questions the view asks.
#include "view_fixture.h"

#include "app/resource.h"

#include <QFileDevice>

using namespace viewtest;

namespace {

// A document whose annotations are unsaved until saved; saving answers `saveResult`.
struct ChangedDocument : CDocMain {
    static inline int saves = 0;
    static inline tvl::ErrorCode saveResult = 0;
    bool changed = true;
    bool HasUnsavedAnnotations() override { return changed; }
    tvl::ErrorCode SaveAnnotations() override {
        ++saves;
        if (saveResult == 0)
            changed = false;
        return saveResult;
    }
};

TEST(DocTitle, PromptDropsTheExtensionInAnyCaseButNeverTheWholeTitle) {
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/a/b/Guide.tvl", "Guide"}, {"/a/Guide.TVL", "Guide"}, {"/a/Guide.TvL", "Guide"},
        {"/a/.tvl", ".tvl"},         {"/a/x.tvl", "x"},         {"/a/Guide.tvl.txt", "Guide.tvl.txt"},
        {"/a/Guide", "Guide"},       {"/a/b.tvlx", "b.tvlx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDocMain::PromptTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

class DocTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Guide.TVL");
        ASSERT_TRUE(MakeDocument(PagesJson(2, 300, 400), path));
        app = std::make_unique<ViewApp>(dir.path());
        ChangedDocument::saves = 0;
        ChangedDocument::saveResult = 0;
        app->makeDocument = [] { return new ChangedDocument; };
    }
    void TearDown() override { app.reset(); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ViewApp> app;
};

TEST_F(DocTest, CloseAsksAboutUnsavedAnnotationsByTitle) {
    struct Case {
        int answer;
        bool saved, closed;
    } cases[] = {{IDCANCEL, false, false}, {IDNO, false, true}, {IDYES, true, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(app->Open(path));
        ChangedDocument::saves = 0;
        app->shown.clear();
        app->answer = c.answer;
        app->Command(ID_FILE_CLOSE);
        ASSERT_EQ(app->shown.size(), 1u) << c.answer;
        EXPECT_EQ(app->shown[0].text, QStringLiteral("Save changes to Guide?"));
        EXPECT_EQ(app->shown[0].type & 0xF, unsigned(MB_YESNOCANCEL));
        EXPECT_EQ(ChangedDocument::saves, c.saved ? 1 : 0);
        EXPECT_EQ(app->doc() == nullptr, c.closed) << c.answer;
        if (app->doc()) {
            app->answer = IDNO;
            app->Command(ID_FILE_CLOSE);
        }
        ASSERT_FALSE(app->doc());
    }
}

TEST_F(DocTest, ClosingTheWindowAsksAndCancelKeepsItOpen) {
    ASSERT_TRUE(app->Open(path));
    app->answer = IDCANCEL;
    EXPECT_FALSE(app->frame()->close());
    EXPECT_EQ(app->shown.size(), 1u);
    EXPECT_TRUE(app->doc());
    EXPECT_TRUE(app->frame()->isVisible());
    // Quitting goes through the window: the same question.
    app->answer = IDNO;
    app->shown.clear();
    app->Command(ID_APP_EXIT);
    EXPECT_EQ(app->shown.size(), 1u);
    EXPECT_FALSE(app->doc());
}

TEST_F(DocTest, APromptAlreadyUpAnswersNoToTheInnerRequest) {
    auto* doc = dynamic_cast<ChangedDocument*>(app->Open(path));
    ASSERT_TRUE(doc);
    int inner = -1;
    SetMessageBoxHook([&](const MessageBoxRequest&) {
        inner = doc->SaveModified() ? 1 : 0;
        return IDNO;
    });
    EXPECT_TRUE(doc->SaveModified());
    EXPECT_EQ(inner, 0);
    EXPECT_FALSE(doc->inSaveModified);
}

TEST_F(DocTest, FailedSaveReportsWriteErrorAndKeepsTheDocument) {
    ASSERT_TRUE(app->Open(path));
    ChangedDocument::saveResult = tvl::ERR_FILE_WRITE;
    app->answer = IDYES;
    app->Command(ID_FILE_CLOSE);
    ASSERT_EQ(app->shown.size(), 2u);
    EXPECT_EQ(app->shown[1].text,
              QStringLiteral("File error. Could not write to \"%1\". Make sure you storage card is not locked.")
                  .arg(path));
    EXPECT_TRUE(app->doc());
    EXPECT_TRUE(app->doc()->IsModified());
    // Save from the menu on this (version 2.0) document writes.
    ChangedDocument::saveResult = 0;
    app->shown.clear();
    app->Command(ID_FILE_SAVE);
    EXPECT_TRUE(app->shown.empty());
    EXPECT_FALSE(app->doc()->IsModified());
}

TEST_F(DocTest, OpenFailuresNameThePathAndLeaveNoDocument) {
    QString junk = dir.filePath("junk.tvl");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'j'));
    }
    app->makeDocument = nullptr;
    EXPECT_FALSE(app->Open(junk));
    ASSERT_EQ(app->shown.size(), 1u);
    EXPECT_EQ(app->shown[0].text,
              QStringLiteral("File error. Could not open \"%1\". The file is not a valid Tavinel file.").arg(junk));
    EXPECT_FALSE(app->doc());
    EXPECT_TRUE(app->frame()->IsDocListShown());

    app->shown.clear();
    EXPECT_FALSE(app->Open(dir.filePath("missing.tvl")));
    ASSERT_EQ(app->shown.size(), 1u);
    // The file being opened could not be read: nothing is closed, so the
    // message says only that.
    EXPECT_EQ(app->shown[0].text, QStringLiteral("File error. Could not open \"%1\".").arg(dir.filePath("missing.tvl")));

    // Every prefix of a valid document is refused with a message, never a crash.
    QFile whole(path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QByteArray bytes = whole.readAll();
    for (qsizetype cut : {qsizetype(0), qsizetype(77), qsizetype(78), bytes.size() / 3, bytes.size() - 1}) {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.left(cut));
        f.close();
        app->shown.clear();
        CDocMain* d = app->Open(junk);
        if (d) {
            app->Command(ID_FILE_CLOSE);  // the page could not be loaded: closed
            EXPECT_FALSE(app->doc());
        }
        EXPECT_FALSE(app->shown.empty()) << cut;
    }
}

TEST_F(DocTest, FileQuestions) {
    auto* doc = app->Open(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->GetDocFileSize(), QFileInfo(path).size());
    EXPECT_FALSE(doc->IsReadOnly());
    EXPECT_EQ(doc->PageCount(), 2);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    // (The superuser may write any file: then it is not read-only.)
    EXPECT_EQ(doc->IsReadOnly(), !QFileInfo(path).isWritable());
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(doc->GetDocFileSize(), -1);
    EXPECT_TRUE(doc->IsReadOnly());

    // A page past the end is bad data, told as such (not a file error that
    // closes the document); the index stays on the last page loaded.
    const uint16_t before = doc->pageIndex;
    doc->ReleaseCurrentPage();
    EXPECT_EQ(doc->LoadCurrentPage(7, true), tvl::ERR_BAD_DATA);
    EXPECT_EQ(doc->page, nullptr);
    EXPECT_EQ(doc->pageIndex, before);
}

}  // namespace
