// config.ini: its location, key defaults, reads that write missing keys back, writes that warn once.
#include "settings_store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QThread>

namespace velmora {

namespace {

// Function-local static: an empty string means no override, and applicationDirectory then uses the
// executable's folder.
QString &applicationDirectoryOverride() {
    static QString dir;
    return dir;
}

QString settingsKey(const QString &group, const QString &key) {
    return QStringLiteral("/%1/%2").arg(group, key);
}

// Both a missing key, read with the -1 fallback, and a value stored as -1 count as unset.
bool isUnset(const QVariant &value) {
    return value.toString() == QLatin1String("-1");
}

// A settings file that cannot be written is reported once; the values live on in memory.
void warnUnwritable(const QString &path) {
    // The mutex guards the set of warned paths, so each path is warned about once even when writes
    // come from several threads.
    static QMutex mutex;
    static QSet<QString> warned;
    {
        QMutexLocker lock(&mutex);
        if (warned.contains(path)) return;
        warned.insert(path);
    }
    const QString text =
        QCoreApplication::translate("MainWindow", "无法写入设置文件 %1，本次运行的设置只保存在内存中。")
            .arg(path);
    qWarning().noquote() << text;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The message box is only created on the GUI thread of a QApplication. In any other case the
    // qWarning line is the only report.
    if (!app || QThread::currentThread() != app->thread()) return;
    // Not modal: a warning about settings must not stop the program from starting.
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "警告"), text,
                                QMessageBox::Ok);
    box->setObjectName(QStringLiteral("settingsWarning"));
    // WA_DeleteOnClose frees the box when the user closes it, because nothing else keeps a pointer
    // to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace

QString applicationDirectory() {
    const QString &dir = applicationDirectoryOverride();
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

void setApplicationDirectory(const QString &dir) {
    applicationDirectoryOverride() = dir;
}

QString settingsFilePath() {
    return QStringLiteral("%1/%2").arg(applicationDirectory(), "config.ini");
}

QSettings *openSettings() {
    return new QSettings(settingsFilePath(), QSettings::IniFormat);
}

// Only the key name is matched, so the same default applies in every group; an unknown key gets an
// invalid QVariant.
QVariant defaultSetting(const QString &key) {
    if (key == "DISPLAY_MODE" || key == "BLACK_INVERT" || key == "OUTPUT_MODE" || key == "FILL_MODE")
        return 0;
    if (key == "SWEEP_FILE") return 1;
    if (key == "OUTPUT_LAYER") return 30;
    if (key == "ANGLE_START") return 0.0;
    if (key == "ANGLE_ADD") return 45.0;
    if (key == "FILL_SPACE") return 0.01;
    if (key == "OPEN_PATH" || key == "EXPORT_PATH") return QStringLiteral(".");
    if (key == "LANGUAGE_FILE") return QStringLiteral("lanague_cn.qm");
    if (key == "APPTYPE") return 0;
    return {};
}

QVariant readSetting(QSettings *settings, const QString &group, const QString &key,
                     const QVariant &fallback) {
    // The fallback is returned untouched when it is not -1 and the key is missing; only the unset
    // marker triggers the default.
    QVariant value = settings->value(settingsKey(group, key), fallback);
    if (!isUnset(value)) return value;
    const QVariant builtIn = defaultSetting(key);
    // A key with no built-in default returns the unset value itself, and nothing is written.
    if (!builtIn.isValid()) return value;
    writeSetting(settings, group, key, builtIn);
    return builtIn;
}

void writeSetting(QSettings *settings, const QString &group, const QString &key, const QVariant &value) {
    writeSettings(settings, group, {{key.toUtf8().constData(), value}});
}

void writeSettings(QSettings *settings, const QString &group,
                   std::initializer_list<std::pair<const char *, QVariant>> values) {
    for (const auto &[key, value] : values)
        settings->setValue(settingsKey(group, QString::fromUtf8(key)), value);
    // One sync for the whole batch; status() is only meaningful after it, which is why it is
    // checked afterwards.
    settings->sync();
    if (settings->status() == QSettings::AccessError) warnUnwritable(settings->fileName());
}

} // namespace velmora
