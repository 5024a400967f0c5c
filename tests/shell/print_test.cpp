// Printing from the viewer: the Print and Print Options dialogs, the print
// job with a stand-in transport (page order, the status text, the reader's
// page and view afterwards, painting and cancel during a job), the printing
// table, the system printer transport into a PDF, and a serial port that a
// pseudo-terminal stands in for.
#include "app/resource.h"
#include "common/renderrequest.h"
#include "dialogs/printdlg.h"
#include "print/printcommand.h"
#include "print/printjob.h"
#include "print/printprogressdlg.h"
#include "print/printtable.h"
#include "view_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace viewtest;

namespace {

// Page n carries n - 1 black bars down its left side, so pages differ.
std::string NumberedPagesJson(int pages) {
    // Builds the document as one JSON string. Each page is a 500 x 700 object with one text block
    // whose paragraph ends in the page's 1-based number. The black bars are appended after that
    // block, so page 1 has only text and page 6 has five bars.
    std::string json = R"({"resolution": 112, "pages": [)";
    for (int p = 0; p < pages; ++p) {
        // A separator is written only before the second and later pages, so the array never starts
        // with a comma.
        json += p ? ", " : "";
        json += R"({"width": 500, "height": 700, "blocks": [{"box": [20, 20, 400, 0], "items": [{"type": "text",
            "size": 12, "paragraphs": ["Page text to read and to print, page )" + std::to_string(p + 1) + R"("]}]})";
        // Bar b of a page sits at y = 100 + 30b and is 60 x 20. For page 4 (p = 3) that puts bars
        // at 100, 130 and 160, so the bars of one page never overlap.
        for (int b = 0; b < p; ++b)
            json += R"(, {"box": [0, )" + std::to_string(100 + b * 30) +
                    R"(, 60, 20], "items": [{"type": "shapes", "shapes": [{"rect": [0, 0, 60, 20], "colour": "#000000"}]}]})";
        // Closes the page's blocks array and the page object; the loop above only appends blocks
        // after the text block.
        json += "]}";
    }
    // Closes the pages array and the root object. With zero pages the result is the root with an
    // empty pages array.
    return json + "]}";
}

// What a stand-in transport saw: the page indexes in order and the ordinal
// and count of each.
struct Printed {
    // Guards the two vectors that the transport fills during the job; both are pushed under one
    // lock, so their lengths always match.
    std::mutex lock;
    std::vector<int> indexes;
    std::vector<std::pair<int, int>> ordinals;
    // Atomic because the job-started hook polls it through SpinUntil while the transport sets it.
    std::atomic<bool> began{false};
};

// Records what the job hands it, then uses the page the way a transport does. It either holds each
// page for a fixed time or holds it until the job is cancelled, which lets the cases shape how
// long a job runs.
class FakeTransport final : public PrintTransport {
public:
    // The delay only counts when waitForCancel is false. With waitForCancel true the transport
    // holds each page until a cancel arrives.
    FakeTransport(Printed* out, int delayMs, bool waitForCancel) : m_out(out), m_delay(delayMs), m_wait(waitForCancel) {}
    tvl::ErrorCode Open(PrintContext& ctx) override {
        // Whatever is written to printerName here is what the status text names, for example the
        // "to\nprinter." line checked in the reverse-order case.
        ctx.printerName = QStringLiteral("printer");
        ctx.Status(1);
        return tvl::ERR_NONE;
    }
    // Receives the job's zero-based page index, and the context's ordinal and count for that page
    // within the job.
    tvl::ErrorCode PrintPage(tvl::Page* page, const tvl::PageInfo&, int index, PrintContext& ctx) override {
        {
            // The copy is made under the lock and ends before the rendering and the wait, so the
            // lock is never held for long.
            std::lock_guard<std::mutex> g(m_out->lock);
            m_out->indexes.push_back(index);
            m_out->ordinals.emplace_back(ctx.ordinal, ctx.count);
        }
        ctx.Status(2);
        // Set only after the page is recorded, so anyone who sees began as true also finds at
        // least one index in the vectors.
        m_out->began = true;
        // Uses the page as a transport does: renders a band of it.
        std::vector<uint8_t> pixels(200 * 3 * 20, 0xFF);
        tvl::RenderRequest r = tvl::common::PixelsRequest(pixels.data(), 200, 20, 600, 24);
        r.drawImages = 1;
        const tvl::ErrorCode err = tvl::RenderPage(page, &r);
        // A render error goes back to the job before any waiting, so Status(102) is never sent for
        // that page.
        if (err != tvl::ERR_NONE)
            return err;
        QElapsedTimer t;
        t.start();
        // With waitForCancel the loop runs until Cancelled() is true. Otherwise it runs until
        // delay ms have passed; a delay of 0 skips the loop. Each pass sleeps 5 ms.
        while (m_wait ? !ctx.events->Cancelled() : t.elapsed() < m_delay)
            QThread::msleep(5);
        // A cancel seen during the wait makes the page fail. The job then stops after this page,
        // which is why the cancel case finds exactly one index.
        if (ctx.events->Cancelled())
            return tvl::ERR_FAILED;
        ctx.Status(102);
        return tvl::ERR_NONE;
    }
    void Close(PrintContext&, tvl::ErrorCode) override {}

private:
    Printed* m_out;
    int m_delay;
    bool m_wait;
};

