// A model's texture: found through its material file or by name, read and measured; output folder names.
#include "model_texture.h"

#include "engine/generators/gcode_generator_thread.h"
#include "engine/layers/rgb_pixels.h"
#include "engine/layers/thread_team.h"
#include "engine/support/picture_density.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <mutex>
#include <utility>

namespace velmora {
namespace {

const QStringList kPicturePatterns = {QStringLiteral("*.tif"),  QStringLiteral("*.tiff"),
                                      QStringLiteral("*.png"),  QStringLiteral("*.jpg"),
                                      QStringLiteral("*.jpeg"), QStringLiteral("*.bmp")};

// The name up to its first dot.
QString firstDotBase(const QString &fileName) {
    return fileName.section(QLatin1Char('.'), 0, 0);
}

bool isPictureName(const QString &fileName) {
    for (const QString &pattern : kPicturePatterns)
        if (fileName.endsWith(pattern.mid(1), Qt::CaseInsensitive)) return true;
    return false;
}

// The material file beside the model: its whole name first, then the name up to the first dot.
QString materialFileOf(const QFileInfo &model, QString *base) {
    for (const QString &name : {model.completeBaseName(), firstDotBase(model.fileName())}) {
        const QString path = model.absolutePath() + QLatin1Char('/') + name + QStringLiteral(".mtl");
        if (QFileInfo(path).isFile()) {
            *base = name;
            return path;
        }
    }
    return {};
}

// The second word of every "map_Kd" line, in the file's order.
QStringList diffuseMapNames(const QString &materialPath) {
    QFile file(materialPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList names;
    QTextStream in(&file);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.startsWith(QLatin1String("map_Kd"), Qt::CaseInsensitive)) continue;
        const QStringList parts = line.split(space, Qt::SkipEmptyParts);
        if (parts.size() >= 2) names << parts.at(1);
    }
    return names;
}

// The file a material names, as the model loader finds it: "\\" is a separator and, when no file
// has the exact name, one that differs only in letter case is taken. Empty when there is none.
QString namedFile(const QString &folder, const QString &name) {
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QFileInfo wanted(folder + QLatin1Char('/') + relative);
    if (wanted.isFile()) return wanted.absoluteFilePath();
    const QDir dir(wanted.absolutePath());
    QStringList matches;
    for (const QString &entry : dir.entryList(QDir::Files))
        if (entry.compare(wanted.fileName(), Qt::CaseInsensitive) == 0) matches << entry;
    if (matches.isEmpty()) return {};
    matches.sort(); // the same choice whatever order the folder lists
    return dir.absoluteFilePath(matches.first());
}

} // namespace

QString findTextureForModel(const QString &modelPath) {
    const QFileInfo model(modelPath);
    const QString folder = model.absolutePath();
    QString base;
    const QString material = materialFileOf(model, &base);
    if (material.isEmpty()) return {};
    const QDir dir(folder);
    const QStringList pictures = dir.entryList(kPicturePatterns, QDir::Files);

    for (const QString &candidate : diffuseMapNames(material)) {
        const QString named = namedFile(folder, candidate);
        if (!named.isEmpty() && isPictureName(named)) return named;
        QString fileName = candidate;
        fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString candidateBase = firstDotBase(fileName.section(QLatin1Char('/'), -1));
        for (const QString &picture : pictures)
            if (firstDotBase(picture).compare(candidateBase, Qt::CaseInsensitive) == 0)
                return dir.absoluteFilePath(picture);
    }
    for (const QString &pattern : kPicturePatterns)
        for (const QString &picture : dir.entryList({pattern}, QDir::Files))
            if (QFileInfo(picture).completeBaseName().compare(base, Qt::CaseInsensitive) == 0 ||
                firstDotBase(picture).compare(base, Qt::CaseInsensitive) == 0)
                return dir.absoluteFilePath(picture);
    return {};
}

QImage readTextureFile(const QString &path) {
    QImageReader reader(path);
    QImage picture = reader.read();
    if (picture.isNull()) return {};
    // Strip by strip (Qt's own conversion of a large picture waits for a thread of its pool); a
    // failed allocation gives a null picture.
    picture = engine::convertedPicture(picture, QImage::Format_RGBA8888);
    if (picture.isNull()) return {};
    picture = std::move(picture).mirrored(false, true);
    keepRecordedDensity(picture, engine::recordedDotsPerMetre(path));
    return picture;
}

void keepRecordedDensity(QImage &texture, const QSize &recorded) {
    // Qt fills in the screen's density where the file has none: the layer files would then
    // depend on the machine.
    texture.setDotsPerMeterX(recorded.width() > 0 ? recorded.width() : engine::kUnrecordedDotsPerMetre);
    texture.setDotsPerMeterY(recorded.height() > 0 ? recorded.height() : engine::kUnrecordedDotsPerMetre);
}

GrayRange textureGrayRange(const QImage &texture) {
    const QImage rgba = texture.format() == QImage::Format_RGBA8888
                            ? texture
                            : engine::convertedPicture(texture, QImage::Format_RGBA8888);
    // Single precision: pure white then sums to exactly 1 and is left out like pure black.
    // Rows on several threads: a lowest and a highest do not depend on the order of the visits.
    float lowest = 1.0f;
    float highest = 0.0f;
    std::mutex rangeMutex;
    const uchar *bits = rgba.constBits();
    const auto stride = static_cast<std::size_t>(rgba.bytesPerLine());
    const int width = rgba.width();
    engine::splitAmongThreads(rgba.height(), [&](int first, int end) {
        float low = 1.0f;
        float high = 0.0f;
        for (int y = first; y < end; ++y) {
            const uchar *p = bits + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width; ++x, p += 4) {
                const float gray =
                    0.299f * (p[0] / 255.0f) + 0.587f * (p[1] / 255.0f) + 0.114f * (p[2] / 255.0f);
                if (gray < low && gray > 0.0f) low = gray;
                if (gray > high && gray < 1.0f) high = gray;
            }
        }
        std::lock_guard lock(rangeMutex);
        lowest = std::min(lowest, low);
        highest = std::max(highest, high);
    });
    return {static_cast<int>(lowest * 255.0f), static_cast<int>(highest * 255.0f)};
}

QString outputFolderName(const QString &modelPath, const QDateTime &when) {
    const QString name =
        modelPath.isEmpty() ? QStringLiteral("model") : QFileInfo(modelPath).completeBaseName();
    return QStringLiteral("%1_%2").arg(name, when.toString(QStringLiteral("yyyyMMdd_hhmmss")));
}

} // namespace velmora
