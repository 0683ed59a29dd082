// Loading and saving the path parameters in a settings group.
#include "path_parameters.h"

#include "settings_store.h"

namespace velmora {

// Each key goes through readSetting, so a key that is missing or stored as -1 gets its built-in
// default, and that default is written back to the group.
PathParameters PathParameters::load(QSettings *settings, const QString &group) {
    PathParameters p;
    // The switches are stored as integers, and any nonzero value reads as on.
    p.blackInvert = readSetting(settings, group, "BLACK_INVERT").toInt() != 0;
    p.sweepFile = readSetting(settings, group, "SWEEP_FILE").toInt() != 0;
    p.outputLayer = readSetting(settings, group, "OUTPUT_LAYER").toInt();
    p.outputMode = readSetting(settings, group, "OUTPUT_MODE").toInt();
    p.angleStart = readSetting(settings, group, "ANGLE_START").toDouble();
    p.angleAdd = readSetting(settings, group, "ANGLE_ADD").toDouble();
    p.fillMode = readSetting(settings, group, "FILL_MODE").toInt();
    p.fillSpace = readSetting(settings, group, "FILL_SPACE").toDouble();
    return p;
}

void PathParameters::save(QSettings *settings, const QString &group) const {
    // One writeSettings call writes all eight keys with a single sync of the file.
    writeSettings(settings, group,
                  {{"BLACK_INVERT", blackInvert ? 1 : 0},
                   {"SWEEP_FILE", sweepFile ? 1 : 0},
                   {"OUTPUT_LAYER", outputLayer},
                   {"OUTPUT_MODE", outputMode},
                   {"ANGLE_START", angleStart},
                   {"ANGLE_ADD", angleAdd},
                   {"FILL_MODE", fillMode},
                   {"FILL_SPACE", fillSpace}});
}

} // namespace velmora
