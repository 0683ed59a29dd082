// Tests of the main window frame, menus and forms.
#include "background_work.h"
#include "image_widget.h"
#include "main_window.h"
#include "startup.h"
#include "ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

// Checks that MainWindow, built with 0 first and a mode second, writes a full settings file on
// first start. It also checks that the window builds the menus, dock and form each mode expects,
// loads stored values into the form within each control's range, and starts with defaults and one
// visible warning when settings cannot be written. A subclass replaces the picture file chooser so
// opening a picture runs without a dialog. A separate test drives BackgroundWork through each kind
// of throw. Settings are seeded with storeSetting before a window is built and read back with
// configText afterwards.
class MainWindowTest : public AppDirTest {};

// Menu titles and, per menu, its entries ("-" for a separator).
QStringList menuLayout(MainWindow &window) {
    // Builds one string per menu-bar entry, such as "File: Open, -, Exit", so a whole menu layout
    // compares in a single assertion.
    QStringList out;
    for (QAction *menuAction : window.menuBar()->actions()) {
        QStringList entries;
        // Reads menuAction->menu() without a check, so this helper expects every menu-bar action
        // to carry a menu.
        for (QAction *entry : menuAction->menu()->actions())
            entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
        out << menuAction->text() + ": " + entries.join(", ");
    }
    return out;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
// returns a value, and the name is streamed so the failure says which object was missing.
template <typename T> T *child(MainWindow &window, const char *name) {
    T *found = window.findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace

TEST_F(MainWindowTest, FirstStartWritesEveryKey) {
    std::unique_ptr<QSettings> startup(velmora::openSettings());
    // Before any window exists, readAppType yields 0, so the keys checked below must come from the
    // window's own first start.
    EXPECT_EQ(velmora::readAppType(startup.get()), 0);
    MainWindow window(0, 0);
    const QString text = configText();
    for (const char *line :
         {"[OPERATION]", "APPTYPE=0", "DISPLAY_MODE=0", "BLACK_INVERT=0", "SWEEP_FILE=1", "OUTPUT_LAYER=30",
          "OUTPUT_MODE=0", "ANGLE_START=0", "ANGLE_ADD=45", "FILL_MODE=0", "FILL_SPACE=0.01", "[PATH]",
          "OPEN_PATH=.", "EXPORT_PATH=.", "[LANGUAGE]", "LANGUAGE_FILE=lanague_cn.qm", "[IMAGE_OPERATION]"})
        EXPECT_TRUE(text.contains(line)) << line;
    // Takes the text from the [IMAGE_OPERATION] header to the end, so the image keys are found
    // only if they are written again under that group and not just under [OPERATION].
    const QString image = text.mid(text.indexOf("[IMAGE_OPERATION]"));
    for (const char *key : {"BLACK_INVERT", "SWEEP_FILE", "OUTPUT_LAYER", "OUTPUT_MODE", "ANGLE_START",
                            "ANGLE_ADD", "FILL_MODE", "FILL_SPACE"})
        EXPECT_TRUE(image.contains(key)) << key;
}

TEST_F(MainWindowTest, ModelModeMenusAndForm) {
    MainWindow window(0, 0);
    EXPECT_EQ(window.pages()->currentIndex(), 0);
    EXPECT_EQ(menuLayout(window),
              QStringList({"文件: 打开模型, -, 删除模型, -, 退出",
                           "纹理: UV展开, 使用原始UV, -, 选择纹理贴图...", "导出设置: 设置导出路径"}));
    EXPECT_EQ(child<QAction>(window, "actionExit")->shortcut(), QKeySequence(QKeySequence::Quit));
    EXPECT_EQ(child<QAction>(window, "actionImageTexture")->toolTip(), "手动选择纹理图片贴在模型上");
    EXPECT_EQ(window.statusBar()->currentMessage(), "就绪");
    EXPECT_EQ(window.windowTitle(), "Velmorin");

    auto *dock = child<QDockWidget>(window, "dockWidget");
    EXPECT_FALSE(dock->isHidden());
    EXPECT_EQ(dock->windowTitle(), "参数");
    // Without dock features the parameter panel cannot be closed, moved or floated, which keeps it
    // pinned to the right area checked next.
    EXPECT_EQ(dock->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_EQ(dock->allowedAreas(), Qt::RightDockWidgetArea);
    EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_EQ(dock->minimumSize(), QSize(309, 697));

    auto *layers = child<QSpinBox>(window, "spinBoxOutputLayer");
    EXPECT_EQ(layers->minimum(), 1);
    EXPECT_EQ(layers->maximum(), 255);
    // The default of 30 matches the OUTPUT_LAYER=30 written on first start.
    EXPECT_EQ(layers->value(), 30);
    EXPECT_EQ(layers->toolTip(), "Grays per layer");
    auto *spacing = child<QDoubleSpinBox>(window, "dSpinBoxFillSpace");
    // Four decimals are needed for the 0.0001 minimum to be shown and entered.
    EXPECT_DOUBLE_EQ(spacing->minimum(), 0.0001);
    EXPECT_EQ(spacing->decimals(), 4);
    EXPECT_DOUBLE_EQ(spacing->value(), 0.01);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(window, "dSpinBoxAngleStart")->maximum(), 99.99);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(window, "dSpinBoxAngleAdd")->value(), 45);
    auto *display = child<QComboBox>(window, "cmbDisplayMode");
    EXPECT_EQ(display->itemText(0), "显示三角片");
    EXPECT_EQ(display->itemText(1), "显示纹理");
    EXPECT_EQ(child<QComboBox>(window, "cmbOutputMode")->itemText(1), "线段输出模式");
    EXPECT_EQ(child<QComboBox>(window, "cmbFillMode")->itemText(0), "双向填充");
    EXPECT_TRUE(child<QCheckBox>(window, "checkBSweep")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(window, "checkBoxInvert")->isChecked());
    EXPECT_EQ(child<QPushButton>(window, "pushButtonGenerate")->text(), "生成加工路径");
    // These labels are only required to exist, so findChild is used directly instead of the child
    // helper.
    for (const char *label : {"lblSize", "lblUV", "lblTexture", "lblResolution", "lblDPI", "lblGrayMinMax"})
        EXPECT_NE(window.findChild<QWidget *>(label), nullptr) << label;
}

TEST_F(MainWindowTest, ImageModeShowsTheImagePageAndItsOwnDock) {
    MainWindow window(0, 1);
    EXPECT_EQ(window.pages()->currentIndex(), 1);
    EXPECT_EQ(menuLayout(window), QStringList({"文件: 打开图片, -, 删除图片, -, 退出"}));
    // Direct children only, because the image widget holds its own dock with the same object name
    // and a recursive search could return that one instead.
    auto *dock = window.findChild<QDockWidget *>("dockWidget", Qt::FindDirectChildrenOnly);
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->isHidden());
    // The main dock's toggle action is hidden as well, while the image dock's stays visible.
    EXPECT_FALSE(dock->toggleViewAction()->isVisible());
    auto *imageDock = window.imageWidget()->findChild<QDockWidget *>("dockWidget");
    ASSERT_NE(imageDock, nullptr);
    EXPECT_FALSE(imageDock->isHidden());
    EXPECT_TRUE(imageDock->toggleViewAction()->isVisible());
}

