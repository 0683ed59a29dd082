#include "path_parameters.h"

#include "settings_store.h"

namespace velmora {

PathParameters PathParameters::load(QSettings *settings, const QString &group) {
    PathParameters p;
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
    writeSetting(settings, group, "BLACK_INVERT", blackInvert ? 1 : 0);
    writeSetting(settings, group, "SWEEP_FILE", sweepFile ? 1 : 0);
    writeSetting(settings, group, "OUTPUT_LAYER", outputLayer);
    writeSetting(settings, group, "OUTPUT_MODE", outputMode);
    writeSetting(settings, group, "ANGLE_START", angleStart);
    writeSetting(settings, group, "ANGLE_ADD", angleAdd);
    writeSetting(settings, group, "FILL_MODE", fillMode);
    writeSetting(settings, group, "FILL_SPACE", fillSpace);
}

} // namespace velmora
