// Tests of the settings store.
#include "settings_store.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include <memory>

using velmora::readSetting;
using velmora::writeSetting;

namespace {

// Fixture whose open() gives each test sole ownership of a handle from velmora::openSettings(), so
// the handle is deleted when the unique_ptr leaves scope at the end of the test or loop pass.
class SettingsStoreTest : public AppDirTest {
protected:
    std::unique_ptr<QSettings> open() { return std::unique_ptr<QSettings>(velmora::openSettings()); }
};

// Counts top-level message boxes named settingsWarning that are still visible; a box that was
// closed no longer counts, which lets a test check that exactly one warning appeared.
int settingsWarningsShown() {
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(widget) && widget->objectName() == "settingsWarning" &&
            widget->isVisible())
            ++count;
    return count;
}

// Closes every top-level widget named settingsWarning, of any type, so a later count starts from
// zero and no open box is left behind for the next test.
void closeSettingsWarnings() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "settingsWarning") widget->close();
}

} // namespace

// Settings open in a fresh folder, so every key below is missing; each read must return the
// default and write it back. For example, ANGLE_ADD reads as 45.0 and the file then holds the
// header [OPERATION] and the line ANGLE_ADD=45.
TEST_F(SettingsStoreTest, MissingKeysReadAsTheirDefaultsAndAreWrittenBack) {
    struct Row {
        const char *group;
        const char *key;
        QVariant expected;
        const char *onDisk;
    };
    const Row rows[] = {
        {"OPERATION", "DISPLAY_MODE", 0, "DISPLAY_MODE=0"},
        {"OPERATION", "BLACK_INVERT", 0, "BLACK_INVERT=0"},
        {"OPERATION", "SWEEP_FILE", 1, "SWEEP_FILE=1"},
        {"OPERATION", "OUTPUT_LAYER", 30, "OUTPUT_LAYER=30"},
        {"OPERATION", "OUTPUT_MODE", 0, "OUTPUT_MODE=0"},
        {"OPERATION", "ANGLE_START", 0.0, "ANGLE_START=0"},
        {"OPERATION", "ANGLE_ADD", 45.0, "ANGLE_ADD=45"},
        {"OPERATION", "FILL_MODE", 0, "FILL_MODE=0"},
        {"IMAGE_OPERATION", "FILL_SPACE", 0.01, "FILL_SPACE=0.01"},
        {"PATH", "OPEN_PATH", QString("."), "OPEN_PATH=."},
        {"PATH", "EXPORT_PATH", QString("."), "EXPORT_PATH=."},
        {"LANGUAGE", "LANGUAGE_FILE", QString("lanague_cn.qm"), "LANGUAGE_FILE=lanague_cn.qm"},
    };
    auto settings = open();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(readSetting(settings.get(), row.group, row.key), row.expected);
        EXPECT_TRUE(configText().contains(QString("[%1]").arg(row.group)));
        EXPECT_TRUE(configText().contains(row.onDisk));
    }
    // Switches are stored as numbers, never as words.
    EXPECT_FALSE(configText().contains("true"));
}

// Each pass stores raw text under OUTPUT_LAYER before opening a new handle, then compares as int
// so a default int and a stored string still match: "abc".toInt() gives 0, while -1 becomes the
// default 30.
TEST_F(SettingsStoreTest, StoredValuesFollowTheReadRule) {
    struct Row {
        const char *stored;
        QVariant expected;
        const char *onDiskAfter;
    };
    const Row rows[] = {
        {"-1", 30, "OUTPUT_LAYER=30"},    // -1 means unset: default, rewritten
        {"300", 300, "OUTPUT_LAYER=300"}, // no range check here; the control clamps
        {"abc", 0, "OUTPUT_LAYER=abc"},   // converts to 0 and is left as it is
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        storeSetting("OPERATION/OUTPUT_LAYER", QString(row.stored));
        auto settings = open();
        EXPECT_EQ(readSetting(settings.get(), "OPERATION", "OUTPUT_LAYER").toInt(), row.expected.toInt());
        EXPECT_TRUE(configText().contains(row.onDiskAfter)) << configText().toStdString();
    }
}

// Writing through a group and a key must reach the same entry as the combined path
// OPERATION/APPTYPE, and the file may name APPTYPE only once.
TEST_F(SettingsStoreTest, KeyWithAndWithoutLeadingSlashIsOneKey) {
    auto settings = open();
    writeSetting(settings.get(), "OPERATION", "APPTYPE", 1);
    EXPECT_EQ(settings->value("OPERATION/APPTYPE").toInt(), 1);
    EXPECT_EQ(configText().count("APPTYPE"), 1);
}

// A write through the first handle is read back by the second with no explicit sync call in
// between.
TEST_F(SettingsStoreTest, HandlesOnOneFileSeeEachOthersWrites) {
    auto first = open();
    auto second = open();
    writeSetting(first.get(), "PATH", "EXPORT_PATH", "/tmp/out");
    EXPECT_EQ(readSetting(second.get(), "PATH", "EXPORT_PATH").toString(), "/tmp/out");
}

TEST_F(SettingsStoreTest, UnwritableFileWarnsOnceAndKeepsValuesInMemory) {
    // A regular file where the folder should be: nothing can be created below it, even as root.
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Pointing the application folder at a regular file makes the settings file impossible to
    // create; earlier warnings are closed first so the count below starts at zero.
    velmora::setApplicationDirectory(path("blocker"));
    closeSettingsWarnings();

    auto settings = open();
    EXPECT_EQ(readSetting(settings.get(), "OPERATION", "OUTPUT_LAYER").toInt(), 30);
    EXPECT_EQ(settingsWarningsShown(), 1);

    // After the failure, writes still land in memory and a new handle reads them back, yet no
    // second warning appears and no file exists at the settings path.
    writeSetting(settings.get(), "OPERATION", "OUTPUT_LAYER", 12);
    writeSetting(settings.get(), "PATH", "EXPORT_PATH", "/tmp/out");
    EXPECT_EQ(readSetting(settings.get(), "OPERATION", "OUTPUT_LAYER").toInt(), 12);
    auto another = open();
    EXPECT_EQ(readSetting(another.get(), "PATH", "EXPORT_PATH").toString(), "/tmp/out");
    EXPECT_EQ(settingsWarningsShown(), 1);
    EXPECT_FALSE(QFile::exists(velmora::settingsFilePath()));
    closeSettingsWarnings();
}
