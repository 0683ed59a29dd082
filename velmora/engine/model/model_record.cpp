// Writing and reading the model record, field by field, every count checked.
#include "engine/model/model_record.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/support/le_bytes.h"

namespace velmora::engine {
namespace {

constexpr char kMagic[4] = {'V', 'M', 'R', '1'};
constexpr uint32_t kModel = 0, kFailure = 1;
// Bytes each element takes at least, so that a count can be checked against what is left.
constexpr std::size_t kStringMin = 4, kMaterialMin = 8 * kStringMin + 14 * 4, kMeshMin = 12,
                      kObjectMin = kStringMin + 24, kVertexSize = 40;

class Writer {
public:
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void floats(const float *v, int n) {
        for (int i = 0; i < n; ++i)
            f32(v[i]);
    }
    void str(const std::string &s) {
        u32(static_cast<uint32_t>(s.size()));
        out += s;
    }
    std::string out{kMagic, sizeof kMagic};
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool u32(uint32_t &v) {
        if (bytes_.size() < 4) return false;
        v = readU32LE(bytes_.data());
        bytes_.remove_prefix(4);
        return true;
    }
    bool i32(int32_t &v) {
        uint32_t u = 0;
        const bool ok = u32(u);
        v = static_cast<int32_t>(u);
        return ok;
    }
    bool f32(float &v) {
        uint32_t u = 0;
        const bool ok = u32(u);
        v = std::bit_cast<float>(u);
        return ok;
    }
    bool floats(float *v, int n) {
        for (int i = 0; i < n; ++i)
            if (!f32(v[i])) return false;
        return true;
    }
    bool str(std::string &s) {
        uint32_t n = 0;
        if (!u32(n) || n > bytes_.size()) return false;
        s.assign(bytes_.data(), n);
        bytes_.remove_prefix(n);
        return true;
    }
    // A count whose elements of at least `minSize` bytes each fit in what is left.
    bool count(uint32_t &n, std::size_t minSize) { return u32(n) && n <= bytes_.size() / minSize; }
    bool magic() {
        if (bytes_.size() < sizeof kMagic || std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0)
            return false;
        bytes_.remove_prefix(sizeof kMagic);
        return true;
    }
    bool atEnd() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

bool readMaterial(Reader &r, ObjzMaterial &m) {
    return r.str(m.name) && r.floats(m.ambient, 3) && r.floats(m.diffuse, 3) && r.floats(m.emission, 3) &&
           r.floats(m.specular, 3) && r.f32(m.specularExponent) && r.f32(m.opacity) &&
           r.str(m.ambientTexture) && r.str(m.bumpTexture) && r.str(m.diffuseTexture) &&
           r.str(m.emissionTexture) && r.str(m.specularTexture) && r.str(m.specularExponentTexture) &&
           r.str(m.opacityTexture);
}

bool readModel(Reader &r, objzModel &m) {
    uint32_t n = 0;
    if (!r.u32(m.flags) || !r.count(n, 4)) return false;
    m.indices.resize(n);
    for (uint32_t &i : m.indices)
        if (!r.u32(i)) return false;
    if (!r.count(n, kMaterialMin)) return false;
    m.materials.resize(n);
    for (ObjzMaterial &material : m.materials)
        if (!readMaterial(r, material)) return false;
    if (!r.count(n, kMeshMin)) return false;
    m.meshes.resize(n);
    for (ObjzMesh &mesh : m.meshes)
        if (!r.i32(mesh.materialIndex) || !r.u32(mesh.firstIndex) || !r.u32(mesh.indexCount)) return false;
    if (!r.count(n, kObjectMin)) return false;
    m.objects.resize(n);
    for (ObjzObject &o : m.objects)
        if (!r.str(o.name) || !r.u32(o.firstMesh) || !r.u32(o.meshCount) || !r.u32(o.firstIndex) ||
            !r.u32(o.indexCount) || !r.u32(o.firstVertex) || !r.u32(o.vertexCount))
            return false;
    if (!r.count(n, kVertexSize)) return false;
    m.vertices.resize(n);
    for (MeshVertex &v : m.vertices)
        if (!r.floats(v.position, 3) || !r.floats(v.normal, 3) || !r.floats(v.texcoord, 2) ||
            !r.floats(v.atlasUv, 2))
            return false;
    return true;
}

} // namespace

std::string encodeModelRecord(const objzModel &m) {
    Writer w;
    w.u32(kModel);
    w.u32(m.flags);
    w.u32(static_cast<uint32_t>(m.indices.size()));
    for (uint32_t i : m.indices)
        w.u32(i);
    w.u32(static_cast<uint32_t>(m.materials.size()));
    for (const ObjzMaterial &material : m.materials) {
        w.str(material.name);
        w.floats(material.ambient, 3);
        w.floats(material.diffuse, 3);
        w.floats(material.emission, 3);
        w.floats(material.specular, 3);
        w.f32(material.specularExponent);
        w.f32(material.opacity);
        for (const std::string *t :
             {&material.ambientTexture, &material.bumpTexture, &material.diffuseTexture,
              &material.emissionTexture, &material.specularTexture, &material.specularExponentTexture,
              &material.opacityTexture})
            w.str(*t);
    }
    w.u32(static_cast<uint32_t>(m.meshes.size()));
    for (const ObjzMesh &mesh : m.meshes) {
        w.u32(static_cast<uint32_t>(mesh.materialIndex));
        w.u32(mesh.firstIndex);
        w.u32(mesh.indexCount);
    }
    w.u32(static_cast<uint32_t>(m.objects.size()));
    for (const ObjzObject &o : m.objects) {
        w.str(o.name);
        for (uint32_t v :
             {o.firstMesh, o.meshCount, o.firstIndex, o.indexCount, o.firstVertex, o.vertexCount})
            w.u32(v);
    }
    w.u32(static_cast<uint32_t>(m.vertices.size()));
    for (const MeshVertex &v : m.vertices) {
        w.floats(v.position, 3);
        w.floats(v.normal, 3);
        w.floats(v.texcoord, 2);
        w.floats(v.atlasUv, 2);
    }
    return std::move(w.out);
}

std::string encodeFailureRecord(const std::string &reason) {
    Writer w;
    w.u32(kFailure);
    w.str(reason);
    return std::move(w.out);
}

std::unique_ptr<objzModel> decodeModelRecord(std::string_view bytes, std::string &reason) {
    Reader r(bytes);
    uint32_t kind = 0;
    if (!r.magic() || !r.u32(kind) || (kind != kModel && kind != kFailure)) {
        reason = "the FBX importer gave no model record";
        return nullptr;
    }
    if (kind == kFailure) {
        if (!r.str(reason) || !r.atEnd()) reason = "the FBX importer gave a malformed record";
        return nullptr;
    }
    auto model = std::make_unique<objzModel>();
    if (!readModel(r, *model) || !r.atEnd()) {
        reason = "the FBX importer gave a malformed record";
        return nullptr;
    }
    return model;
}

} // namespace velmora::engine
