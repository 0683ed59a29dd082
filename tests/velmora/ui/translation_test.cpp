#include "image_widget.h"
#include "main_window.h"
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTranslator>

namespace {

class TranslationTest : public AppDirTest {};

QString translated(const char *file, const char *context, const char *source) {
    QTranslator translator;
    EXPECT_TRUE(translator.load(QStringLiteral(RUNTIME_DIR "/") + file)) << file;
    return translator.translate(context, source);
}

QString firstMenuTitle(MainWindow &window) {
    return window.menuBar()->actions().value(0)->text();
}

} // namespace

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
    };
    for (const Row &row : rows)
        EXPECT_EQ(translated(row.file, row.context, row.source), row.expected) << row.source;
}

TEST_F(TranslationTest, WindowLoadsTheFileOfItsLanguage) {
    installTranslations();
    {
        MainWindow english(1033, 1);
        EXPECT_EQ(english.translationFile(), path("lanague_en.qm"));
        EXPECT_EQ(firstMenuTitle(english), "File");
        EXPECT_EQ(english.statusBar()->currentMessage(), "Ready");
        EXPECT_EQ(english.imageWidget()->findChild<QPushButton *>("pushButtonGenerate")->text(),
                  "Generate paths");
    }
    {
        MainWindow chinese(2052, 1); // the Chinese file leaves Chinese texts as they are
        EXPECT_EQ(firstMenuTitle(chinese), "文件");
        EXPECT_EQ(chinese.imageWidget()->findChild<QWidget *>("spinBoxOutputLayer")->toolTip(), "每层灰度数");
    }
    {
        MainWindow none(0, 1); // unknown language: no file, source texts
        EXPECT_EQ(none.translationFile(), "");
        EXPECT_EQ(firstMenuTitle(none), "文件");
        EXPECT_EQ(none.imageWidget()->findChild<QWidget *>("spinBoxOutputLayer")->toolTip(),
                  "Grays per layer");
    }
    {
        storeSetting("LANGUAGE/LANGUAGE_FILE", "lanague_en.qm");
        MainWindow configured(-1, 1); // -1: the file named in config.ini
        EXPECT_EQ(configured.translationFile(), path("lanague_en.qm"));
        EXPECT_EQ(firstMenuTitle(configured), "File");
    }
}

TEST_F(TranslationTest, MissingFileLeavesTheSourceTexts) {
    MainWindow window(2052, 0); // no translation files in this folder
    EXPECT_EQ(firstMenuTitle(window), "文件");
    EXPECT_EQ(window.statusBar()->currentMessage(), "就绪");
}
