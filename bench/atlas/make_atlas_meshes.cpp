// Writes the atlas benchmark meshes as OBJ files, each in four normal forms:
//   NAME_file.obj        the source's own normals (smooth vertex normals when it has none)
//   NAME_face4.obj       every face its facet normal, rounded to 4 decimals
//   NAME_facesmooth.obj  every face the mean of its corners' smooth vertex normals
//   NAME_none.obj        no normals at all
//
//   make_atlas_meshes OUTDIR NAME MODEL     one model read with assimp
//   make_atlas_meshes OUTDIR NAME noisy:LEVEL:LOBES
//                                           an icosphere of 20 * 4^LEVEL faces, LOBES low-frequency
//                                           lobes (0: a sphere), high-frequency noise of 1 % of the
//                                           radius (RMS)
//   make_atlas_meshes OUTDIR NAME profile   a machined bar, ten times longer than wide (16128 faces)
//   make_atlas_meshes OUTDIR NAME blade:TWIST
//                                           a blade ten chords long twisted by TWIST degrees (16200 faces)
//   make_atlas_meshes OUTDIR NAME grid:N    a flat grid of N triangles (N even), as square as N allows
//   make_atlas_meshes OUTDIR NAME fan:N     N triangles around one hub (f 1 i i+1): a shallow cone
//   make_atlas_meshes OUTDIR NAME copies:N  N copies of one triangle
#include "atlas_fixtures.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using atlas_fixtures::hashNoise;
using Vec = std::array<double, 3>;

// One flat triangle mesh: all source meshes are appended into it, and faces index positions from
// zero.
struct Model {
    std::vector<Vec> positions;
    // When not empty, normals holds one entry per position, in the same order.
    std::vector<Vec> normals; // per position, or empty
    std::vector<std::array<uint32_t, 3>> faces;
};

Vec sub(const Vec &a, const Vec &b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec cross(const Vec &a, const Vec &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Zero-length vectors come back as +z rather than as NaNs, so degenerate faces still get a valid
// normal written.
Vec unit(const Vec &a) {
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return l > 0 ? Vec{a[0] / l, a[1] / l, a[2] / l} : Vec{0, 0, 1};
}

// Appends every triangle mesh of the file into model, offsetting its indices by the positions
// already there. Returns false when assimp cannot read the file or no triangle survives.
bool load(const std::string &path, Model &model) {
    Assimp::Importer importer;
    const aiScene *scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                    aiProcess_PreTransformVertices | aiProcess_SortByPType);
    if (!scene) return false;
    // Normals are kept only when every mesh in the scene has them, so normals stays one per
    // position or empty, never partial.
    bool allNormals = true;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        allNormals = allNormals && scene->mMeshes[i]->mNormals;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh *m = scene->mMeshes[i];
        if (!(m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        const uint32_t base = uint32_t(model.positions.size());
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
            model.positions.push_back({m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z});
            if (allNormals) model.normals.push_back({m->mNormals[v].x, m->mNormals[v].y, m->mNormals[v].z});
        }
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace &face = m->mFaces[f];
            if (face.mNumIndices == 3) {
                model.faces.push_back(
                    {base + face.mIndices[0], base + face.mIndices[1], base + face.mIndices[2]});
            }
        }
    }
    return !model.faces.empty();
}