// Builds a six-page document in a temporary directory and opens it in a ViewApp whose frame is 500
// x 600. It waits until no layouts are pending, so every case starts from a laid-out first page.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Printing.tvl");
        ASSERT_TRUE(MakeDocument(NumberedPagesJson(6), path));
        app = std::make_unique<ViewApp>(dir.path());
        app->frame()->resize(500, 600);
        Settle();
        // The frame is resized and settled before the document opens, so the first layout is made
        // for that size.
        ASSERT_TRUE(app->Open(path));
        ASSERT_TRUE(app->view());
        // Waits for the background layouts to finish, then settles once more so that their
        // repaints are also done.
        ASSERT_TRUE(SpinUntil([this] { return app->view()->PendingLayoutCount() == 0; }));
        Settle();
    }
    // The hooks capture this fixture and its Printed record. They are cleared before the app goes
    // away, so nothing left over from one case reaches the next.
    void TearDown() override {
        SetPrintDialogHook(nullptr);
        SetSystemPrintDialogHook(nullptr);
        SetPrintJobStartedHook(nullptr);
        SetPrintTransportFactory(nullptr);
        CPrintDlg::SetSerialPortLister(nullptr);
        app.reset();
    }
    // Answers the Print dialog: connection, range (0 all, 1 current, 2 from..to).
    void Answer(int port, int range, int from = 1, int to = 1, int reverse = 0, int colour = 0) {
        // Stands in for the user. The hook writes the dialog's fields and returns IDOK as though
        // OK was pressed. The serial port list always holds one entry, so the job never depends on
        // the ports of the machine it runs on.
        SetPrintDialogHook([=](CPrintDlg& dlg) {
            dlg.m_port = port;
            dlg.m_range = range;
            dlg.m_from = from;
            dlg.m_to = to;
            dlg.m_reverse = reverse;
            dlg.m_colour = colour;
            dlg.m_serialPorts = {QStringLiteral("/dev/ttyFAKE0")};
            return IDOK;
        });
    }
    // Makes every print job use a FakeTransport that writes into this fixture's Printed. The job
    // itself is ignored.
    void UseFake(int delayMs = 0, bool waitForCancel = false) {
        SetPrintTransportFactory([this, delayMs, waitForCancel](const PrintJob&) {
            return std::make_unique<FakeTransport>(&printed, delayMs, waitForCancel);
        });
    }
    // Converts to RGB32 first so that pixel() returns comparable values whatever format the grab
    // used. A pixel counts as dark when its grey value is below 128.
    static int DarkPixels(const QImage& image) {
        const QImage img = image.convertToFormat(QImage::Format_RGB32);
        int dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                dark += qGray(img.pixel(x, y)) < 128;
        return dark;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ViewApp> app;
    Printed printed;
};

