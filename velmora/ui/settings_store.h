#pragma once
// config.ini: where it lives, the built-in defaults, reading and writing its keys.

#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

class QSettings;

namespace velmora {

/// Folder of the executable; tests point it elsewhere so that they never touch the real config.ini.
QString applicationDirectory();
void setApplicationDirectory(const QString &dir);

/// "config.ini" in the application folder.
QString settingsFilePath();

/// A new INI handle on settingsFilePath(); the caller owns it.
QSettings *openSettings();

/// Built-in default of a key by its name alone (whatever the group); invalid for an unknown key.
QVariant defaultSetting(const QString &key);

/// Stored value of "/group/key", or the key's default when it is missing or stored as -1; the default
/// is then written back so that the file ends up holding every key that was read.
QVariant readSetting(QSettings *settings, const QString &group, const QString &key,
                     const QVariant &fallback = QVariant(-1));

/// Stores the value at once. When the file cannot be written the value stays in memory and the user is
/// warned, once per file.
void writeSetting(QSettings *settings, const QString &group, const QString &key, const QVariant &value);

/// Stores several values of one group at once, with a single write of the file (each write waits
/// for the disk).
void writeSettings(QSettings *settings, const QString &group,
                   std::initializer_list<std::pair<const char *, QVariant>> values);

} // namespace velmora
