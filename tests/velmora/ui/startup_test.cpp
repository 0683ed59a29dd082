// Tests of program start-up: language, mode and settings.
#include "startup.h"
#include "engine/model/objz_model.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QResource>

#include <memory>

using velmora::parseCommandLine;
using velmora::StartupChoice;

// Each row gives the arguments, the configured mode passed to parseCommandLine, and the expected
// language id and mode. One argument sets only the language and two set both; the three- and
// four-argument rows expect language -1 and the configured mode, e.g. 1033 1 a b with configured 1
// gives -1 and 1.
TEST(CommandLine, LanguageAndModeFollowTheArgumentTable) {
    struct Row {
        QStringList args;
        int configured;
        int language;
        int mode;
    };
    const Row rows[] = {
        {{}, 1, -1, 1},
        {{"1033"}, 1, 1033, 1},
        {{"2052", "1"}, 0, 2052, 1},
        {{"-1", "0"}, 1, -1, 0},
        {{"abc"}, 1, 0, 1},          // not a number: 0, so no translation
        {{"2052", "x"}, 1, 2052, 0}, // not a number: model mode
        {{"2052", "5"}, 0, 2052, 5}, // other modes pass through (page 0 without menus)
        {{"2052", "1", "extra"}, 0, -1, 0},
        {{"1033", "1", "a", "b"}, 1, -1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const StartupChoice choice = parseCommandLine(row.args, row.configured);
        EXPECT_EQ(choice.languageId, row.language);
        EXPECT_EQ(choice.appType, row.mode);
    }
}

// Ids 2052 and 1033 pick fixed file names in the folder regardless of the configured name, -1
// keeps the configured name, and 0 or an id with no mapping such as 1041 gives an empty path.
TEST(CommandLine, TranslationFileByLanguage) {
    EXPECT_EQ(velmora::translationFilePath(2052, "/app", "x.qm"), "/app/lanague_cn.qm");
    EXPECT_EQ(velmora::translationFilePath(1033, "/app", "x.qm"), "/app/lanague_en.qm");
    EXPECT_EQ(velmora::translationFilePath(-1, "/app", "mine.qm"), "/app/mine.qm");
    EXPECT_EQ(velmora::translationFilePath(0, "/app", "mine.qm"), "");
    EXPECT_EQ(velmora::translationFilePath(1041, "/app", "mine.qm"), "");
}

class StartupTest : public AppDirTest {};

// Rows share one fixture folder: the first stores nothing, so the key is missing, and later rows
// overwrite it. Missing and -1 both read as 0 and leave APPTYPE=0 on disk, while 1 and 2 read back
// unchanged.
TEST_F(StartupTest, AppTypeIsWrittenAsZeroWhenMissingOrMinusOne) {
    struct Row {
        QVariant stored;
        int expected;
    };
    const Row rows[] = {{QVariant(), 0}, {-1, 0}, {1, 1}, {2, 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        if (row.stored.isValid()) storeSetting("OPERATION/APPTYPE", row.stored);
        std::unique_ptr<QSettings> settings(velmora::openSettings());
        EXPECT_EQ(velmora::readAppType(settings.get()), row.expected);
        EXPECT_TRUE(configText().contains(QString("APPTYPE=%1").arg(row.expected)));
        EXPECT_TRUE(configText().contains("[OPERATION]"));
    }
}

// Two extractions in one run must land in different folders, each ending in /resources; removing
// each parent folder afterwards leaves the compiled-in resource at :/icon/resources/2.png in
// place.
TEST_F(StartupTest, ResourceTreeIsExtractedIntoANewFolderEachStart) {
    velmora::initResources();
    const QString first = velmora::extractResourceTree();
    const QString second = velmora::extractResourceTree();
    EXPECT_NE(first, second);
    for (const QString &folder : {first, second}) {
        EXPECT_TRUE(folder.endsWith("/resources"));
        EXPECT_TRUE(QFileInfo::exists(folder + "/colormaps/gray.png"));
        EXPECT_TRUE(QFileInfo::exists(folder + "/textures/checkerboard.png"));
        QDir(QFileInfo(folder).absolutePath()).removeRecursively();
    }
    EXPECT_TRUE(QFileInfo::exists(":/icon/resources/2.png"));
}

// The fixture folder holds no resource file, so registration returns false there; it succeeds for
// RUNTIME_DIR and is undone at the end so later tests do not see its icons.
TEST_F(StartupTest, ExternalResourceFileIsOptional) {
    EXPECT_FALSE(velmora::registerExternalResources(dir.path()));
    EXPECT_TRUE(velmora::registerExternalResources(RUNTIME_DIR));
    EXPECT_TRUE(QFileInfo::exists(":/icons/velmora-48.png"));
    QResource::unregisterResource(RUNTIME_DIR "/Resource.rcc");
}

TEST(Startup, ModelRecordPointerIsAQueuedSignalType) {
    velmora::registerMetaTypes();
    const int id = QMetaType::type("objzModel*");
    ASSERT_NE(id, QMetaType::UnknownType);
    EXPECT_STREQ(QMetaType::typeName(id), "objzModel*");
    // a queued connection copies the argument through the metatype: the pointer must survive
    velmora::engine::objzModel record;
    velmora::engine::objzModel *original = &record;
    // create copies from the address of the pointer, so the new storage holds the same address as
    // original; destroy frees only that storage, not record.
    void *copy = QMetaType::create(id, &original);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*static_cast<velmora::engine::objzModel **>(copy), &record);
    QMetaType::destroy(id, copy);
}
