// The homing window as a Qt dialog, in a host that runs a QApplication (offscreen platform).
#include "homing/qt_return_zero_dlg.h"
#include "homing_support.h"
#include "tarnwick/tarnwick.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Calls = std::vector<std::string>;
using homing::CTarnReturnZeroDlg;

/// The homing dialog among the application's windows, or null.
CTarnReturnZeroDlg *Dialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = dynamic_cast<CTarnReturnZeroDlg *>(w)) return d;
    return nullptr;
}

/// Runs the event loop until `condition` holds; false after a generous bound.
bool ProcessUntil(const std::function<bool()> &condition) {
    return waitUntil([&] {
        QApplication::processEvents();
        return condition();
    });
}

class QtHoming : public ::testing::Test {
protected:
    void SetUp() override {
        Tarn_CloseMotorReturnZeroThread();
        Tarn_StartMotorReturnZeroThread();
    }
    void TearDown() override { Tarn_CloseMotorReturnZeroThread(); }
    ScriptedMotors m_motors;
};

TEST_F(QtHoming, TheWindowIsTopmostAtTheOriginWithItsTexts) {
    EXPECT_EQ(Dialog(), nullptr);
    Tarn_ShowMotorReturnZeroWindow();
    CTarnReturnZeroDlg *dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("回零"));
    EXPECT_EQ(dlg->StopButton()->text(), QStringLiteral("停止"));
    EXPECT_TRUE(dlg->StopButton()->isDefault());
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg->pos(), QPoint(0, 0));
    EXPECT_EQ(dlg->thread(), QApplication::instance()->thread());
    // Shown again while visible: the same window, still visible.
    Tarn_ShowMotorReturnZeroWindow();
    EXPECT_EQ(Dialog(), dlg);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(QtHoming, HomesOnTheTimerAndHides) {
    m_motors.SetSpeed(12.9f);
    Tarn_ShowMotorReturnZeroWindow();
    CTarnReturnZeroDlg *dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    m_motors.HomeAfter(1, 2);
    Tarn_StartMotorReturnZero(1);
    EXPECT_TRUE(dlg->TimerActive());
    ASSERT_TRUE(ProcessUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 1", "home 1 12", "stop 1", "zero 1"}));
    EXPECT_FALSE(dlg->TimerActive());
    EXPECT_EQ(m_motors.PollThread(), std::this_thread::get_id());
}

TEST_F(QtHoming, TheStopButtonStopsTheAxisAndHides) {
    m_motors.SetSpeed(100);
    Tarn_ShowMotorReturnZeroWindow();
    CTarnReturnZeroDlg *dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    Tarn_StartMotorReturnZero(2);
    QTest::mouseClick(dlg->StopButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->TimerActive());
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 2", "home 2 100", "stop 2"}));
    // Shown again: the same window and axis; "停止" is a stop also when nothing homes.
    Tarn_ShowMotorReturnZeroWindow();
    EXPECT_EQ(Dialog(), dlg);
    m_motors.Clear();
    dlg->StopButton()->click();
    EXPECT_EQ(m_motors.Calls(), (Calls{"stop 2"}));
}

TEST_F(QtHoming, ExitHidesWhileTheHomingStillCompletes) {
    m_motors.SetSpeed(100);
    Tarn_ShowMotorReturnZeroWindow();
    CTarnReturnZeroDlg *dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    Tarn_StartMotorReturnZero(0);
    Tarn_ExitMotorReturnZeroWindow();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->TimerActive());
    m_motors.HomeAfter(0, 1);
    ASSERT_TRUE(ProcessUntil([&] { return !dlg->TimerActive(); }));
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 0", "home 0 100", "stop 0", "zero 0"}));
}

TEST_F(QtHoming, CallsFromAnotherThreadAreCarriedToTheWindowsThread) {
    m_motors.SetSpeed(40);
    std::atomic<bool> done{false};
    std::thread host([&] {
        Tarn_ShowMotorReturnZeroWindow(); // made on the application's thread
        Tarn_StartMotorReturnZero(3);
        done = true;
    });
    ASSERT_TRUE(ProcessUntil([&] { return done.load(); }));
    host.join();
    CTarnReturnZeroDlg *dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->thread(), QApplication::instance()->thread());
    EXPECT_TRUE(dlg->TimerActive());
    EXPECT_EQ(m_motors.MotorThread(), std::this_thread::get_id());
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 3", "home 3 40"}));
}

TEST_F(QtHoming, CloseDestroysTheWindowAndStopsItsAxis) {
    Tarn_ShowMotorReturnZeroWindow();
    QPointer<CTarnReturnZeroDlg> dlg = Dialog();
    ASSERT_FALSE(dlg.isNull());
    Tarn_CloseMotorReturnZeroThread();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(m_motors.Calls(), (Calls{"stop 0"})); // X: no homing was ever started
    // A new thread makes a new window at the next show.
    Tarn_StartMotorReturnZeroThread();
    Tarn_ShowMotorReturnZeroWindow();
    EXPECT_NE(Dialog(), nullptr);
}

// The dialog as the host's only visible window: however it ends, the host's event loop goes on.
// The loop ends only through the test's own exit code, queued behind whatever ending the dialog posted.
TEST_F(QtHoming, EndingTheOnlyWindowNeverQuitsTheHost) {
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
    const struct {
        const char *name;
        std::function<void(CTarnReturnZeroDlg &)> end;
    } cases[] = {
        {"home reached",
         [this](CTarnReturnZeroDlg &) {
             m_motors.HomeAfter(1, 1);
             Tarn_StartMotorReturnZero(1);
         }},
        {"stop button", [](CTarnReturnZeroDlg &d) { d.StopButton()->click(); }},
        {"exit export", [](CTarnReturnZeroDlg &) { Tarn_ExitMotorReturnZeroWindow(); }},
        {"hide export", [](CTarnReturnZeroDlg &) { Tarn_HideMotorReturnZeroWindow(); }},
    };
    constexpr int kTestExit = 42;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !dynamic_cast<CTarnReturnZeroDlg *>(w)) w->hide();
        QTimer::singleShot(0, [&] {
            Tarn_ShowMotorReturnZeroWindow();
            CTarnReturnZeroDlg *dlg = Dialog();
            if (!dlg) {
                QCoreApplication::exit(-1);
                return;
            }
            c.end(*dlg);
            // Once the dialog is gone from the screen, hop through the queue twice, then end the loop.
            auto *poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, [poll, dlg] {
                if (dlg->isVisible()) return;
                poll->stop();
                poll->deleteLater();
                QTimer::singleShot(0,
                                   [] { QTimer::singleShot(0, [] { QCoreApplication::exit(kTestExit); }); });
            });
            poll->start(1);
        });
        EXPECT_EQ(QApplication::exec(), kTestExit);
        CTarnReturnZeroDlg *dlg = Dialog();
        ASSERT_NE(dlg, nullptr);
        EXPECT_FALSE(dlg->isVisible());
    }
}

} // namespace
} // namespace tarnwick::test

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
