#include "QtTestSuite.h"
#include "NotifyWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class tst_NotifyWindow : public QObject
{
    Q_OBJECT

private slots:
    void fadesInAfterDelayThenStays()
    {
        NotifyWindow window;
        QElapsedTimer shown;
        window.show();
        shown.start();
        QCOMPARE(window.windowOpacity(), 0.0);
        QTest::qWait(NotifyWindow::ShowDelayMs / 2);
        if (shown.elapsed() < NotifyWindow::ShowDelayMs)
            QCOMPARE(window.windowOpacity(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(window.windowOpacity() > 0.0 && window.windowOpacity() < 1.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(window.windowOpacity(), 1.0, 5000);
        QVERIFY(shown.elapsed() >= NotifyWindow::ShowDelayMs);
        QVERIFY(window.isVisible());
    }

    // The stay timer hides the pop-up; its interval is the full stay.
    void hidesAfterStay()
    {
        NotifyWindow window;
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(window.windowOpacity(), 1.0, 5000);
        auto *stayTimer = window.findChild<QTimer *>(QStringLiteral("stayTimer"));
        QVERIFY(stayTimer);
        QVERIFY(stayTimer->isActive());
        QCOMPARE(stayTimer->interval(), NotifyWindow::StayMs);
        QVERIFY(window.isVisible());
        // The rest of the stay, shortened.
        stayTimer->start(1);
        QTRY_VERIFY(!window.isVisible());
    }

    void newNoticeRestartsFromInvisible()
    {
        NotifyWindow window;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.windowOpacity() > 0.1, 5000);
        window.hide();
        window.setText(QStringLiteral("second"));
        window.show();
        QCOMPARE(window.windowOpacity(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(window.windowOpacity(), 1.0, 5000);
    }

    void clickBringsMainWindowAndHides()
    {
        NotifyWindow window;
        QSignalSpy activated(&window, &NotifyWindow::signalActivated);
        window.show();
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        QVERIFY(!window.isVisible());
    }

    // Texts quote what other users typed: markup shows as typed.
    void textIsPlain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("bob sent you a file");
        QTest::newRow("image") << QStringLiteral("<img src=\"file:///dev/zero\">");
        QTest::newRow("bold") << QStringLiteral("<b>urgent</b> & more");
    }
    void textIsPlain()
    {
        QFETCH(QString, text);
        NotifyWindow window;
        window.setText(text);
        auto *label = window.findChild<QLabel *>(QStringLiteral("label_2"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(window.text(), text);
    }

    // Sized by its text: a short one keeps the smallest pop-up, a long one
    // widens it up to a limit, then wraps; a name too long for a line
    // breaks inside. Nothing is cut, and the corners stay rounded.
    void sizedByItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("smallest");
        QTest::newRow("short") << QStringLiteral("bob is here") << true;
        QTest::newRow("long name")
            << QStringLiteral("New message from ") + QString(64, QLatin1Char('w')) << false;
        QTest::newRow("long sentence")
            << QStringLiteral("A received message could not be saved. It will be tried again as soon as the "
                              "disc has room, and you will be told when it has been saved.")
            << false;
        QTest::newRow("lines") << QStringLiteral("first line\nsecond line\nthird line\nfourth line") << false;
    }
    void sizedByItsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, smallest);
        NotifyWindow window;
        window.setText(text);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.text(), text);
        const QSize size = window.size();
        QVERIFY2((size == NotifyWindow::MinimumSize) == smallest, qPrintable(QStringLiteral("%1×%2").arg(size.width()).arg(size.height())));
        QVERIFY(size.width() >= NotifyWindow::MinimumSize.width() && size.height() >= NotifyWindow::MinimumSize.height());
        QVERIFY(size.width() <= NotifyWindow::MaximumWidth);

        auto *label = window.findChild<QLabel *>(QStringLiteral("label_2"));
        QVERIFY(window.rect().contains(label->geometry()));
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                 qPrintable(QStringLiteral("%1 high, needs %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        QVERIFY(label->minimumSizeHint().width() <= label->width());
        // Every character of the text shows: only break opportunities were added.
        QCOMPARE(label->text().remove(QChar(0x200B)), text);

        const QRegion mask = window.mask();
        QVERIFY(mask.contains(window.rect().center()));
        QVERIFY(!mask.contains(QPoint(0, 0)));
        QVERIFY(!mask.contains(QPoint(size.width() - 1, size.height() - 1)));
        // The click area covers it all.
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("pushButton"))->geometry(), window.rect());
        QDir().mkpath(QStringLiteral(SCREENSHOT_FOLDER));
        QVERIFY(window.grab().save(QStringLiteral(SCREENSHOT_FOLDER "/notice-%1.png")
                                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')))));
    }

    // A shorter text after a long one shrinks the pop-up again.
    void shrinksForAShorterText()
    {
        NotifyWindow window;
        window.setText(QString(200, QLatin1Char('x')));
        QVERIFY(window.height() > NotifyWindow::MinimumSize.height());
        window.setText(QStringLiteral("hi"));
        QCOMPARE(window.size(), NotifyWindow::MinimumSize);
    }
};

WIVORA_TEST_MAIN(tst_NotifyWindow)
#include "tst_NotifyWindow.moc"
