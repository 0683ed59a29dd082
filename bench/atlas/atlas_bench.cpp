// Atlas figures per mesh: triangles, charts, atlas size, utilisation (texels with bit 31 / all texels),
// chart-only utilisation, area-weighted L2 stretch, seconds, and whether the contract holds.
// Without model arguments: a generated bumpy sphere and the assimp test models found on this machine.
#include "atlas_fixtures.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

using namespace velmora::atlas;
using namespace atlas_fixtures;

namespace {

// Printed only in the header line; no figure in run is compared against it, so it never changes
// the exit code.
constexpr double kUtilisationTarget = 0.65;

// Reads a file with assimp into one TestMesh per triangle mesh, in the scene's order, with node
// transforms baked into the positions. An unreadable file gives an empty vector, which main
// reports as "cannot load".
std::vector<TestMesh> loadModel(const std::string &path) {
    Assimp::Importer importer;
    const aiScene *scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                    aiProcess_PreTransformVertices | aiProcess_SortByPType);
    std::vector<TestMesh> meshes;
    if (!scene) return meshes;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh *src = scene->mMeshes[i];
        // After the sort by primitive type, meshes holding only points or lines lack the triangle
        // bit and are skipped.
        if (!(src->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        TestMesh m;
        for (unsigned v = 0; v < src->mNumVertices; ++v) {
            const aiVector3D p = src->mVertices[v];
            // Missing normals are passed on as zero vectors rather than computed here.
            const aiVector3D n = src->mNormals ? src->mNormals[v] : aiVector3D(0, 0, 0);
            m.addVertex(p.x, p.y, p.z, n.x, n.y, n.z);
        }
        for (unsigned f = 0; f < src->mNumFaces; ++f) {
            // Faces with any other count of indices are skipped, so the face indices of m can
            // differ from the source's.
            if (src->mFaces[f].mNumIndices != 3) continue;
            m.addFace(src->mFaces[f].mIndices[0], src->mFaces[f].mIndices[1], src->mFaces[f].mIndices[2]);
        }
        meshes.push_back(std::move(m));
    }
    return meshes;
}

// Area-weighted RMS of the L2 stretch (Sander et al.), relative to the atlas's mean scale: 1 is ideal.
double stretch(const Atlas &atlas, const std::vector<TestMesh> &meshes) {
    // sum gathers squared stretch times 3D area; area3 and areaUv are the total 3D and uv areas of
    // the faces that are counted.
    double sum = 0, area3 = 0, areaUv = 0;
    for (std::size_t mi = 0; mi < meshes.size(); ++mi) {
        const TestMesh &m = meshes[mi];
        // Output mesh mi is read as matching input mesh mi, and output face f as input face f:
        // corners come through the output index array, 3D positions through the input one.
        const Mesh &om = atlas.output().meshes[mi];
        for (uint32_t f = 0; f < m.faceCount(); ++f) {
            const Vertex *v[3];
            double q[3][3];
            for (int k = 0; k < 3; ++k) {
                v[k] = &om.vertexArray[om.indexArray[3 * f + k]];
                for (int a = 0; a < 3; ++a)
                    q[k][a] = m.positions[3 * m.indices[3 * f + k] + a];
            }
            // Faces whose first output corner has a negative chart index are left out of all three
            // sums.
            if (v[0]->chartIndex < 0) continue;
            const double s1 = v[0]->uv[0], t1 = v[0]->uv[1], s2 = v[1]->uv[0], t2 = v[1]->uv[1],
                         s3 = v[2]->uv[0], t3 = v[2]->uv[1];
            // Half the signed uv cross product, positive for counter-clockwise uv corners. Zero or
            // negative area (degenerate or flipped) skips the face, which also keeps 2 * a out of
            // the divisions below.
            const double a = ((s2 - s1) * (t3 - t1) - (s3 - s1) * (t2 - t1)) / 2;
            if (a <= 0) continue;
            double ss[3], st[3];
            for (int k = 0; k < 3; ++k) {
                // ss and st are the partial derivatives of the 3D position with respect to s and
                // t, from the linear map that carries the uv triangle onto the 3D one.
                ss[k] = (q[0][k] * (t2 - t3) + q[1][k] * (t3 - t1) + q[2][k] * (t1 - t2)) / (2 * a);
                st[k] = (q[0][k] * (s3 - s2) + q[1][k] * (s1 - s3) + q[2][k] * (s2 - s1)) / (2 * a);
            }
            const double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
            const double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            // Half the length of the 3D cross product: the face's 3D area, used as its weight.
            const double a3 = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
            // L2 stretch of the face: the root mean square of the lengths of the two derivative
            // vectors. A face mapped without distortion at uv scale c gives 1/c.
            const double l2 = std::sqrt(((ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2]) +
                                         (st[0] * st[0] + st[1] * st[1] + st[2] * st[2])) /
                                        2);
            sum += l2 * l2 * a3;
            area3 += a3;
            areaUv += a;
        }
    }
    if (area3 <= 0) return 0;
    // The factor sqrt(areaUv / area3) cancels the atlas's overall scale. Example: every face
    // halved in uv without distortion gives l2 = 2 everywhere and areaUv / area3 = 0.25, so 2 *
    // 0.5 = 1.
    return std::sqrt(sum / area3) * std::sqrt(areaUv / area3);
}