// Starts from the 12 vertices of an icosahedron (t is the golden ratio) pushed onto the unit
// sphere, subdivides level times, then moves each vertex along its own direction.
Model noisy(int level, int lobes) {
    Model m;
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    m.positions = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (auto &p : m.positions)
        p = unit(p);
    m.faces = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    // Each pass splits every face into four, so level L gives 20 * 4^L faces: 20, 80, 320, up to
    // 1310720 at level 8.
    for (int l = 0; l < level; ++l) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
        // Midpoints are keyed by the sorted vertex pair, so the two faces sharing an edge get the
        // same new vertex and the mesh stays closed; the map starts empty each pass. The midpoint
        // is projected back onto the unit sphere.
        auto middle = [&](uint32_t a, uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            const Vec &p = m.positions[a];
            const Vec &q = m.positions[b];
            m.positions.push_back(unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            return mid[key] = uint32_t(m.positions.size() - 1);
        };
        std::vector<std::array<uint32_t, 3>> next;
        for (auto &f : m.faces) {
            const uint32_t a = middle(f[0], f[1]), b = middle(f[1], f[2]), c = middle(f[2], f[0]);
            // Three corner triangles and the middle one, each keeping the parent's winding.
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        m.faces = std::move(next);
    }
    for (std::size_t v = 0; v < m.positions.size(); ++v) {
        Vec &p = m.positions[v];
        double r = 1.0;
        if (lobes > 0) {
            // A blob: smooth lobes along a few fixed directions.
            for (int k = 0; k < lobes; ++k) {
                const Vec d = unit({hashNoise(3 * k + 101), hashNoise(3 * k + 102), hashNoise(3 * k + 103)});
                const double c = p[0] * d[0] + p[1] * d[1] + p[2] * d[2];
                // A lobe raises only the side facing its direction, and the fourth power makes it
                // fall fast: 0.35 straight on, about 0.09 at 45 degrees.
                r += 0.35 * std::pow(std::max(0.0, c), 4.0);
            }
            // A small smooth ripple of at most 0.04, added only to blobs.
            r += 0.04 * std::sin(5 * p[0]) * std::sin(4 * p[1] + 1) * std::sin(3 * p[2] + 2);
        }
        // High-frequency noise of 1 % of the radius: waves a few faces long in many directions, the same
        // whatever the tessellation.
        double noise = 0.0;
        // Each wave depends only on the vertex position, never on its index, so a point gets the
        // same displacement at every level.
        for (int k = 0; k < 24; ++k) {
            const Vec d = unit({hashNoise(4 * k + 501), hashNoise(4 * k + 502), hashNoise(4 * k + 503)});
            const double phase = 3.14159265358979 * hashNoise(4 * k + 504);
            noise += std::sin(30.0 * (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) + phase);
        }
        // Taking each sine's mean square as 1/2, the 24 together have a mean square near 12;
        // dividing by sqrt(12) brings the RMS to 1, and 0.01 makes it 1 % of r.
        r *= 1.0 + 0.01 * noise / std::sqrt(12.0);
        p = {p[0] * r, p[1] * r, p[2] * r};
    }
    return m;
}

// Copies positions and faces only; the fixture's normals are dropped, so the File form falls back
// to smooth normals.
Model fromFixture(const atlas_fixtures::TestMesh &t) {
    Model m;
    for (uint32_t v = 0; v < t.vertexCount(); ++v) {
        m.positions.push_back({t.positions[3 * v], t.positions[3 * v + 1], t.positions[3 * v + 2]});
    }
    for (uint32_t f = 0; f < t.faceCount(); ++f)
        m.faces.push_back({t.indices[3 * f], t.indices[3 * f + 1], t.indices[3 * f + 2]});
    return m;
}

// Area-weighted normal at every position (positions equal in value are welded first).
std::vector<Vec> smoothNormals(const Model &m) {
    // Positions exactly equal in value share the index of their first occurrence; sums are
    // gathered there and read back for every copy, so split seams get one normal.
    std::map<Vec, uint32_t> first;
    std::vector<uint32_t> weld(m.positions.size());
    for (std::size_t v = 0; v < m.positions.size(); ++v)
        weld[v] = first.emplace(m.positions[v], uint32_t(v)).first->second;
    std::vector<Vec> sum(m.positions.size(), Vec{0, 0, 0});
    for (auto &f : m.faces) {
        // The unnormalised cross product has twice the face's area as its length, which makes the
        // sum area-weighted. Example: a right triangle with legs 1 adds a vector of length 1.
        const Vec n =
            cross(sub(m.positions[f[1]], m.positions[f[0]]), sub(m.positions[f[2]], m.positions[f[0]]));
        for (uint32_t v : f) {
            for (int k = 0; k < 3; ++k)
                sum[weld[v]][k] += n[k];
        }
    }
    std::vector<Vec> out(m.positions.size());
    for (std::size_t v = 0; v < m.positions.size(); ++v)
        out[v] = unit(sum[weld[v]]);
    return out;
}

enum class Form { File, Face4, FaceSmooth, None };

// Writes positions, then normals and faces for the chosen form; OBJ indices start at 1, hence the
// +1. Returns false when the file cannot be opened or fclose reports an error.
bool write(const std::string &path, const Model &m, Form form) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    for (auto &p : m.positions)
        std::fprintf(out, "v %.7g %.7g %.7g\n", p[0], p[1], p[2]);
    const std::vector<Vec> smooth = smoothNormals(m);
    if (form == Form::File) {
        // File form: one vn per position, and each corner names the normal of its own position
        // (v//vn with equal indices).
        const std::vector<Vec> &normals = m.normals.empty() ? smooth : m.normals;
        for (auto &n : normals)
            std::fprintf(out, "vn %.6f %.6f %.6f\n", n[0], n[1], n[2]);
        for (auto &f : m.faces) {
            std::fprintf(out, "f %u//%u %u//%u %u//%u\n", f[0] + 1, f[0] + 1, f[1] + 1, f[1] + 1, f[2] + 1,
                         f[2] + 1);
        }
    } else if (form == Form::None) {
        for (auto &f : m.faces)
            std::fprintf(out, "f %u %u %u\n", f[0] + 1, f[1] + 1, f[2] + 1);
    } else {
        // Face forms write one vn per face, in face order, so face i refers to normal i + 1 at all
        // three corners.
        for (auto &f : m.faces) {
            Vec n;
            if (form == Form::Face4) {
                n = unit(cross(sub(m.positions[f[1]], m.positions[f[0]]),
                               sub(m.positions[f[2]], m.positions[f[0]])));
                std::fprintf(out, "vn %.4f %.4f %.4f\n", n[0], n[1], n[2]);
            } else {
                for (int k = 0; k < 3; ++k)
                    n[k] = smooth[f[0]][k] + smooth[f[1]][k] + smooth[f[2]][k];
                n = unit(n);
                std::fprintf(out, "vn %.6f %.6f %.6f\n", n[0], n[1], n[2]);
            }
        }
        for (std::size_t i = 0; i < m.faces.size(); ++i) {
            const auto &f = m.faces[i];
            std::fprintf(out, "f %u//%zu %u//%zu %u//%zu\n", f[0] + 1, i + 1, f[1] + 1, i + 1, f[2] + 1,
                         i + 1);
        }
    }
    return std::fclose(out) == 0;
}