TEST_F(MainWindowTest, OtherModeShowsPageZeroWithoutMenus) {
    // For both values tried, a mode other than 0 or 1 shows page 0 with an empty menu bar.
    for (int mode : {2, -3}) {
        MainWindow window(0, mode);
        EXPECT_EQ(window.pages()->currentIndex(), 0);
        EXPECT_TRUE(window.menuBar()->actions().isEmpty());
        EXPECT_EQ(window.statusBar()->currentMessage(), "就绪");
        // Generate is not connected: pressing it leaves the status bar alone.
        child<QPushButton>(window, "pushButtonGenerate")->click();
        EXPECT_EQ(window.statusBar()->currentMessage(), "就绪");
    }
}

TEST_F(MainWindowTest, StoredValuesReachTheForm) {
    // Values are stored before the window is built, since the form reads them during construction.
    storeSetting("OPERATION/DISPLAY_MODE", 1);
    storeSetting("OPERATION/ANGLE_START", 120);
    storeSetting("OPERATION/OUTPUT_LAYER", 300);
    storeSetting("OPERATION/FILL_MODE", 7);
    MainWindow window(0, 0);
    EXPECT_EQ(child<QComboBox>(window, "cmbDisplayMode")->currentIndex(), 1);
    EXPECT_EQ(window.statusBar()->currentMessage(), "就绪"); // loading is not a display-mode change
    // The stored 120 exceeds the spin box maximum and ends up as 99.99, just as 300 ends up as 255
    // on the next line.
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(window, "dSpinBoxAngleStart")->value(), 99.99);
    EXPECT_EQ(child<QSpinBox>(window, "spinBoxOutputLayer")->value(), 255);
    // A stored fill mode of 7 matches no item, so the combo box is left with no selection.
    EXPECT_EQ(child<QComboBox>(window, "cmbFillMode")->currentIndex(), -1);

    // A change made after loading posts the display-mode message and writes the new value back to
    // the settings file.
    child<QComboBox>(window, "cmbDisplayMode")->setCurrentIndex(0);
    EXPECT_EQ(window.statusBar()->currentMessage(), "三角片显示");
    EXPECT_TRUE(configText().contains("DISPLAY_MODE=0"));
}

