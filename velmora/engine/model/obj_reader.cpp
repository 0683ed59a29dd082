// OBJ files into the model record: checks of the text, then tinyobjloader, then objects and meshes.
#include "engine/model/obj_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include <tiny_obj_loader.h>

#include "engine/model/model_check.h"
#include "engine/model/mtl_reader.h"
#include "engine/support/file_bytes.h"
#include "engine/support/file_lookup.h"
#include "engine/support/text_numbers.h"

namespace velmora::engine {
namespace {

// Hands tinyobjloader the material names from our own MTL reader, keeping both lists in step.
class MtlLibraryReader final : public tinyobj::MaterialReader {
public:
    // Keeps a reference to the model's material list, so that list must outlive this reader.
    // Library names are resolved against `folder_` through findNamedFile.
    MtlLibraryReader(std::string folder, std::vector<ObjzMaterial> &materials)
        : folder_(std::move(folder)), materials_(materials) {}

    // Called by tinyobjloader for each material library the OBJ names. Each material goes to the
    // back of both `parsed` and `materials_`, with `byName` pointing at its slot in `parsed`. The
    // parser's material ids then equal positions in the model's list as long as both lists start
    // out equally long. A library that cannot be read only adds a warning line.
    bool operator()(const std::string &name, std::vector<tinyobj::material_t> *parsed,
                    std::map<std::string, int> *byName, std::string *warn, std::string *err) override {
        const std::string path = findNamedFile(folder_, name);
        std::vector<ObjzMaterial> read;
        std::string reason;
        if (!readMtlFile(path, read, &reason)) {
            if (warn) *warn += "Material file '" + path + "' could not be read (" + reason + ")\n";
            return false;
        }
        for (ObjzMaterial &m : read) {
            tinyobj::material_t entry{}; // zeroed: the parser copies every field
            entry.name = m.name;
            // emplace keeps an existing entry, so a name defined twice maps to its first
            // definition; the second copy is still appended to both lists.
            byName->emplace(m.name, static_cast<int>(parsed->size()));
            parsed->push_back(std::move(entry));
            materials_.push_back(std::move(m));
        }
        return true;
    }

private:
    std::string folder_;
    std::vector<ObjzMaterial> &materials_;
};

// The three indices of one face corner as the parser gives them, with -1 for an absent texture
// coordinate or normal.
struct CornerKey {
    int v, vt, vn;
    bool operator==(const CornerKey &o) const { return v == o.v && vt == o.vt && vn == o.vn; }
};

struct CornerKeyHash {
    // Mixes each index in with a multiply and an xor, then folds the high bits down into the low
    // ones.
    std::size_t operator()(const CornerKey &k) const {
        std::size_t h = static_cast<std::size_t>(static_cast<uint32_t>(k.v));
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.vt);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.vn);
        return h ^ (h >> 29);
    }
};