// Adds every mesh to one atlas, computes charts and packs them, timing the two stages apart, then
// prints one line of figures and returns whether checkAtlas found no problems. An addMesh failure
// prints its text and returns false before any figures.
bool run(const std::string &name, const std::vector<TestMesh> &meshes, uint32_t resolution) {
    uint64_t triangles = 0;
    for (auto &m : meshes)
        triangles += m.faceCount();
    std::vector<Decl> decls;
    for (auto &m : meshes)
        decls.push_back(declare(m));
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    Atlas atlas;
    for (auto &d : decls) {
        const AddMeshError e = atlas.addMesh(d.decl, uint32_t(meshes.size()));
        if (e != AddMeshError::Success) {
            std::printf("%-28s add mesh failed: %s\n", name.c_str(), addMeshErrorText(e));
            return false;
        }
    }
    atlas.computeCharts();
    const auto t1 = Clock::now();
    PackOptions options;
    options.resolution = resolution;
    // Packing is brute force unless ATLAS_FIRSTFIT is set, whatever its value.
    options.bruteForce = !std::getenv("ATLAS_FIRSTFIT");
    options.createImage = true;
    atlas.packCharts(options);
    const auto t2 = Clock::now();
    const Output &out = atlas.output();
    // Texels holding a chart that are neither bilinear nor padding; divided by all texels this
    // gives the "charts only" utilisation printed beside out.utilization.
    uint64_t core = 0;
    for (uint32_t t : out.image)
        core += (t & kImageHasChartBit) && !(t & (kImageBilinearBit | kImagePaddingBit));
    // ATLAS_FACE takes "mesh:face", for example "0:12", and prints the three corners of face 12 of
    // output mesh 0 with their source position, uv and chart.
    if (std::getenv("ATLAS_FACE")) {
        const char *spec = std::getenv("ATLAS_FACE");
        const std::size_t mi = std::strtoul(spec, nullptr, 10);
        const uint32_t f = uint32_t(std::strtoul(std::strchr(spec, ':') + 1, nullptr, 10));
        const Mesh &om = out.meshes[mi];
        for (int k = 0; k < 3 && mi < out.meshes.size() && 3 * f + 2 < om.indexArray.size(); ++k) {
            const Vertex &v = om.vertexArray[om.indexArray[3 * f + k]];
            const float *p = &meshes[mi].positions[3 * v.xref];
            std::printf("corner %d: v%u (%.9g %.9g %.9g) uv %.9g %.9g chart %d\n", k, v.xref, p[0], p[1],
                        p[2], v.uv[0], v.uv[1], v.chartIndex);
        }
    }
    // Writes a PNG of the atlas into the folder named by ATLAS_IMAGES; texels without a chart stay
    // black.
    if (const char *dir = std::getenv("ATLAS_IMAGES")) {
        // Chart texels in a colour per chart, bilinear texels darker.
        std::vector<unsigned char> rgb(std::size_t(out.width) * out.height * 3, 0);
        for (std::size_t i = 0; i < out.image.size(); ++i) {
            const uint32_t t = out.image[i];
            if (!(t & kImageHasChartBit)) continue;
            const uint32_t c = (t & kImageChartIndexMask) * 2654435761u;
            const int shade = (t & kImageBilinearBit) ? 2 : 1;
            for (int k = 0; k < 3; ++k)
                rgb[3 * i + k] = (unsigned char)((64 + ((c >> (8 * k)) & 127)) / shade);
        }
        std::string file = std::string(dir) + "/" + name + ".png";
        for (auto &ch : file.substr(std::strlen(dir) + 1))
            (void)ch;
        // Model names such as "OBJ/spider.obj" carry slashes; replacing them keeps the image
        // directly in the folder, here as "OBJ_spider.obj.png".
        std::string safe = name;
        for (auto &ch : safe)
            if (ch == '/' || ch == ' ' || ch == '(' || ch == ')') ch = '_';
        file = std::string(dir) + "/" + safe + ".png";
        stbi_write_png(file.c_str(), int(out.width), int(out.height), 3, rgb.data(), int(out.width) * 3);
    }
    std::vector<const TestMesh *> list;
    for (auto &m : meshes)
        list.push_back(&m);
    const Check check = checkAtlas(atlas, list);
    // charts covers addMesh and computeCharts, pack covers packCharts; image writing and the
    // contract check fall outside both.
    const double charts = std::chrono::duration<double>(t1 - t0).count();
    const double pack = std::chrono::duration<double>(t2 - t1).count();
    const double texels = double(out.width) * out.height;
    std::printf("%-28s %8llu tris %6u charts %5ux%-5u util %.3f (charts only %.3f) stretch %.3f slivers %llu "
                " charts %.3fs pack %.3fs total %.3fs  %s\n",
                name.c_str(), (unsigned long long)triangles, out.chartCount, out.width, out.height,
                out.utilization, texels > 0 ? core / texels : 0.0, stretch(atlas, meshes),
                (unsigned long long)check.sliversDropped, charts, pack, charts + pack,
                check.problems.empty() ? "contract ok" : check.problems.front().c_str());
    return check.problems.empty();
}

} // namespace