// ---- the print job -------------------------------------------------------------------------

TEST_F(PrintTest, ReverseOrderPrintsLastPageFirstAsPageOneOfThree) {
    // Pages 3 to 5 are zero-based indexes 2 to 4. Reversed, that gives 4, 3, 2. The ordinals count
    // the printed pages 1, 2, 3 out of 3, not their places in the document.
    Answer(/*port*/ 1, /*pages*/ 2, 3, 5, /*reverse*/ 1);
    UseFake();
    QStringList shown;
    // Collects every status text the progress dialog shows while the job runs, so the first page's
    // text can be looked for afterwards.
    SetPrintJobStartedHook([&](CPrintProgressDlg& dlg) {
        QObject::connect(&dlg, &CPrintProgressDlg::statusShown, &dlg, [&](const QString& t) { shown << t; });
    });
    app->Command(ID_FILE_PRINT);
    EXPECT_EQ(printed.indexes, (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(printed.ordinals, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(shown.contains(QStringLiteral("Printing\npage 1 of 3\nto\nprinter.\n(0%)"))) << shown.join("|").toStdString();
    // A job that ends without an error puts up no message box.
    EXPECT_TRUE(app->shown.empty());
    // The choices are kept for the next time.
    EXPECT_EQ(AppSettings.PrintReverse, 1);
    EXPECT_EQ(AppSettings.PrintPort, 1);
}

TEST_F(PrintTest, PrintingOtherPagesLeavesTheReadersPageAndRepaints) {
    CViewMain* v = app->view();
    // GoToPage takes a zero-based index, so the reader is on page 2. The job then prints page 4
    // (index 3).
    ASSERT_EQ(v->GoToPage(1), tvl::ERR_NONE);
    Settle();
    CDocMain* doc = app->doc();
    tvl::Page* before = doc->page;
    Answer(1, 2, 4, 4);
    UseFake();
    app->Command(ID_FILE_PRINT);
    EXPECT_EQ(printed.indexes, (std::vector<int>{3}));
    // After the job, the document's current index and its loaded page object are unchanged: the
    // job did not replace the page the reader was on.
    EXPECT_EQ(doc->pageIndex, 1);
    EXPECT_EQ(doc->page, before);
    // A repaint after the job must increase the view's paint count, which shows the view draws
    // pages again once printing is over.
    const int paints = v->Stats().paints;
    v->viewport()->repaint();
    EXPECT_GT(v->Stats().paints, paints);  // drawn by the engine again
    EXPECT_FALSE(v->IsPrinting());
}

TEST_F(PrintTest, CurrentPageChoicePrintsThatPageOnly) {
    // Index 4 is page 5. Range 1 prints only the page the reader is on.
    ASSERT_EQ(app->view()->GoToPage(4), tvl::ERR_NONE);
    Answer(1, 1);
    UseFake();
    app->Command(ID_FILE_PRINT);
    EXPECT_EQ(printed.indexes, (std::vector<int>{4}));
}

TEST_F(PrintTest, FlowedViewIsNotBlankAfterAJob) {
    CViewMain* v = app->view();
    // Switches to the flowed display, then records how much dark ink the view shows before any job
    // runs.
    app->Command(ID_VIEW_FLOWED);
    ASSERT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    const int darkBefore = DarkPixels(v->viewport()->grab().toImage());
    ASSERT_GT(darkBefore, 0);
    Answer(1, 2, 1, 3);
    UseFake();
    // The window changes size while the job runs: afterwards the view
    // reflows for the new width rather than showing nothing.
    SetPrintJobStartedHook([&](CPrintProgressDlg&) { app->frame()->resize(460, 600); });
    app->Command(ID_FILE_PRINT);
    // Lets the post-job reflow and repaint finish before the view is grabbed.
    Settle();
    EXPECT_EQ(printed.indexes.size(), 3u);
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    EXPECT_GT(DarkPixels(v->viewport()->grab().toImage()), 0);
}

TEST_F(PrintTest, PaintingDuringAJobShowsTheStillPictureWithoutTheEngine) {
    CViewMain* v = app->view();
    const QImage shownBefore = v->viewport()->grab().toImage();
    Answer(1, 0);
    // Six pages at 30 ms each keep the job running for at least 180 ms. The repaint loop below
    // sleeps about 100 ms in all.
    UseFake(/*delayMs*/ 30);
    int paintsDuring = -1;
    bool sameImage = false;
    SetPrintJobStartedHook([&](CPrintProgressDlg&) {
        // Inside the started hook the view already reports that it is printing.
        EXPECT_TRUE(v->IsPrinting());
        // Paints counted here are engine paints. Repainting the viewport during the job must not
        // add to this count.
        const int paints = v->Stats().paints;
        // Paint over and over while the worker loads and renders pages.
        QImage last;
        for (int i = 0; i < 20; ++i) {
            v->viewport()->repaint();
            last = v->viewport()->grab().toImage();
            QThread::msleep(5);
        }
        paintsDuring = v->Stats().paints - paints;
        // Both images are converted to one format, so the comparison looks only at the pixels.
        sameImage = last.convertToFormat(QImage::Format_RGB32) == shownBefore.convertToFormat(QImage::Format_RGB32);
    });
    app->Command(ID_FILE_PRINT);
    EXPECT_EQ(printed.indexes.size(), 6u);
    EXPECT_EQ(paintsDuring, 0);  // no engine rendering while the job runs
    EXPECT_TRUE(sameImage);
}

TEST_F(PrintTest, EscapeAndClosingOnlyAskTheJobToStopAndCancelShowsNoMessage) {
    Answer(1, 0);
    // The transport holds its first page until a cancel arrives, so the job cannot finish by
    // itself.
    UseFake(0, /*waitForCancel*/ true);
    bool stillOpen = false;
    SetPrintJobStartedHook([&](CPrintProgressDlg& dlg) {
        // Once the first page is at the printer, so that the cancel does not
        // race the worker's start.
        SpinUntil([this] { return printed.began.load(); });
        // close() on the progress dialog only passes a cancel request to the job, and the dialog
        // stays visible.
        dlg.close();  // refused: the job is still running; only cancels
        stillOpen = dlg.isVisible();
    });
    app->Command(ID_FILE_PRINT);
    EXPECT_TRUE(stillOpen);
    // The first page is recorded before the transport waits. It then fails on the cancel, so no
    // second page is ever reached.
    EXPECT_EQ(printed.indexes.size(), 1u);
    // A cancelled job puts up no message box.
    EXPECT_TRUE(app->shown.empty());
}

TEST_F(PrintTest, InfraredFailsAtOnceWithTheNotFoundMessageAndKeepsTheChoice) {
    Answer(CPrintDlg::kPortInfrared, 1);
    QElapsedTimer t;
    t.start();
    app->Command(ID_FILE_PRINT);
    // An infrared choice must fail in under two seconds, rather than waiting on a device.
    EXPECT_LT(t.elapsed(), 2000);
    ASSERT_EQ(app->shown.size(), 1u);
    EXPECT_EQ(app->shown[0].text, LoadStringRes(1401));
    // The port choice is stored even though the job failed.
    EXPECT_EQ(AppSettings.PrintPort, CPrintDlg::kPortInfrared);
}

TEST_F(PrintTest, ASerialPortThatCannotBeOpenedReportsTheCommunicationError) {
    // The lister supplies one path that cannot exist, and the dialog's port list is filled from
    // CPrintDlg::SerialPorts() after the lister is set.
    CPrintDlg::SetSerialPortLister([] { return QStringList{QStringLiteral("/nonexistent/ttyUSB9")}; });
    SetPrintDialogHook([](CPrintDlg& dlg) {
        dlg.m_port = 1;
        dlg.m_range = 1;
        dlg.m_serialPorts = CPrintDlg::SerialPorts();
        return IDOK;
    });
    app->Command(ID_FILE_PRINT);
    ASSERT_EQ(app->shown.size(), 1u);
    // The only message shown is string resource 1200, when port 1 cannot be opened.
    EXPECT_EQ(app->shown[0].text, LoadStringRes(1200));
}

TEST_F(PrintTest, CancellingThePrintDialogStoresNothing) {
    // A value the hook never writes, so any store made through the dialog would show up here.
    AppSettings.PrintPort = 9;
    SetPrintDialogHook([](CPrintDlg& dlg) {
        dlg.m_port = 1;
        return IDCANCEL;
    });
    app->Command(ID_FILE_PRINT);
    EXPECT_EQ(AppSettings.PrintPort, 9);
}

// ---- a pseudo-terminal as the serial port ---------------------------------------------------

struct Pty {
    // The master side stays open for the whole case. The slave path stays empty if opening,
    // granting or unlocking fails, and the case checks for that.
    int master = -1;
    QString slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(ptsname(master));
    }
    // Closing the master ends the pseudo-terminal. Only the master descriptor is owned here.
    ~Pty() {
        if (master >= 0)
            close(master);
    }
};

TEST_F(PrintTest, AStalledSerialPrinterIsCancelledWithinHalfASecondWithoutAMessage) {
    Pty pty;
    ASSERT_FALSE(pty.slave.isEmpty());
    // The only serial port offered is the pseudo-terminal's slave path, so port 1 is that device.
    CPrintDlg::SetSerialPortLister([&] { return QStringList{pty.slave}; });
    SetPrintDialogHook([](CPrintDlg& dlg) {
        dlg.m_port = 1;
        dlg.m_range = 0;
        dlg.m_colour = 2;  // colour: plenty of bytes
        dlg.m_serialPorts = CPrintDlg::SerialPorts();
        return IDOK;
    });
    // Nobody reads the other end: the port's buffer fills and stays full.
    QElapsedTimer sinceCancel;
    SetPrintJobStartedHook([&](CPrintProgressDlg& dlg) {
        // The predicate is never true, so this waits the full 400 ms before cancelling. That gives
        // the job time to fill the port's buffer and stall on it.
        SpinUntil([] { return false; }, 400);
        sinceCancel.start();
        dlg.RequestCancel();
    });
    app->Command(ID_FILE_PRINT);
    ASSERT_TRUE(sinceCancel.isValid());
    // The job must return within 500 ms of the cancel request, even though its writes are blocked.
    EXPECT_LT(sinceCancel.elapsed(), 500);
    // A cancel of a stalled serial job shows no message.
    EXPECT_TRUE(app->shown.empty());
}

// ---- the dialogs --------------------------------------------------------------------------

TEST_F(PrintTest, PrintDialogChecksThePageRangeOnlyForPages) {
    // For range 2 the From and To fields must satisfy 1 <= from <= to <= 6. For example, "5" to
    // "3" is refused because it runs backwards, and "2" to "7" because it is past the last page.
    // Ranges 0 and 1 accept any field text, even "9" to "1".
    struct Case {
        int range;
        const char* from;
        const char* to;
        bool accepted;
    };
    const Case cases[] = {
        {2, "5", "3", false}, {2, "0", "2", false}, {2, "2", "7", false}, {2, "-1", "2", false},
        {2, "2", "6", true},  {2, "4", "4", true},  {1, "0", "99", true}, {0, "9", "1", true},
    };
    for (const Case& c : cases) {
        app->shown.clear();
        CPrintDlg dlg(app->frame());
        dlg.m_port = 1;
        dlg.m_colour = 0;
        dlg.m_range = c.range;
        dlg.m_pageCount = 6;
        dlg.show();
        Settle();
        // The fields are filled after show() and Settle(), so the dialog's own setup cannot
        // overwrite them.
        dlg.FromEdit()->setText(QString::fromLatin1(c.from));
        dlg.ToEdit()->setText(QString::fromLatin1(c.to));
        dlg.RangeButton(c.range)->setChecked(true);
        dlg.OkButton()->click();
        Settle();
        // The stream output names the failing case.
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.range << " " << c.from << "-" << c.to;
        if (!c.accepted) {
            ASSERT_EQ(app->shown.size(), 1u);
            EXPECT_EQ(app->shown[0].text,
                      QStringLiteral("Invalid page specified. The document contains 6 page(s)."));
        } else {
            EXPECT_TRUE(app->shown.empty());
        }
    }
}

TEST_F(PrintTest, PrintDialogFocusOnANumberChoosesPagesAndOkWantsAConnection) {
    CPrintDlg::SetSerialPortLister([] { return QStringList{QStringLiteral("/dev/ttyUSB0")}; });
    CPrintDlg dlg(app->frame());
    // The list below has only three entries, so port 5 matches none of them. The combo box then
    // has no current item and OK stays disabled.
    dlg.m_port = 5;  // a port no longer there: nothing chosen
    dlg.m_range = 1;
    dlg.m_pageCount = 6;
    dlg.show();
    Settle();
    EXPECT_EQ(dlg.PortBox()->currentIndex(), -1);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_EQ(dlg.PortBox()->count(), 3);  // Infrared, /dev/ttyUSB0, System printer
    EXPECT_EQ(dlg.PortBox()->itemText(2), QStringLiteral("System printer"));
    // Choosing the serial entry is enough to enable OK.
    dlg.PortBox()->setCurrentIndex(1);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_TRUE(dlg.RangeButton(1)->isChecked());
    // A focus-in on the To field switches the range from the current page to the from..to choice.
    QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(dlg.ToEdit(), &focus);
    EXPECT_TRUE(dlg.RangeButton(2)->isChecked());
    EXPECT_FALSE(dlg.RangeButton(1)->isChecked());
}

TEST_F(PrintTest, PrintOptionsRefusesMarginsThatAreNotFiniteOrBeyondThirtyTwoInches) {
    struct Case {
        const char* text;
        bool accepted;
        double value;
    };
    // Accepted margins are finite values from -32 to 32 inclusive, for example -1.25 and 32.
    // Values such as 32.5, -40, "inf", "nan" and text that is not a number are refused with one
    // message.
    const Case cases[] = {{"0", true, 0}, {"-1.25", true, -1.25}, {"0.5", true, 0.5}, {"32", true, 32},
                          {"32.5", false, 0}, {"-40", false, 0}, {"inf", false, 0}, {"nan", false, 0},
                          {"abc", false, 0}};
    for (const Case& c : cases) {
        app->shown.clear();
        CPrintOptionsDlg dlg(app->frame());
        dlg.show();
        Settle();
        // Every dialog opens with 0.5 in the first margin field.
        EXPECT_EQ(dlg.MarginEdit(0)->text(), QStringLiteral("0.5"));
        // The value is typed into the third margin field, which is the one read back as m_top
        // below.
        dlg.MarginEdit(2)->setText(QString::fromLatin1(c.text));
        // Called through the meta-object by name, so the dialog's own accept runs its checks, just
        // as pressing OK does.
        QMetaObject::invokeMethod(&dlg, "accept");
        Settle();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.text;
        EXPECT_EQ(app->shown.size(), c.accepted ? 0u : 1u) << c.text;
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(dlg.m_top, c.value);
        } else {
            // A refused entry leaves m_top at the 0.5 the dialog opened with.
            EXPECT_DOUBLE_EQ(dlg.m_top, 0.5);
        }
    }
}

// ---- the printing table and the system printer transport ------------------------------------

TEST(PrintTable, PageColoursGoIntoTheLastEntriesAndWhiteStaysFirst) {
    // Forty page colours whose bytes run 1, 2, ... 120, so each byte can be recognised in the
    // table.
    uint8_t page[40 * 3];
    for (int i = 0; i < 40 * 3; ++i)
        page[i] = uint8_t(i + 1);
    // The table holds 256 entries of three bytes each.
    uint8_t table[768];
    BuildPrintingTable(table, page, 40);
    EXPECT_EQ(table[0], 255);  // entry 0: white
    EXPECT_EQ(table[1], 255);
    EXPECT_EQ(table[2], 255);
    EXPECT_EQ(table[215 * 3], 17);       // the greys from 215 on
    EXPECT_EQ(table[230 * 3 + 2], 0);    // 230: black
    // Only the first 25 page colours fit, into 231..255.
    EXPECT_EQ(0, std::memcmp(table + 231 * 3, page, 25 * 3));
    uint8_t none[768];
    // With no page colours, the first 231 entries are the same as before, so they never depend on
    // the page.
    BuildPrintingTable(none, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(none, table, 231 * 3));
    EXPECT_EQ(none[255 * 3], 0);
}

// Events for a job that no one watches: status reports are ignored and cancel is never asked for.
class PdfEvents final : public PrintJobEvents {
public:
    void Status(int, int, int, const QString&) override {}
    bool Cancelled() const override { return false; }
};

TEST_F(PrintTest, SystemPrinterTransportDrawsEachPageOfTheRangeInEveryColourMode) {
    // The same job is run once for each of the three colour modes, each into its own PDF file.
    for (int16_t mode : {int16_t(0), int16_t(1), int16_t(2)}) {
        const QString pdf = dir.filePath(QStringLiteral("out%1.pdf").arg(mode));
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        PrintJob job;
        job.port = kPrintPortSystem;
        // The range is inclusive: pages 2 to 3 give 3 - 2 + 1 = 2 pages in the PDF.
        job.firstPage = 2;
        job.lastPage = 3;
        job.colourMode = mode;
        job.printer = printer;
        auto transport = MakeSystemPrinterTransport(printer);
        PdfEvents events;
        tvl::ErrorCode result = tvl::ERR_FAILED;
        // On a thread of its own, as the job runs.
        std::unique_ptr<QThread> t(QThread::create(
            [&] { result = RunPrintJob(job, app->doc()->document, *transport, events); }));
        t->start();
        t->wait();
        EXPECT_EQ(result, tvl::ERR_NONE);
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF"));
        // "/Type /Page" followed by a newline, a carriage return or a space counts one page
        // object. "/Type /Pages" does not match, so the page tree is not counted.
        EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 2)
            << "mode " << mode;
    }
}

