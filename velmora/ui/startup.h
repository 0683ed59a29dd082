#pragma once
// What the program does before its window: language and mode, translations, resources.

#include <QString>
#include <QStringList>

class QSettings;

namespace velmora {

/// Language and mode chosen at start.
struct StartupChoice {
    int languageId = -1; ///< Windows language identifier: 2052 Chinese, 1033 English, -1 from config.ini
    int appType = 0;     ///< 0 model mode, 1 image mode, anything else: neither mode's menus
};

/// Language and mode from the arguments after the program name; configuredMode is OPERATION/APPTYPE.
/// Three or more arguments are all ignored; a text that is not a number counts as 0.
StartupChoice parseCommandLine(const QStringList &arguments, int configuredMode);

/// Translation file that the window loads for a language identifier; empty for an unknown one.
QString translationFilePath(int languageId, const QString &appDir, const QString &languageFile);

/// Qt's own translation (its dialogs and standard buttons) that goes with our translation file:
/// Qt's Chinese one for "lanague_cn.qm", else empty.
QString qtTranslationFilePath(const QString &ourFile);

/// Reads OPERATION/APPTYPE; a missing value or -1 is written back as 0.
int readAppType(QSettings *settings);

/// Compiles the built-in resources into the program (safe to call more than once).
void initResources();

/// Registers "Resource.rcc" of the application folder; a missing file is no error.
bool registerExternalResources(const QString &appDir);

/// Copies the compiled-in tree ":/easy3d/resources" into "resources" of a new temporary folder that is
/// kept after exit; returns that "resources" folder.
QString extractResourceTree();

/// Registers the engine's model record pointer as "objzModel*" so it can travel in queued signals.
void registerMetaTypes();

/// Folder from which the 3D view loads its shaders, fonts, colour maps and textures.
QString resourceDirectory();
void setResourceDirectory(const QString &dir);

} // namespace velmora