// Vertices of one valence, high or low: a grid, a fan and copies of one face.
Model grid(uint32_t faces) {
    // Cells are N / 2 pairs of triangles, so an odd N loses one: grid:25 writes 24 faces.
    const uint32_t cells = std::max(1u, faces / 2);
    uint32_t rows = 1;
    // rows becomes the largest divisor of cells not above its square root. Example: grid:24 gives
    // 12 cells, rows 3, cols 4; a prime cell count gives a single row.
    for (uint32_t r = 1; uint64_t(r) * r <= cells; ++r) {
        if (cells % r == 0) rows = r;
    }
    const uint32_t cols = cells / rows;
    Model m;
    for (uint32_t j = 0; j <= rows; ++j) {
        for (uint32_t i = 0; i <= cols; ++i)
            m.positions.push_back({double(i) / cols, double(j) / cols, 0.0});
    }
    for (uint32_t j = 0; j < rows; ++j) {
        for (uint32_t i = 0; i < cols; ++i) {
            // a and b are the cell's lower corners, c and d the upper ones; both triangles share
            // the diagonal a-d.
            const uint32_t a = j * (cols + 1) + i, b = a + 1, c = a + cols + 1, d = c + 1;
            m.faces.push_back({a, b, d});
            m.faces.push_back({a, d, c});
        }
    }
    return m;
}

Model fan(uint32_t faces) {
    Model m;
    // The hub sits 0.1 above the unit circle of rim vertices, so it has valence N while each rim
    // vertex has valence 3.
    m.positions.push_back({0, 0, 0.1});
    for (uint32_t i = 0; i < faces; ++i) {
        const double a = 2 * 3.14159265358979 * i / faces;
        m.positions.push_back({std::cos(a), std::sin(a), 0.0});
    }
    for (uint32_t i = 0; i < faces; ++i)
        m.faces.push_back({0, 1 + i, 1 + (i + 1) % faces});
    return m;
}

Model copies(uint32_t faces) {
    Model m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Every face indexes the same three vertices, so the mesh is N coincident duplicates of one
    // triangle.
    m.faces.assign(faces, {0, 1, 2});
    return m;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_atlas_meshes OUTDIR NAME "
                             "MODEL|noisy:LEVEL:LOBES|profile|blade:TWIST|grid:N|fan:N|copies:N\n");
        return 2;
    }
    const std::string dir = argv[1], name = argv[2], source = argv[3];
    Model model;
    // Sources are tried in this order; anything matching no procedural form, including grid:1 or
    // fan:2, is read as a model file path.
    if (source.rfind("noisy:", 0) == 0) {
        int level = 0, lobes = 0;
        // Level is capped at 8; lobes is not range-checked, and zero or negative lobes give a
        // plain noisy sphere.
        if (std::sscanf(source.c_str(), "noisy:%d:%d", &level, &lobes) != 2 || level < 0 || level > 8) {
            std::fprintf(stderr, "make_atlas_meshes: bad procedural source %s\n", source.c_str());
            return 2;
        }
        model = noisy(level, lobes);
    } else if (source == "profile") {
        model = fromFixture(atlas_fixtures::extrudedProfile());
    } else if (source.rfind("blade:", 0) == 0) {
        double twist = 0;
        if (std::sscanf(source.c_str(), "blade:%lf", &twist) != 1) {
            std::fprintf(stderr, "make_atlas_meshes: bad procedural source %s\n", source.c_str());
            return 2;
        }
        model = fromFixture(atlas_fixtures::twistedBlade(twist));
    } else if (unsigned n = 0; std::sscanf(source.c_str(), "grid:%u", &n) == 1 && n > 1) {
        model = grid(n);
    } else if (std::sscanf(source.c_str(), "fan:%u", &n) == 1 && n > 2) {
        model = fan(n);
    } else if (std::sscanf(source.c_str(), "copies:%u", &n) == 1 && n > 0) {
        model = copies(n);
    } else if (!load(source, model)) {
        std::fprintf(stderr, "make_atlas_meshes: cannot read %s\n", source.c_str());
        return 1;
    }
    const std::pair<const char *, Form> forms[] = {
        {"file", Form::File}, {"face4", Form::Face4}, {"facesmooth", Form::FaceSmooth}, {"none", Form::None}};
    // The four forms are written in this order; a write failure stops at once and leaves the files
    // already written.
    for (auto &[suffix, form] : forms) {
        const std::string path = dir + "/" + name + "_" + suffix + ".obj";
        if (!write(path, model, form)) {
            std::fprintf(stderr, "make_atlas_meshes: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%s: %zu triangles\n", name.c_str(), model.faces.size());
    return 0;
}