// An optional first argument made only of digits sets the resolution (default 1024); the remaining
// arguments are model files. With no model files, two generated meshes and the assimp sample
// models found on disk are run instead.
int main(int argc, char **argv) {
    uint32_t resolution = 1024;
    int first = 1;
    if (std::getenv("ATLAS_VERBOSE")) setPrint(&std::printf, true);
    if (argc > 1 && std::strspn(argv[1], "0123456789") == std::strlen(argv[1])) {
        resolution = uint32_t(std::strtoul(argv[1], nullptr, 10));
        first = 2;
    }
    std::printf("resolution %u, bilinear, brute force, rotation; utilisation target >= %.2f\n", resolution,
                kUtilisationTarget);
    bool ok = true;
    if (first < argc) {
        for (int i = first; i < argc; ++i) {
            const auto meshes = loadModel(argv[i]);
            if (meshes.empty()) {
                std::printf("%s: cannot load\n", argv[i]);
                ok = false;
                continue;
            }
            // run stays before "&& ok" so every model is still run after an earlier one has
            // failed.
            ok = run(std::filesystem::path(argv[i]).filename().string(), meshes, resolution) && ok;
        }
        return ok ? 0 : 1;
    }
    ok = run("bumpy sphere (generated)", {icosphere(6, 0.12)}, resolution) && ok;
    ok = run("cylinder (generated)", {cylinder(256, 64)}, resolution) && ok;
    const char *models[] = {"OBJ/WusonOBJ.obj",
                            "STL/Spider_ascii.stl",
                            "OBJ/spider.obj",
                            "PLY/pond.0.ply",
                            "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                            "FBX/spider.fbx",
                            "OBJ/regr01.obj",
                            "STL/3DSMaxExport.STL",
                            "PLY/Wuson.ply"};
    for (const char *model : models) {
        const std::string path = std::string("/usr/share/assimp/models/") + model;
        // Sample models absent from this machine are skipped without counting as a failure.
        if (!std::filesystem::exists(path)) continue;
        const auto meshes = loadModel(path);
        // A sample that exists but yields no triangle mesh is skipped silently too, unlike a model
        // named on the command line.
        if (!meshes.empty()) ok = run(model, meshes, resolution) && ok;
    }
    return ok ? 0 : 1;
}
