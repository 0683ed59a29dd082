#pragma once
// Small fixtures of the surface path tests: atlas vertices, row-scan parameters, layer file moves.

#include "engine/generators/gcode_generator_thread.h"
#include "engine/model/objz_model.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

#include <vector>

inline velmora::engine::MeshVertex atlasVertex(float x, float y, float z, float u, float v) {
    velmora::engine::MeshVertex m{};
    m.position[0] = x;
    m.position[1] = y;
    m.position[2] = z;
    m.atlasUv[0] = u;
    m.atlasUv[1] = v;
    return m;
}

/// One angle group of rows, scanned forward, at the texture's own pixels.
/// A square picture whose grays run through all 256 values along its diagonals: every layer of a
/// run gets points.
inline QImage diagonalGrays(int side) {
    QImage picture(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixel(x, y, qRgb((x + y) % 256, (x + y) % 256, (x + y) % 256));
    return picture;
}

inline velmora::engine::ModelGCodeParams rowParams(int layers, int outputMode, bool sweep = true) {
    velmora::engine::ModelGCodeParams p;
    p.layers = layers;
    p.outputMode = outputMode;
    p.angleStart = 0;
    p.angleAdd = 0;
    p.fillMode = 1;
    p.sweep = sweep;
    p.dotsPerMM = 0;
    return p;
}

struct Move {
    double x, y, z;
};

/// X, Y, Z of every motion line of a layer file (none when the file is missing).
inline std::vector<Move> layerMoves(const QString &path) {
    std::vector<Move> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.startsWith("G0")) continue;
        const QList<QByteArray> w = line.split(' ');
        out.push_back({w[1].mid(1).toDouble(), w[2].mid(1).toDouble(), w[3].mid(1).toDouble()});
    }
    return out;
}
