// The program's entry: settings, start-up choices, resources, then the main window.
#include "main_window.h"
#include "settings_store.h"
#include "startup.h"
#include "view3d/shader_manager.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    velmora::initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/resources/2.png")));

    auto *settings = velmora::openSettings();
    const int configuredMode = velmora::readAppType(settings);
    settings->deleteLater(); // released once the event loop runs

    // The program's own name is dropped from the arguments, and the mode read from the settings
    // goes in beside them, so the start-up choice is made from both.
    const velmora::StartupChoice choice = velmora::parseCommandLine(app.arguments().mid(1), configuredMode);

    const QString appDir = velmora::applicationDirectory();
    velmora::registerExternalResources(appDir);
    // The extracted resource folder is recorded before easy3d is initialised, because the next
    // line reads it back as a UTF-8 std::string.
    velmora::setResourceDirectory(velmora::extractResourceTree());
    easy3d::resource::initialize(velmora::resourceDirectory().toUtf8().toStdString());
    velmora::registerMetaTypes();

    MainWindow window(choice.languageId, choice.appType);
    window.show();
    return app.exec();
}