// -1 passes only when the index is optional. Otherwise the index must lie in [0, count), so 5 with
// a count of 5 fails.
bool indexInRange(int index, std::size_t count, bool optional) {
    if (index == -1) return optional;
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// Every corner must name an existing position, and existing texture coordinate and normal
// when it names one at all.
bool checkIndices(const tinyobj::attrib_t &attrib, const std::vector<tinyobj::shape_t> &shapes,
                  std::string &error) {
    // Counts whole tuples; any trailing partial tuple is dropped by the integer division.
    const std::size_t nv = attrib.vertices.size() / 3;
    const std::size_t nt = attrib.texcoords.size() / 2;
    const std::size_t nn = attrib.normals.size() / 3;
    for (const tinyobj::shape_t &shape : shapes) {
        // The parser keeps corner counts in a byte; a larger polygon would put them out of step.
        std::size_t corners = 0;
        for (unsigned char n : shape.mesh.num_face_vertices)
            corners += n;
        // Example: a 300-corner face stored as 44 makes this sum fall short of the index count,
        // and the whole file is refused.
        if (corners != shape.mesh.indices.size()) {
            error = "A face has more than 255 corners";
            return false;
        }
        for (const tinyobj::index_t &i : shape.mesh.indices) {
            if (!indexInRange(i.vertex_index, nv, false) || !indexInRange(i.texcoord_index, nt, true) ||
                !indexInRange(i.normal_index, nn, true)) {
                // The message prints one-based indices, so an absent texture coordinate or normal
                // shows as 0.
                error = "Face index out of range (v " + std::to_string(i.vertex_index + 1) + ", vt " +
                        std::to_string(i.texcoord_index + 1) + ", vn " + std::to_string(i.normal_index + 1) +
                        "; the file has " + std::to_string(nv) + " v, " + std::to_string(nt) + " vt, " +
                        std::to_string(nn) + " vn)";
                return false;
            }
        }
    }
    return true;
}

// A number the parser would take as 0 or wrap around is refused here, before it parses:
// coordinates must be finite floats, face indices must fit the parser's int.
bool numberFits(std::string_view token) {
    // A value beyond float range turns into infinity when cast and is refused, as is NaN; a value
    // of 1e39 fails here.
    return std::isfinite(static_cast<float>(parseLeadingDouble(token)));
}

// Checks every '/'-separated part of a corner token. An empty part, as in "1//3", makes from_chars
// report an error other than out-of-range, so it passes. A trailing '/' yields one more empty part
// because the loop runs while start <= size.
bool indexFits(std::string_view token) {
    for (std::size_t start = 0; start <= token.size();) {
        std::size_t end = token.find('/', start);
        if (end == std::string_view::npos) end = token.size();
        const std::string_view part = token.substr(start, end - start);
        long long value = 0;
        const char *first = part.data(), *last = part.data() + part.size();
        // from_chars does not accept a leading '+', so it is stepped over first.
        if (!part.empty() && *first == '+') ++first;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        // Only the leading digits are read. Example: "2147483648" is refused, and so is anything
        // past long long's range, while "-2147483647" passes.
        if (ec == std::errc::result_out_of_range ||
            (ec == std::errc() && (value > INT_MAX || value < -INT_MAX)))
            return false;
        start = end + 1;
    }
    return true;
}

// A pass over the file before the parser sees it. Only v, vt, vn, f, l and p lines are checked;
// every other key goes through untouched. The first bad token ends the scan and is reported with
// its line number.
bool scanObjLines(const RegularFile &file, std::string &error) {
    LineReader lines(file, 16 << 20);
    std::string_view line;
    while (lines.next(line)) {
        const auto tokens = splitTokens(line);
        if (tokens.empty()) continue;
        const std::string_view key = tokens[0];
        const bool coordinates = key == "v" || key == "vt" || key == "vn";
        const bool corners = key == "f" || key == "l" || key == "p";
        if (!coordinates && !corners) continue;
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            if (coordinates ? numberFits(tokens[t]) : indexFits(tokens[t])) continue;
            error = "line " + std::to_string(lines.lineNumber()) + ": " +
                    (coordinates ? "number '" : "index '") + std::string(tokens[t]) +
                    (coordinates ? "' is not a finite number" : "' is out of range");
            return false;
        }
    }
    // A line-reader failure, not a bad token, becomes the error here; an empty string means the
    // scan succeeded.
    error = lines.error();
    return error.empty();
}

// Indexes the attribute arrays unchecked, so checkIndices must already have passed. A texture
// coordinate or normal that is absent stays zero from the value initialisation.
MeshVertex makeVertex(const tinyobj::attrib_t &attrib, const CornerKey &k) {
    MeshVertex v{};
    for (int c = 0; c < 3; ++c)
        v.position[c] = attrib.vertices[3 * static_cast<std::size_t>(k.v) + c];
    if (k.vn >= 0) {
        for (int c = 0; c < 3; ++c)
            v.normal[c] = attrib.normals[3 * static_cast<std::size_t>(k.vn) + c];
    }
    if (k.vt >= 0) {
        v.texcoord[0] = attrib.texcoords[2 * static_cast<std::size_t>(k.vt)];
        // OBJ counts v from the bottom; the record counts it from the top.
        v.texcoord[1] = 1.0f - attrib.texcoords[2 * static_cast<std::size_t>(k.vt) + 1];
    }
    return v;
}