TEST_F(MainWindowTest, StartsWithDefaultsWhenTheSettingsCannotBeWritten) {
    // An ordinary file is created so that pointing the application directory at it forces the
    // settings file path to lie below a file, where nothing can be written.
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    velmora::setApplicationDirectory(path("blocker")); // config.ini would have to live below a file
    MainWindow window(0, 1);
    EXPECT_EQ(window.pages()->currentIndex(), 1);
    // Even without usable settings, the image page's layer count falls back to 30.
    EXPECT_EQ(window.imageWidget()->findChild<QSpinBox *>("spinBoxOutputLayer")->value(), 30);
    int warnings = 0;
    // The warning is searched among top-level widgets by object name and closed, so exactly one
    // must be visible and none outlives the test.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "settingsWarning" && widget->isVisible()) {
            ++warnings;
            widget->close();
        }
    EXPECT_EQ(warnings, 1);
}

namespace {
class AnsweredMainWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    QString answer;
    QString askedIn;

protected:
    // Stands in for the file dialog: it records the folder the window asked to start in and
    // returns answer, whose empty default acts as a cancelled dialog.
    QString choosePictureFile(const QString &startFolder) override {
        askedIn = startFolder;
        return answer;
    }
};
} // namespace

TEST_F(MainWindowTest, OpenPictureRemembersItsFolder) {
    AnsweredMainWindow window(0, 1);
    window.findChild<QAction *>("actionOpenPicture")->trigger(); // dialog cancelled: nothing changes
    // The first request starts in ".", the OPEN_PATH written on first start.
    EXPECT_EQ(window.askedIn, ".");
    EXPECT_TRUE(window.imageWidget()->picture().isNull());

    window.answer = SAMPLES_DIR "/gray_ramp.png";
    window.findChild<QAction *>("actionOpenPicture")->trigger();
    // Loading finishes asynchronously, so the test waits up to 60 seconds for isLoadingPicture to
    // turn false before checking the picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.imageWidget()->isLoadingPicture(); }, 60000));
    EXPECT_FALSE(window.imageWidget()->picture().isNull());
    // OPEN_PATH is stored as the folder of the chosen file, and the next open request starts
    // there.
    EXPECT_TRUE(configText().contains("OPEN_PATH=" SAMPLES_DIR));
    window.findChild<QAction *>("actionOpenPicture")->trigger();
    EXPECT_EQ(window.askedIn, SAMPLES_DIR);

    window.findChild<QAction *>("actionClearPicture")->trigger();
    EXPECT_TRUE(window.imageWidget()->picture().isNull());
}

// What a piece of background work or its hand-over throws comes back to the window as the
// failure's text, on the window's thread, instead of ending the program.
TEST(BackgroundWork, WhatTheWorkOrItsHandOverThrowsComesBackAsItsFailure) {
    struct Case {
        const char *name;
        std::function<int(const std::atomic<bool> &)> work;
        std::function<void(int &)> done;
        QString failure;
        // The hand-over case expects 1 because the result reaches it once before it throws.
        int delivered; // times the result reached its hand-over
    };
    const auto gives = [](const std::atomic<bool> &) { return 7; };
    const auto keeps = [](int &) {};
    // Each kind of throw maps to a text: bad_alloc gives a fixed message, other std exceptions
    // give their what() text, any other thrown value gives "unexpected failure", and a run that
    // never throws gives an empty failure.
    const Case cases[] = {
        {"out of memory", [](const std::atomic<bool> &) -> int { throw std::bad_alloc(); }, keeps,
         "Memory allocation failed", 0},
        {"an exception", [](const std::atomic<bool> &) -> int { throw std::runtime_error("disk gone"); },
         keeps, "disk gone", 0},
        {"anything else", [](const std::atomic<bool> &) -> int { throw 3; }, keeps, "unexpected failure", 0},
        {"the hand-over", gives, [](int &) { throw std::length_error("too long"); }, "too long", 1},
        {"nothing", gives, keeps, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh BackgroundWork for each case keeps one case's busy state and callbacks from
        // reaching the next.
        velmora::BackgroundWork work;
        QString failure;
        int delivered = 0;
        work.start<int>(
            c.work,
            [&](int &result) {
                ++delivered;
                c.done(result);
            },
            [&](const QString &text) {
                // Failures must be reported on the application thread even though the work ran
                // elsewhere.
                EXPECT_EQ(QThread::currentThread(), qApp->thread());
                failure = text;
            });
        // Waits until the work is no longer busy, so both callbacks have had their chance to run
        // before the counts are compared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !work.busy(); }, 60000));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(delivered, c.delivered);
    }
}
