// Tests of the translations: each file turns the other language, and the window loads them.
#include "engine/generators/gcode_generator_thread.h"
#include "engine/generators/image_to_gcode_generator.h"
#include "engine/objz_model_wrapper.h"
#include "image_widget.h"
#include "main_window.h"
#include "startup.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTranslator>

namespace {

// Fixture for tests that need a temporary application folder from AppDirTest. Such a folder holds
// no translation files until installTranslations copies them, so a window built before that call
// finds none.
class TranslationTest : public AppDirTest {};

// Loads the named .qm file from the build's RUNTIME_DIR into a local translator and looks source
// up under context. A failed load records a test failure but still returns the lookup. That lookup
// then finds nothing, so the row also fails on its expected text.
QString translated(const char *file, const char *context, const char *source) {
    QTranslator translator;
    EXPECT_TRUE(translator.load(QStringLiteral(RUNTIME_DIR "/") + file)) << file;
    return translator.translate(context, source);
}

// Reads the title of the menu bar's first action. The tests use it as a probe of which language
// the window's texts came from: "File" from the English file, "文件" as the source text.
QString firstMenuTitle(MainWindow &window) {
    return window.menuBar()->actions().value(0)->text();
}

} // namespace

// Each file maps the source texts of the other language: lanague_en.qm maps Chinese sources and
// lanague_cn.qm maps English ones. The context must be the one tr() uses. Designer forms use
// "ImageWidgetClass" while the class code uses "ImageWidget". The same source under two contexts
// needs an entry in each. The comparison is exact, so "  纹理图片：" must translate without its leading
// spaces.
TEST(Translations, EachFileTurnsTheOtherLanguage) {
    struct Row {
        const char *file;
        const char *context;
        const char *source;
        QString expected;
    };
    const Row rows[] = {
        {"lanague_en.qm", "MainWindow", "打开图片", "Open picture"},
        {"lanague_en.qm", "MainWindow", "就绪", "Ready"},
        {"lanague_en.qm", "ImageWidgetClass", "  纹理图片：", "Texture image:"},
        {"lanague_en.qm", "ImageWidgetClass", "生成加工路径", "Generate paths"},
        {"lanague_cn.qm", "ImageWidget", "Load Image First!", "请先加载图片！"},
        {"lanague_cn.qm", "ImageWidget", "Generating Success,Cost %1s", "生成成功，用时%1秒"},
        {"lanague_cn.qm", "ImageWidgetClass", "Grays per layer", "每层灰度数"},
        {"lanague_cn.qm", "MainWindow", "Black becomes high layer, white becomes low layer",
         "黑色为高层，白色为低层"},
        {"lanague_cn.qm", "ImageToGCodeGenerator", "Cancelled", "已取消"},
        {"lanague_cn.qm", "ImageToGCodeGenerator", "Memory allocation failed", "内存分配失败"},
        {"lanague_cn.qm", "BackgroundWork", "Memory allocation failed", "内存分配失败"},
        {"lanague_cn.qm", "easy3d::GCodeGeneratorThread", "No texture to generate paths from",
         "没有可用于生成路径的纹理"},
        {"lanague_en.qm", "easy3d::GCodeGeneratorThread", "路径生成已取消", "Path generation cancelled"},
        {"lanague_cn.qm", "easy3d::ObjzModelWrapper", "Atlas not ready", "纹理图集尚未就绪"},
        {"lanague_en.qm", "easy3d::ObjzModelWrapper", "无顶点数据", "No vertex data"},
    };
    // Streaming row.source names the failing row, since every row runs in one test.
    for (const Row &row : rows)
        EXPECT_EQ(translated(row.file, row.context, row.source), row.expected) << row.source;
}