// The indices stored are absolute positions in model.vertices. `vertexOf` is local to this call,
// so an equal corner in another object gets its own vertex.
void appendObject(const tinyobj::attrib_t &attrib, const tinyobj::shape_t &shape, std::size_t materialCount,
                  objzModel &model) {
    ObjzObject object;
    object.name = shape.name;
    object.firstMesh = static_cast<uint32_t>(model.meshes.size());
    object.firstIndex = static_cast<uint32_t>(model.indices.size());
    object.firstVertex = static_cast<uint32_t>(model.vertices.size());

    // Triangulate each polygon as a fan and share vertices with equal corner triples; vertices
    // come in order of first use in the file.
    struct Triangle {
        uint32_t corner[3];
        int material;
    };
    std::vector<Triangle> triangles;
    std::unordered_map<CornerKey, uint32_t, CornerKeyHash> vertexOf;
    auto vertexFor = [&](const tinyobj::index_t &i) {
        const CornerKey key{i.vertex_index, i.texcoord_index, i.normal_index};
        // The candidate number is the next free vertex; when the key already exists, the stored
        // number is returned instead. The model flags are set as soon as any used corner carries a
        // texture coordinate or normal.
        auto [it, inserted] = vertexOf.emplace(key, static_cast<uint32_t>(model.vertices.size()));
        if (inserted) {
            model.vertices.push_back(makeVertex(attrib, key));
            if (key.vt >= 0) model.flags |= kObjzFlagTexcoords;
            if (key.vn >= 0) model.flags |= kObjzFlagNormals;
        }
        return it->second;
    };
    std::size_t offset = 0;
    for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
        const std::size_t n = shape.mesh.num_face_vertices[f];
        // A face with no material id, or one outside the model's list (such as a name the library
        // did not define), falls back to -1.
        int material = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
        if (material < 0 || static_cast<std::size_t>(material) >= materialCount) material = -1;
        // Faces of fewer than three corners, such as lines and points, produce nothing, but
        // `offset` still moves past their indices. Example: a pentagon gives the fans (0,1,2),
        // (0,2,3) and (0,3,4).
        if (n >= 3) {
            const uint32_t first = vertexFor(shape.mesh.indices[offset]);
            for (std::size_t k = 1; k + 1 < n; ++k) {
                const uint32_t b = vertexFor(shape.mesh.indices[offset + k]);
                const uint32_t c = vertexFor(shape.mesh.indices[offset + k + 1]);
                triangles.push_back({{first, b, c}, material});
            }
        }
        offset += n;
    }
    // A group with no triangle adds no object record. The resize puts the vertex list back at its
    // length before this object.
    if (triangles.empty()) {
        model.vertices.resize(object.firstVertex);
        return;
    }

    // One mesh per material, in material order (no material first).
    std::set<int> used;
    // std::set sorts the materials, so -1 comes first and the rest follow in ascending order. Each
    // mesh scans every triangle, and triangles keep their file order inside a mesh.
    for (const Triangle &t : triangles)
        used.insert(t.material);
    for (int material : used) {
        ObjzMesh mesh;
        mesh.materialIndex = material;
        mesh.firstIndex = static_cast<uint32_t>(model.indices.size());
        for (const Triangle &t : triangles) {
            if (t.material == material) model.indices.insert(model.indices.end(), t.corner, t.corner + 3);
        }
        mesh.indexCount = static_cast<uint32_t>(model.indices.size()) - mesh.firstIndex;
        model.meshes.push_back(mesh);
    }
    object.meshCount = static_cast<uint32_t>(model.meshes.size()) - object.firstMesh;
    object.indexCount = static_cast<uint32_t>(model.indices.size()) - object.firstIndex;
    object.vertexCount = static_cast<uint32_t>(model.vertices.size()) - object.firstVertex;
    model.objects.push_back(std::move(object));
}

} // namespace

// Steps run in order: open the file under kModelFileLimit, scan its numbers, parse the same file
// through a stream buffer, check indices, build the objects, then run the model checks. The MTL
// reader fills model->materials during the parse itself.
std::unique_ptr<objzModel> loadObjModel(const std::string &path, const std::string &folder,
                                        std::string &error, std::string &warning) {
    error.clear();
    warning.clear();
    RegularFile file;
    if (!file.open(path, kModelFileLimit, error) || !scanObjLines(file, error)) return nullptr;
    RegularFileStreamBuf buffer(file);
    std::istream in(&buffer);
    auto model = std::make_unique<objzModel>();
    MtlLibraryReader mtlReader(folder, model->materials);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> parsedMaterials;
    std::string parseError;
    // Polygons are split here, not by the parser, so that indices are checked before any
    // position is looked up.
    const bool ok = tinyobj::LoadObj(&attrib, &shapes, &parsedMaterials, &warning, &parseError, &in,
                                     &mtlReader, /*triangulate=*/false);
    // Trailing newlines are removed from the parser's warning text and, further down, from its
    // error text.
    while (!warning.empty() && warning.back() == '\n')
        warning.pop_back();
    if (!ok) {
        error = parseError.empty() ? std::string("Cannot parse '") + path + "'" : parseError;
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return nullptr;
    }
    // This has to run before appendObject, because makeVertex looks attributes up without bounds
    // checks.
    if (!checkIndices(attrib, shapes, error)) return nullptr;
    for (const tinyobj::shape_t &shape : shapes)
        appendObject(attrib, shape, model->materials.size(), *model);
    // A read failure inside the stream buffer shows up only here, so a model built from partial
    // input is thrown away.
    if (buffer.failed()) {
        error = "cannot read '" + path + "'";
        return nullptr;
    }
    // Any text returned by modelFault rejects the model.
    error = modelFault(*model);
    if (!error.empty()) return nullptr;
    // More than 65,536 vertices means the largest index is at least 65,536. Exactly 65,536
    // vertices still top out at 65,535.
    if (model->vertices.size() > 65536) model->flags |= kObjzFlagIndexAbove16Bit;
    return model;
}

} // namespace velmora::engine
