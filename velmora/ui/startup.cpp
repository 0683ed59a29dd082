// Start-up: the command line, translation files, resources and meta types.
#include "startup.h"

#include "engine/model/objz_model.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMetaType>
#include <QResource>
#include <QSettings>
#include <QTemporaryDir>

static void initVelmoraResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped in this global function.
    Q_INIT_RESOURCE(velmora);
}

namespace velmora {

namespace {

QString &resourceDirectoryStore() {
    static QString dir;
    return dir;
}

} // namespace

StartupChoice parseCommandLine(const QStringList &arguments, int configuredMode) {
    StartupChoice choice;
    choice.appType = configuredMode;
    // Three or more arguments are all ignored: language stays -1 and the mode comes from
    // config.ini.
    if (arguments.size() >= 3) return choice;
    // QString::toInt gives 0 for a text that is not a number, which is the rule wanted here.
    if (arguments.size() >= 1) choice.languageId = arguments.at(0).toInt();
    if (arguments.size() == 2) choice.appType = arguments.at(1).toInt();
    return choice;
}

QString translationFilePath(int languageId, const QString &appDir, const QString &languageFile) {
    switch (languageId) {
    case 2052:
        return appDir + "/lanague_cn.qm";
    case 1033:
        return appDir + "/lanague_en.qm";
    case -1:
        // -1 means the language file named in config.ini.
        return appDir + "/" + languageFile;
    default:
        return {};
    }
}

QString qtTranslationFilePath(const QString &ourFile) {
    // The file name is compared without case, so "Lanague_CN.qm" also gets Qt's Chinese
    // translation.
    if (QFileInfo(ourFile).fileName().compare(QLatin1String("lanague_cn.qm"), Qt::CaseInsensitive) != 0)
        return {};
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
}

int readAppType(QSettings *settings) {
    int appType = settings->value("OPERATION/APPTYPE", -1).toInt();
    qDebug() << settings->fileName() << "," << appType;
    // -1 is the fallback for a missing key, so both missing and stored -1 are written back as 0 at
    // once.
    if (appType == -1) {
        settings->setValue("OPERATION/APPTYPE", 0);
        settings->sync();
        appType = 0;
    }
    return appType;
}

void initResources() {
    initVelmoraResources();
}

bool registerExternalResources(const QString &appDir) {
    const bool ok = QResource::registerResource(appDir + "/Resource.rcc");
    qDebug() << "RCC registered:" << ok;
    return ok;
}

QString extractResourceTree() {
    QTemporaryDir temp;
    // Auto-remove is turned off so the folder survives when temp goes out of scope at return.
    temp.setAutoRemove(false);
    const QString target = temp.path() + "/resources";
    const QString prefix = QStringLiteral(":/easy3d/resources/");
    QDirIterator it(QStringLiteral(":/easy3d/resources"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The part of the path after the prefix is kept. Example:
        // ":/easy3d/resources/shaders/a.vert" becomes "<target>/shaders/a.vert".
        const QString destination = target + "/" + source.mid(prefix.size());
        QDir().mkpath(QFileInfo(destination).absolutePath());
        QFile::copy(source, destination);
    }
    // This makes the returned folder exist even when the resource tree has no files.
    QDir().mkpath(target);
    qDebug() << "Resources extracted to:" << target;
    return target;
}

void registerMetaTypes() {
    // The name given must match the type name used in queued signal signatures.
    qRegisterMetaType<velmora::engine::objzModel *>("objzModel*");
}

QString resourceDirectory() {
    return resourceDirectoryStore();
}

void setResourceDirectory(const QString &dir) {
    resourceDirectoryStore() = dir;
}

} // namespace velmora