// Each translator is installed application-wide so the classes' own tr() goes through
// QCoreApplication's lookup. Both are removed before they go out of scope, because they are
// locals.
TEST(Translations, EngineClassesFindTheirContexts) {
    // tr() looks texts up under the class name with its namespace, so the files must use the same
    QTranslator chinese;
    // ASSERT stops the test before anything is installed when the file cannot be loaded.
    ASSERT_TRUE(chinese.load(QStringLiteral(RUNTIME_DIR "/lanague_cn.qm")));
    QCoreApplication::installTranslator(&chinese);
    EXPECT_EQ(ImageToGCodeGenerator::tr("No points were generated"), "没有生成任何点");
    EXPECT_EQ(easy3d::GCodeGeneratorThread::tr("Memory allocation failed"), "内存分配失败");
    EXPECT_EQ(easy3d::ObjzModelWrapper::tr("No model loaded"), "尚未加载模型");
    // Installed translators are searched from the most recent one back. Leaving the Chinese one in
    // would let it answer any text the English file lacks, hiding a missing entry.
    QCoreApplication::removeTranslator(&chinese);

    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(RUNTIME_DIR "/lanague_en.qm")));
    QCoreApplication::installTranslator(&english);
    EXPECT_EQ(easy3d::GCodeGeneratorThread::tr("路径生成已取消"), "Path generation cancelled");
    // "已取消" under the ObjzModelWrapper context must have its own English entry. The entry for the
    // same text under another context does not count.
    EXPECT_EQ(easy3d::ObjzModelWrapper::tr("已取消"), "Cancelled");
    QCoreApplication::removeTranslator(&english);
}

// The first constructor argument picks the language and the second the mode. The blocks show 1033
// loading lanague_en.qm, 2052 lanague_cn.qm, 0 no file, and -1 the file named in config.ini. Each
// window is destroyed at the end of its block before the next one is built.
TEST_F(TranslationTest, WindowLoadsTheFileOfItsLanguage) {
    // Copies both files into the temporary folder before any window exists, because the window
    // looks its file up in the application folder while it is being constructed.
    installTranslations();
    {
        MainWindow english(1033, 1);
        // translationFile reports the full path inside the temporary application folder, not a
        // bare file name.
        EXPECT_EQ(english.translationFile(), path("lanague_en.qm"));
        EXPECT_EQ(firstMenuTitle(english), "File");
        EXPECT_EQ(english.statusBar()->currentMessage(), "Ready");
        // Finds the button by object name. Its form text "生成加工路径", under ImageWidgetClass, must
        // come out as "Generate paths".
        EXPECT_EQ(english.imageWidget()->findChild<QPushButton *>("pushButtonGenerate")->text(),
                  "Generate paths");
    }
    {
        MainWindow chinese(2052, 1); // the Chinese file leaves Chinese texts as they are
        EXPECT_EQ(firstMenuTitle(chinese), "文件");
        // The tooltip's source text is English, unlike the Chinese menu texts. Because the sources
        // mix both languages, each file translates the other language.
        EXPECT_EQ(chinese.imageWidget()->findChild<QWidget *>("spinBoxOutputLayer")->toolTip(), "每层灰度数");
    }
    {
        MainWindow none(0, 1); // unknown language: no file, source texts
        EXPECT_EQ(none.translationFile(), "");
        // With no file loaded, each text shows its own source: a Chinese menu title beside an
        // English tooltip.
        EXPECT_EQ(firstMenuTitle(none), "文件");
        EXPECT_EQ(none.imageWidget()->findChild<QWidget *>("spinBoxOutputLayer")->toolTip(),
                  "Grays per layer");
    }
    {
        // config.ini is written before the window opens it. The stored value is a bare file name,
        // which the window resolves inside the application folder.
        storeSetting("LANGUAGE/LANGUAGE_FILE", "lanague_en.qm");
        MainWindow configured(-1, 1); // -1: the file named in config.ini
        EXPECT_EQ(configured.translationFile(), path("lanague_en.qm"));
        EXPECT_EQ(firstMenuTitle(configured), "File");
    }
}

