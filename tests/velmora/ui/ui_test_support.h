#pragma once
// Helpers shared by the window tests.

#include "settings_store.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

/// Points the program's folder (config.ini, translation files) at a fresh temporary folder.
class AppDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        velmora::setApplicationDirectory(dir.path());
    }
    void TearDown() override { velmora::setApplicationDirectory(QString()); }

    QString path(const QString &name) const { return dir.path() + "/" + name; }

    /// Writes config.ini before the code under test opens it.
    void storeSetting(const QString &key, const QVariant &value) {
        QSettings settings(velmora::settingsFilePath(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

    /// The file's text as it is on disk.
    QString configText() const {
        QFile file(velmora::settingsFilePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }

    /// Copies the built translation files next to the "executable".
    void installTranslations() {
        for (const char *name : {"lanague_cn.qm", "lanague_en.qm"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(RUNTIME_DIR "/") + name, path(name))) << name;
    }

    QTemporaryDir dir;
};
