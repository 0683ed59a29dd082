// Homing without a window toolkit: the controller with scripted switches, the window-less road
// through the exports, the binding to Korvane64's ordinals, and Ostrivel's speeds.
#include "homing/motor_calls.h"
#include "homing/return_zero_controller.h"
#include "homing/step_motor_thread.h"
#include "homing_support.h"
#include "korvane64.h"
#include "ostrivel.h"
#include "tarnwick/tarnwick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace tarnwick::test {
namespace {

using homing::CReturnZeroController;

// Records the timer state and how many times EndHoming was called, in place of a real window.
struct FakeWindow : CReturnZeroController::Window {
    bool timer = false;
    int ended = 0;
    void SetHomingTimer() override { timer = true; }
    void KillHomingTimer() override { timer = false; }
    void EndHoming() override { ++ended; }
};

using Calls = std::vector<std::string>;

// The speed is cut toward zero, saturates at the int limits, and NaN becomes 0.
TEST(HomingSpeed, IsCutSaturatedAndNaNIsZero) {
    EXPECT_EQ(homing::homingSpeed(12.9f), 12);
    EXPECT_EQ(homing::homingSpeed(0.99f), 0);
    EXPECT_EQ(homing::homingSpeed(-3.0f), -3);
    EXPECT_EQ(homing::homingSpeed(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(homing::homingSpeed(1e20f), std::numeric_limits<int>::max());
    EXPECT_EQ(homing::homingSpeed(-1e20f), std::numeric_limits<int>::min());
}

TEST(HomingController, StartsEachAxisAtItsSpeed) {
    struct Case {
        int axis;
        float speed;
        Calls calls;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Speeds that become 0 or less (0.99, -3, NaN) and the unknown axis 7 stop after the speed
    // query, with no home call. 3e10 saturates to INT_MAX. In every case the timer is still set
    // and Homing is true.
    const Case cases[] = {
        {0, 12.9f, {"pause 150", "speed 0", "home 0 12"}},
        {1, 12.9f, {"pause 150", "speed 1", "home 1 12"}},
        {2, 1000.0f, {"pause 150", "speed 2", "home 2 1000"}},
        {3, 3e10f, {"pause 150", "speed 3", "home 3 2147483647"}},
        {1, 0.99f, {"pause 150", "speed 1"}},
        {1, -3.0f, {"pause 150", "speed 1"}},
        {1, nan, {"pause 150", "speed 1"}},
        {7, 500.0f, {"pause 150", "speed 7"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.axis) + " at " + std::to_string(c.speed));
        // Each case gets its own scripted motors, so calls and speeds do not carry over from one
        // case to the next.
        ScriptedMotors motors;
        motors.SetSpeed(c.speed);
        FakeWindow window;
        CReturnZeroController controller(window);
        controller.StartReturnZero(c.axis);
        EXPECT_EQ(motors.Calls(), c.calls);
        EXPECT_TRUE(window.timer);
        EXPECT_TRUE(controller.Homing());
    }
}

TEST(HomingController, WithoutASpeedFromOstrivelNothingMoves) {
    ScriptedMotors motors;
    FakeWindow window;
    CReturnZeroController controller(window);
    controller.StartReturnZero(2);
    EXPECT_EQ(motors.Calls(), (Calls{"pause 150", "speed 2"}));
}

TEST(HomingController, AtHomeTheAxisIsStoppedZeroedAndTheWindowEnded) {
    ScriptedMotors motors;
    motors.SetSpeed(100);
    FakeWindow window;
    CReturnZeroController controller(window);
    controller.StartReturnZero(1);
    // Clears the start-up calls, so only the calls made by OnTimer are compared.
    motors.Clear();
    // The other axes' switches do not count.
    motors.HomeAfter(0, 1);
    motors.HomeAfter(2, 1);
    motors.HomeAfter(3, 1);
    EXPECT_FALSE(controller.OnTimer());
    EXPECT_FALSE(controller.OnTimer());
    // Axis 1 closes at the next poll. OnTimer then stops and zeroes the axis, kills the timer and
    // ends the window once.
    motors.HomeAfter(1, 1);
    EXPECT_TRUE(controller.OnTimer());
    EXPECT_EQ(motors.Calls(), (Calls{"stop 1", "zero 1"}));
    EXPECT_FALSE(window.timer);
    EXPECT_EQ(window.ended, 1);
    EXPECT_FALSE(controller.Homing());
}

TEST(HomingController, AnUnknownAxisPollsUntilStopped) {
    ScriptedMotors motors;
    motors.SetSpeed(100);
    FakeWindow window;
    CReturnZeroController controller(window);
    controller.StartReturnZero(7);
    // Every switch closes at the next poll, but axis 7 matches none of them, so OnTimer keeps
    // returning false, and stopping axis 7 records no motor call.
    for (int axis = 0; axis < 4; ++axis)
        motors.HomeAfter(axis, 0);
    EXPECT_FALSE(controller.OnTimer());
    controller.StopReturnZero();
    EXPECT_EQ(motors.Calls(), (Calls{"pause 150", "speed 7"}));
    EXPECT_FALSE(window.timer);
}

TEST(HomingController, StopIsAStopEvenWhenNothingHomes) {
    ScriptedMotors motors;
    FakeWindow window;
    CReturnZeroController controller(window);
    // With no axis chosen, the stop goes to axis 0.
    controller.StopReturnZero(); // X: no homing was ever started
    EXPECT_EQ(motors.Calls(), (Calls{"stop 0"}));
}

TEST(HomingController, StartingAnotherAxisStopsTheFirst) {
    ScriptedMotors motors;
    motors.SetSpeed(50);
    FakeWindow window;
    CReturnZeroController controller(window);
    controller.StartReturnZero(0);
    controller.StartReturnZero(0); // the same axis again: no stop
    controller.StartReturnZero(3);
    // Starting axis 3 stops axis 0 after its second home call and before axis 3's pause.
    // Restarting axis 0 issued no stop.
    const Calls expected = {"pause 150", "speed 0", "home 0 50", "pause 150", "speed 0",
                            "home 0 50", "stop 0",  "pause 150", "speed 3",   "home 3 50"};
    EXPECT_EQ(motors.Calls(), expected);
    EXPECT_EQ(controller.Axis(), 3);
}

// ---- the window-less road through the exports (no QApplication in this process) ----

class HeadlessHoming : public ::testing::Test {
protected:
    // Closing in SetUp means each test starts without a thread, whatever an earlier test left
    // behind.
    void SetUp() override { Tarn_CloseMotorReturnZeroThread(); }
    void TearDown() override { Tarn_CloseMotorReturnZeroThread(); }
    ScriptedMotors m_motors;
};

TEST_F(HeadlessHoming, CallsBeforeTheThreadOrTheWindowDoNothing) {
    m_motors.SetSpeed(100);
    Tarn_ShowMotorReturnZeroWindow();
    Tarn_StartMotorReturnZero(1);
    Tarn_StopMotorReturnZero();
    Tarn_StartMotorReturnZeroThread();
    Tarn_StartMotorReturnZero(1);
    Tarn_StopMotorReturnZero();
    Tarn_HideMotorReturnZeroWindow();
    Tarn_ExitMotorReturnZeroWindow();
    // Nothing reaches the motors, either before the thread starts or after it starts but before a
    // window is shown.
    EXPECT_TRUE(m_motors.Calls().empty());
    // Closing without a window stops nothing.
    Tarn_CloseMotorReturnZeroThread();
    EXPECT_TRUE(m_motors.Calls().empty());
}

TEST_F(HeadlessHoming, HomesOnTheTimerThreadAndHides) {
    m_motors.SetSpeed(12.9f);
    Tarn_StartMotorReturnZeroThread();
    Tarn_StartMotorReturnZeroThread(); // a second start changes nothing
    Tarn_ShowMotorReturnZeroWindow();
    m_motors.HomeAfter(1, 3);
    Tarn_StartMotorReturnZero(1);
    // Homing runs on the window's thread, so the test waits until the full five-call sequence has
    // been recorded.
    ASSERT_TRUE(waitUntil([&] { return m_motors.Calls().size() >= 5; }));
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 1", "home 1 12", "stop 1", "zero 1"}));
    // The poll and the motor calls ran on the window's thread, not the caller's.
    EXPECT_NE(m_motors.PollThread(), std::this_thread::get_id());
    EXPECT_EQ(m_motors.PollThread(), m_motors.MotorThread());
}

TEST_F(HeadlessHoming, ExitHidesWhileTheHomingStillCompletes) {
    m_motors.SetSpeed(100);
    Tarn_StartMotorReturnZeroThread();
    Tarn_ShowMotorReturnZeroWindow();
    Tarn_StartMotorReturnZero(2);
    Tarn_ExitMotorReturnZeroWindow();
    const int polls = m_motors.Polls();
    // Waits for at least one poll after the exit, which shows the timer still runs while the
    // window is hidden, before closing the switch.
    ASSERT_TRUE(waitUntil([&] { return m_motors.Polls() > polls; }));
    m_motors.HomeAfter(2, 1);
    ASSERT_TRUE(waitUntil([&] { return m_motors.Calls().size() >= 5; }));
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 2", "home 2 100", "stop 2", "zero 2"}));
}

TEST_F(HeadlessHoming, StopAndCloseStopTheWindowsAxis) {
    m_motors.SetSpeed(100);
    Tarn_StartMotorReturnZeroThread();
    Tarn_ShowMotorReturnZeroWindow();
    Tarn_StartMotorReturnZero(3);
    Tarn_StopMotorReturnZero();
    const int polls = m_motors.Polls();
    Tarn_ShowMotorReturnZeroWindow(); // shown again: the same window, the same axis
    Tarn_CloseMotorReturnZeroThread();
    // The first stop 3 comes from the stop export; the second comes from closing, which stops the
    // window's axis.
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 3", "home 3 100", "stop 3", "stop 3"}));
    EXPECT_EQ(m_motors.Polls(), polls); // the stopped poll never ran again
}

// The poll runs on the window's own thread: a poll that throws (no memory) must not end that thread.
TEST_F(HeadlessHoming, APollThatThrowsFindsNothingAndTheNextOneHomes) {
    m_motors.SetSpeed(100);
    // Shared, so the wrapper stored in the global table keeps the counter alive. fetch_sub returns
    // the value before the decrement: 2 and 1 throw, 0 passes. Throwing polls never reach the
    // scripted closure, so HomeAfter(1, 1) closes the switch on the third poll, the first one
    // counted.
    auto throwsLeft = std::make_shared<std::atomic<int>>(2);
    auto &status = homing::motorCalls().homeStatus;
    // The scripted closure is copied before the replacement. m_motors restores the saved table
    // when destroyed, so the wrapper does not outlive this test.
    status = [scripted = status, throwsLeft](std::uint8_t *x, std::uint8_t *y, std::uint8_t *z,
                                             std::uint8_t *r) {
        if (throwsLeft->fetch_sub(1) > 0) throw std::bad_alloc();
        scripted(x, y, z, r);
    };
    Tarn_StartMotorReturnZeroThread();
    Tarn_ShowMotorReturnZeroWindow();
    m_motors.HomeAfter(1, 1);
    Tarn_StartMotorReturnZero(1);
    ASSERT_TRUE(waitUntil([&] { return m_motors.Calls().size() >= 5; }));
    EXPECT_EQ(m_motors.Calls(), (Calls{"pause 150", "speed 1", "home 1 100", "stop 1", "zero 1"}));
    EXPECT_LT(throwsLeft->load(), 0) << "both failed polls ran before the one that found the axis home";
}

TEST(HeadlessWindow, CallsFromOtherThreadsRunOnTheWindowsThread) {
    ScriptedMotors motors;
    motors.SetSpeed(20);
    homing::CStepMotorThread ui;
    // The joined threads stand for host threads; the window and its calls must still run on the
    // window's own thread.
    std::thread([&] { ui.ShowReturnZeroWindow(); }).join();
    ASSERT_NE(ui.Window(), nullptr);
    EXPECT_TRUE(ui.Window()->IsVisible());
    std::thread([&] { ui.StartReturnZero(0); }).join();
    EXPECT_TRUE(ui.Window()->IsHoming());
    ui.ShowReturnZeroWindow(); // visible: hidden and shown again
    EXPECT_TRUE(ui.Window()->IsVisible());
    ui.HideReturnZeroWindow();
    EXPECT_FALSE(ui.Window()->IsVisible());
    EXPECT_TRUE(ui.Window()->IsHoming()); // hiding does not stop homing
    motors.HomeAfter(0, 1);
    ASSERT_TRUE(waitUntil([&] { return !ui.Window()->IsHoming(); }));
    EXPECT_EQ(motors.Calls(), (Calls{"pause 150", "speed 0", "home 0 20", "stop 0", "zero 0"}));
}

// ---- the binding ----

TEST(KorvaneBinding, EveryCallIsTheExportAtItsOrdinal) {
    int count = 0;
    // The binding table has ten entries, and the ordinals are listed in table order. Each
    // binding's name must be the one Korvane64 gives for that ordinal.
    const auto *b = homing::korvaneBindings(&count);
    ASSERT_EQ(count, 10);
    const int ordinals[] = {590, 592, 594, 595, 597, 598, 600, 601, 603, 624};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(b[i].ordinal, ordinals[i]);
        EXPECT_STREQ(Korvane64_NameByOrdinal(b[i].ordinal), b[i].name);
    }
    EXPECT_TRUE(homing::korvaneOrdinalsMatch());
}

TEST(KorvaneBinding, TheReasonHomingIsOffIsTheRealOne) {
    using homing::OrdinalCheck;
    struct Case {
        const char *name;
        homing::OrdinalLookUp lookUp;
        OrdinalCheck check;
        const char *message;
    };
    // A null lookup with errno set to ENOMEM means out of memory. A null lookup without it, or a
    // different function at the ordinal, means a mismatch. Only a match has no message.
    const Case cases[] = {
        {"Korvane64's own table", Korvane64_ProcByOrdinal, OrdinalCheck::match, nullptr},
        {"no memory for the table",
         [](int) -> KorvaneProc {
             errno = ENOMEM;
             return nullptr;
         },
         OrdinalCheck::outOfMemory,
         "Tarnwick: out of memory checking Korvane64's step-motor ordinals; homing is off\n"},
        {"an ordinal the table does not have", [](int) -> KorvaneProc { return nullptr; },
         OrdinalCheck::mismatch, "Tarnwick: Korvane64's step-motor ordinals do not match; homing is off\n"},
        {"another export at the ordinal", [](int) { return reinterpret_cast<KorvaneProc>(&ReturnHome_R); },
         OrdinalCheck::mismatch, "Tarnwick: Korvane64's step-motor ordinals do not match; homing is off\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OrdinalCheck check = homing::checkKorvaneOrdinals(c.lookUp);
        EXPECT_EQ(check, c.check);
        const char *message = homing::ordinalCheckMessage(check);
        if (c.message) {
            EXPECT_STREQ(message, c.message);
        } else {
            EXPECT_EQ(message, nullptr);
        }
    }
}

// ---- Ostrivel ----

TEST(Ostrivel, SpeedsFromTheEnvironmentThenTheFile) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrivel-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const auto ini = dir / "speeds.ini";
    // The file has CRLF lines, a comment, an X in another section that must not count, blanks
    // around '=', a lower-case y and a non-numeric Z.
    std::ofstream(ini)
        << "; home speeds\r\n[Other]\r\nX=1\r\n[HomeSpeed]\r\nX = 1200.5\r\ny=800\r\nZ=fast\r\n";
    ::setenv("OSTRIVEL_CONFIG", ini.c_str(), 1);
    ::setenv("OSTRIVEL_HOME_SPEED_R", "333", 1);
    struct Case {
        int axis;
        int result;
        float speed;
    };
    // X and y come from the file, so keys match regardless of case. Z=fast fails, and axis 3 takes
    // the R variable. Axes 4 and -1 fail. Every failure leaves the speed at -1.
    const Case cases[] = {{0, 1, 1200.5f}, {1, 1, 800.0f}, {2, 0, -1.0f},
                          {3, 1, 333.0f},  {4, 0, -1.0f},  {-1, 0, -1.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.axis);
        float speed = -1.0f;
        EXPECT_EQ(GetMotorHomeSpeed(c.axis, &speed), c.result);
        EXPECT_EQ(speed, c.speed);
    }
    EXPECT_EQ(GetMotorHomeSpeed(0, nullptr), 0);
    ::setenv("OSTRIVEL_HOME_SPEED_X", "2000", 1);
    float speed = 0;
    EXPECT_EQ(GetMotorHomeSpeed(0, &speed), 1);
    EXPECT_EQ(speed, 2000.0f);
    ::setenv("OSTRIVEL_CONFIG", (dir / "missing.ini").c_str(), 1);
    // With the file missing, axis 1 fails even though it read 800 before.
    EXPECT_EQ(GetMotorHomeSpeed(1, &speed), 0);
    ::unsetenv("OSTRIVEL_CONFIG");
    ::unsetenv("OSTRIVEL_HOME_SPEED_R");
    ::unsetenv("OSTRIVEL_HOME_SPEED_X");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tarnwick::test