// Qt's own dialogs and standard buttons speak the window's Chinese too, and only with it.
TEST_F(TranslationTest, ChineseWindowAlsoLoadsQtsOwnChinese) {
    // For each row, the window's construction decides Qt's own translation. The Chinese row comes
    // first, so the English and no-language rows also check that the Qt Chinese loaded by the
    // earlier window is gone.
    installTranslations();
    const char *context = "QPlatformTheme";
    struct Row {
        int language;
        const char *cancel;
        const char *lookIn;
    };
    const Row rows[] = {
        {2052, "取消", "查找范围："}, {1033, "Cancel", "Look in:"}, {0, "Cancel", "Look in:"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.language);
        MainWindow window(row.language, 0);
        // QPlatformTheme is the context of Qt's standard button texts, and QFileDialog that of its
        // file dialog. fromUtf8 turns the UTF-8 literals of the rows into QStrings.
        EXPECT_EQ(QCoreApplication::translate(context, "Cancel"), QString::fromUtf8(row.cancel));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8(row.lookIn));
    }
    // Maps the program's translation file to Qt's own translation file: none for the English file,
    // qtbase_zh_CN.qm for the Chinese one.
    EXPECT_EQ(velmora::qtTranslationFilePath(path("lanague_en.qm")), "");
    EXPECT_TRUE(velmora::qtTranslationFilePath(path("lanague_cn.qm")).endsWith("/qtbase_zh_CN.qm"));
}

// installTranslations is not called here, so language 2052 finds no file. The status bar keeps
// "就绪", the Chinese source of "Ready".
TEST_F(TranslationTest, MissingFileLeavesTheSourceTexts) {
    MainWindow window(2052, 0); // no translation files in this folder
    EXPECT_EQ(firstMenuTitle(window), "文件");
    EXPECT_EQ(window.statusBar()->currentMessage(), "就绪");
}

// Every text of both parameter panels shows whole in both languages.
TEST_F(TranslationTest, PanelTextsAreNeverCut) {
    // Covers both languages in both modes. Mode 1 puts the panel inside the image widget and mode
    // 0 puts it in the main window.
    installTranslations();
    for (const int language : {2052, 1033}) {
        for (const int mode : {0, 1}) {
            MainWindow window(language, mode);
            // A fixed size, showing the window and processing events let the layouts give the
            // widgets real geometry before any width is read.
            window.resize(1280, 860);
            window.show();
            QCoreApplication::processEvents();
            QWidget *panel = mode == 1 ? window.imageWidget()->findChild<QDockWidget *>("dockWidget")
                                       : window.findChild<QDockWidget *>("dockWidget");
            ASSERT_NE(panel, nullptr);
            const std::string where =
                "language " + std::to_string(language) + ", mode " + std::to_string(mode);
            // A hidden widget has no laid-out size, so only visible labels are checked. A label's
            // contents width must hold the advance of its whole text.
            for (QLabel *label : panel->findChildren<QLabel *>()) {
                if (!label->isVisible()) continue;
                EXPECT_GE(label->contentsRect().width(),
                          label->fontMetrics().horizontalAdvance(label->text()))
                    << where << ": " << label->text().toStdString();
            }
            // Buttons without text are skipped, since only their text can be cut. Each must be at
            // least as wide as its size hint.
            for (QAbstractButton *button : panel->findChildren<QAbstractButton *>()) {
                if (!button->isVisible() || button->text().isEmpty()) continue;
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << where << ": " << button->text().toStdString();
            }
            for (QComboBox *box : panel->findChildren<QComboBox *>()) {
                if (!box->isVisible()) continue;
                EXPECT_GE(box->width(), box->sizeHint().width())
                    << where << ": " << box->currentText().toStdString();
            }
            for (QGroupBox *group : panel->findChildren<QGroupBox *>()) {
                if (!group->isVisible()) continue;
                // A group box's minimumSizeHint includes its title, so a narrower box would cut
                // the title.
                EXPECT_GE(group->width(), group->minimumSizeHint().width())
                    << where << ": " << group->title().toStdString();
            }
            if (language == 2052 && mode == 1) {
                // Only the Chinese panel in mode 1 is held to a fixed width.
                EXPECT_EQ(panel->width(), 309); // the designed width where the texts fit
            }
        }
    }
}