// The system's print service for real: run by scripts/cups-print-test.sh,
// which starts a private CUPS with a queue and names it here.
TEST_F(PrintTest, SystemPrinterThroughTheViewersPrintPath) {
    const QByteArray queue = qgetenv("TVL_CUPS_QUEUE");
    // Without a queue named in the environment there is no print service to send to, so the case
    // is skipped.
    if (queue.isEmpty())
        GTEST_SKIP() << "TVL_CUPS_QUEUE not set (scripts/cups-print-test.sh sets it)";
    // The script prints the handbook; by itself the test prints its own pages.
    const QString document = QString::fromLocal8Bit(qgetenv("TVL_CUPS_DOCUMENT"));
    if (!document.isEmpty()) {
        ASSERT_TRUE(app->Open(document));
    }
    // The system printer is chosen for pages 1 to 2, without reversing, in colour mode 1.
    Answer(CPrintDlg::kPortSystem, 2, 1, 2, 0, 1);
    // The hook points the printer at the named queue. It returns whether Qt sees the queue as
    // valid, in place of the system print dialog.
    SetSystemPrintDialogHook([&](QPrinter& printer) {
        printer.setPrinterName(QString::fromLocal8Bit(queue));
        EXPECT_TRUE(printer.isValid()) << "Qt does not see the queue " << queue.constData();
        EXPECT_EQ(printer.outputFormat(), QPrinter::NativeFormat);
        return printer.isValid();
    });
    app->Command(ID_FILE_PRINT);
    EXPECT_TRUE(app->shown.empty());
    // Any message that did appear is reported with its text, so a failure shows what the user
    // would have seen.
    for (const MessageBoxRequest& m : app->shown)
        ADD_FAILURE() << m.text.toStdString();
}

}  // namespace
