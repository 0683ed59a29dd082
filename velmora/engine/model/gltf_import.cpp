// glTF 2.0 and GLB through tinygltf: the node tree flattened into the model record.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <tiny_gltf.h>

#include "engine/model/fbx_gltf_import.h"
#include "engine/support/file_bytes.h"
#include "engine/support/le_bytes.h"

namespace velmora::engine {
namespace {

constexpr int kModeTriangles = 4;

// The 4x4 matrices here are column-major: the entry in row r, column c sits at index 4 * c + r, so
// a translation occupies indices 12 to 14.
Matrix4 identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Returns a * b. Each output entry is row r of a dotted with column c of b. With b as the
// identity, m comes out equal to a.
Matrix4 multiply(const Matrix4 &a, const Matrix4 &b) {
    Matrix4 m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * k + r] * b[4 * c + k];
            m[4 * c + r] = sum;
        }
    return m;
}

// Treats the input as a point with w = 1, so the translation column is added. For example, with
// m[12] = 2 and otherwise the identity, (1, 0, 0) maps to (3, 0, 0).
void transformPoint(const Matrix4 &m, const float in[3], float out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r];
}

// Treats the input as a direction with w = 0: the translation column is ignored and only the upper
// 3x3 applies.
void rotateVector(const Matrix4 &m, const float in[3], float out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2];
}

// The node's local transform: its matrix, or translation * rotation * scale.
Matrix4 localTransform(const tinygltf::Node &node) {
    // A node that gives all 16 matrix values uses them as they stand, and any translation,
    // rotation or scale it also carries is not read.
    if (node.matrix.size() == 16) {
        Matrix4 m{};
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<float>(node.matrix[i]);
        return m;
    }
    Matrix4 t = identity();
    if (node.translation.size() == 3)
        for (int i = 0; i < 3; ++i)
            t[12 + i] = static_cast<float>(node.translation[i]);
    Matrix4 r = identity();
    if (node.rotation.size() == 4)
        r = rotationMatrixFromQuaternion(
            static_cast<float>(node.rotation[0]), static_cast<float>(node.rotation[1]),
            static_cast<float>(node.rotation[2]), static_cast<float>(node.rotation[3]));
    // Missing components leave the identity in place, so a node with only a rotation gets T = S =
    // identity.
    Matrix4 s = identity();
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i)
            s[5 * i] = static_cast<float>(node.scale[i]);
    // T * (R * S): a point is scaled first, then rotated, then translated.
    return multiply(t, multiply(r, s));
}

// A bounds-checked view of an accessor's elements inside its buffer.
struct ElementView {
    // element(i) does no checking of its own; viewAccessor has already proved that every i below
    // count lies inside the buffer.
    const unsigned char *data = nullptr;
    std::size_t stride = 0;
    std::size_t count = 0;
    int componentType = 0;
    int type = 0;
    bool normalized = false;
    const unsigned char *element(std::size_t i) const { return data + i * stride; }
};

// Fills view only when every index is in range and the last element fits inside the buffer view.
// On any failure it returns false and leaves view untouched.
bool viewAccessor(const tinygltf::Model &model, int index, ElementView &view) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) return false;
    const tinygltf::Accessor &a = model.accessors[static_cast<std::size_t>(index)];
    // Sparse accessors are refused, because their values would need to be merged from a second set
    // of buffers.
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size() ||
        a.sparse.isSparse)
        return false;
    const tinygltf::BufferView &bv = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= model.buffers.size()) return false;
    const std::vector<unsigned char> &buffer = model.buffers[static_cast<std::size_t>(bv.buffer)].data;
    const int componentSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    // A non-positive size or component count marks a component type or element type that tinygltf
    // does not recognise.
    if (componentSize <= 0 || components <= 0) return false;
    const std::size_t elementSize = static_cast<std::size_t>(componentSize) * components;
    // A byteStride of 0 means the elements are tightly packed, one element size apart.
    const std::size_t stride = bv.byteStride ? bv.byteStride : elementSize;
    // The offset is compared with the buffer size before it is subtracted, so none of these
    // unsigned differences can wrap.
    if (stride < elementSize || bv.byteOffset > buffer.size() ||
        bv.byteLength > buffer.size() - bv.byteOffset || a.byteOffset > bv.byteLength)
        return false;
    // With a count of 0 there is nothing to check, and count - 1 would wrap below.
    if (a.count > 0) {
        const std::size_t room = bv.byteLength - a.byteOffset;
        // The last element starts at (count - 1) * stride and needs elementSize bytes. Dividing
        // instead of multiplying avoids overflow. For example, with room 40, elementSize 12 and
        // stride 16: (40 - 12) / 16 = 1, so a count of 2 passes, while a count of 3 (needing 32 +
        // 12 = 44 bytes) is refused.
        if (room < elementSize || (room - elementSize) / stride < a.count - 1) return false;
    }
    view.data = buffer.data() + bv.byteOffset + a.byteOffset;
    view.stride = stride;
    view.count = a.count;
    view.componentType = a.componentType;
    view.type = a.type;
    view.normalized = a.normalized;
    return true;
}

// The accessor index of the named attribute, or -1 if the primitive has none.
int attribute(const tinygltf::Primitive &p, const char *name) {
    const auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
}

// The texture coordinate set the primitive's base colour texture is mapped with (0 without a
// material or texture); when the primitive lacks that set, its highest-numbered one.
int texcoordAccessor(const tinygltf::Model &model, const tinygltf::Primitive &p) {
    int set = 0;
    if (p.material >= 0 && static_cast<std::size_t>(p.material) < model.materials.size())
        set = model.materials[static_cast<std::size_t>(p.material)]
                  .pbrMetallicRoughness.baseColorTexture.texCoord;
    const int wanted = attribute(p, ("TEXCOORD_" + std::to_string(set)).c_str());
    if (wanted >= 0) return wanted;
    // Fallback: the TEXCOORD_ attribute with the largest number. For example, if set 1 is wanted
    // but only TEXCOORD_0 and TEXCOORD_2 exist, set 2 is used. The result is -1 when the primitive
    // has no texture coordinates at all.
    int lastSet = -1, accessor = -1;
    for (const auto &[name, index] : p.attributes) {
        if (name.rfind("TEXCOORD_", 0) != 0) continue;
        // Skips the nine characters of "TEXCOORD_". A suffix that is not a number reads as 0.
        const int n = std::atoi(name.c_str() + 9);
        if (n > lastSet) {
            lastSet = n;
            accessor = index;
        }
    }
    return accessor;
}

// Returns an empty string when the texture or its image index is out of range.
std::string imageUri(const tinygltf::Model &model, int textureIndex) {
    if (textureIndex < 0 || static_cast<std::size_t>(textureIndex) >= model.textures.size()) return {};
    const int source = model.textures[static_cast<std::size_t>(textureIndex)].source;
    if (source < 0 || static_cast<std::size_t>(source) >= model.images.size()) return {};
    return model.images[static_cast<std::size_t>(source)].uri;
}

// Appends one glTF model to out_ in a single convert() call. The node vectors and
// allHaveTexcoords_ are state for that one pass, and reason() holds the fault only once convert()
// has returned false.
class GltfConverter {
public:
    GltfConverter(const tinygltf::Model &gltf, objzModel &out) : gltf_(gltf), out_(out) {}

    bool convert() {
        const std::size_t nodeCount = gltf_.nodes.size();
        // Any node that no other node lists as a child is treated as a root. The scene lists are
        // not consulted.
        std::vector<char> isChild(nodeCount, 0);
        for (const tinygltf::Node &n : gltf_.nodes)
            for (int c : n.children) {
                // Child indices are checked here, once, so leadsToMesh and convertTree can index
                // nodes with them directly.
                if (c < 0 || static_cast<std::size_t>(c) >= nodeCount)
                    return fail("a node child out of range");
                isChild[static_cast<std::size_t>(c)] = 1;
            }
        // This must come before conversion. convertPrimitive reads normals and texture coordinates
        // at every used position index, and only equal counts keep those reads inside the other
        // accessors' bounds.
        if (!attributeCountsAgree()) return false;
        visited_.assign(nodeCount, 0);
        meshBelow_.assign(nodeCount, kUnknown);
        meshFound_.assign(nodeCount, 0);
        for (std::size_t n = 0; n < nodeCount; ++n) {
            // Roots with no mesh anywhere below them produce no object.
            if (isChild[n] || !leadsToMesh(static_cast<int>(n))) continue;
            ObjzObject object;
            object.name = gltf_.nodes[n].name;
            // An object's ranges are the output sizes before and after its tree is converted, so
            // each count below is the difference of those sizes.
            object.firstMesh = static_cast<uint32_t>(out_.meshes.size());
            object.firstIndex = static_cast<uint32_t>(out_.indices.size());
            object.firstVertex = static_cast<uint32_t>(out_.vertices.size());
            if (!convertTree(static_cast<int>(n))) return false;
            object.meshCount = static_cast<uint32_t>(out_.meshes.size()) - object.firstMesh;
            object.indexCount = static_cast<uint32_t>(out_.indices.size()) - object.firstIndex;
            object.vertexCount = static_cast<uint32_t>(out_.vertices.size()) - object.firstVertex;
            out_.objects.push_back(std::move(object));
        }
        // Primitives skipped for lacking positions or indices, or for a non-triangle mode, return
        // before they could clear this flag.
        if (allHaveTexcoords_) out_.flags |= kObjzFlagTexcoords;
        // Materials keep file order, so a primitive's material index points at the same entry in
        // out_.materials.
        for (const tinygltf::Material &m : gltf_.materials) {
            ObjzMaterial material;
            material.name = m.name;
            // Only red, green and blue are taken from the factor, and the alpha is dropped.
            // Without a factor, diffuse keeps the default value of ObjzMaterial.
            for (int c = 0;
                 c < 3 && static_cast<std::size_t>(c) < m.pbrMetallicRoughness.baseColorFactor.size(); ++c)
                material.diffuse[c] = static_cast<float>(m.pbrMetallicRoughness.baseColorFactor[c]);
            material.diffuseTexture = imageUri(gltf_, m.pbrMetallicRoughness.baseColorTexture.index);
            material.emissionTexture = imageUri(gltf_, m.emissiveTexture.index);
            out_.materials.push_back(std::move(material));
        }
        return true;
    }

    /// The first fault found, after convert() has failed.
    const std::string &reason() const { return reason_; }

private:
    // Returns false so that callers can write "return fail(...)". Conversion stops at the first
    // fault, so reason_ holds that fault.
    bool fail(std::string why) {
        std::fprintf(stderr, "Invalid glTF data: %s\n", why.c_str());
        reason_ = std::move(why);
        return false;
    }

    // Every attribute of a primitive describes the same vertices, so all have one count.
    bool attributeCountsAgree() {
        // Primitives with no attributes pass. Any attribute accessor index that is out of range
        // fails the whole model.
        for (const tinygltf::Mesh &mesh : gltf_.meshes)
            for (const tinygltf::Primitive &p : mesh.primitives) {
                std::size_t count = 0;
                bool first = true;
                for (const auto &[name, index] : p.attributes) {
                    if (index < 0 || static_cast<std::size_t>(index) >= gltf_.accessors.size())
                        return fail("attribute accessor out of range");
                    const std::size_t n = gltf_.accessors[static_cast<std::size_t>(index)].count;
                    if (!first && n != count) return fail("attributes of a primitive differ in count");
                    count = n;
                    first = false;
                }
            }
        return true;
    }

    // A root counts when it or any node below it has a mesh (memoised; a cycle counts as none).
    // Walked with a stack of its own: a chain of nodes may be as long as the file allows.
    bool leadsToMesh(int root) {
        // Each node moves from kUnknown to kVisiting and then to kYes or kNo. A child found still
        // in kVisiting is an ancestor on the current path, that is a cycle, and it contributes
        // nothing.
        const auto r = static_cast<std::size_t>(root);
        if (meshBelow_[r] != kUnknown) return meshBelow_[r] == kYes;
        std::vector<std::pair<std::size_t, std::size_t>> stack; // node, next child
        auto enter = [&](std::size_t n) {
            meshBelow_[n] = kVisiting;
            meshFound_[n] = gltf_.nodes[n].mesh >= 0;
            stack.emplace_back(n, 0);
        };
        // For a root A whose child B has a mesh: A is entered with found 0, then B with found 1. B
        // has no children, so it ends as kYes and sets A's found flag, and A then ends as kYes.
        enter(r);
        while (!stack.empty()) {
            // n and next refer into the stack vector. enter() can reallocate that vector, so they
            // are never used after it; the loop re-reads the top each time round.
            auto &[n, next] = stack.back();
            const std::vector<int> &children = gltf_.nodes[n].children;
            if (next < children.size()) {
                const auto c = static_cast<std::size_t>(children[next++]);
                if (meshBelow_[c] == kUnknown)
                    enter(c);
                else if (meshBelow_[c] == kYes)
                    meshFound_[n] = 1;
                continue;
            }
            const std::size_t done = n;
            meshBelow_[done] = meshFound_[done] ? kYes : kNo;
            stack.pop_back();
            // A finished node hands its result up to its parent, which is now on top of the stack.
            if (!stack.empty() && meshFound_[done]) meshFound_[stack.back().first] = 1;
        }
        return meshBelow_[r] == kYes;
    }

    // The node and everything below it, depth first in child order, without recursion.
    bool convertTree(int root) {
        // Each stack entry holds a node and its parent's world transform. The root starts from the
        // identity.
        std::vector<std::pair<int, Matrix4>> stack{{root, identity()}};
        while (!stack.empty()) {
            // Copied out by value, because the pop that follows ends the entry's lifetime.
            const auto [n, parentWorld] = stack.back();
            stack.pop_back();
            // visited_ is shared across all roots. A node reached again, whether by a cycle or by
            // having two parents, fails the whole model, even though leadsToMesh let cycles
            // through.
            if (visited_[static_cast<std::size_t>(n)])
                return fail("node " + std::to_string(n) + " reached twice (cycle or shared child)");
            visited_[static_cast<std::size_t>(n)] = 1;
            const tinygltf::Node &node = gltf_.nodes[static_cast<std::size_t>(n)];
            const Matrix4 world = multiply(parentWorld, localTransform(node));
            if (!convertNodeMesh(node, world)) return false;
            // Pushed in reverse, so the first child is popped first and the output follows child
            // order.
            for (auto c = node.children.rbegin(); c != node.children.rend(); ++c)
                stack.emplace_back(*c, world);
        }
        return true;
    }

    bool convertNodeMesh(const tinygltf::Node &node, const Matrix4 &world) {
        if (node.mesh < 0) return true;
        if (static_cast<std::size_t>(node.mesh) >= gltf_.meshes.size())
            return fail("mesh index " + std::to_string(node.mesh) + " out of range");
        // Normals are turned only by this node's own rotation quaternion. Parent transforms, scale
        // and a node matrix leave them exactly as read.
        const bool hasRotation = node.rotation.size() == 4;
        const Matrix4 rotation = hasRotation
                                     ? rotationMatrixFromQuaternion(static_cast<float>(node.rotation[0]),
                                                                    static_cast<float>(node.rotation[1]),
                                                                    static_cast<float>(node.rotation[2]),
                                                                    static_cast<float>(node.rotation[3]))
                                     : identity();
        const tinygltf::Mesh &mesh = gltf_.meshes[static_cast<std::size_t>(node.mesh)];
        for (std::size_t p = 0; p < mesh.primitives.size(); ++p)
            if (!convertPrimitive(node.mesh, mesh, p, world, hasRotation ? &rotation : nullptr)) return false;
        return true;
    }

    bool convertPrimitive(int meshNumber, const tinygltf::Mesh &mesh, std::size_t p, const Matrix4 &world,
                          const Matrix4 *rotation) {
        const std::string where = "mesh " + std::to_string(meshNumber) + " ('" + mesh.name + "') primitive " +
                                  std::to_string(p) + ": ";
        const tinygltf::Primitive &prim = mesh.primitives[p];
        const int positionAccessor = attribute(prim, "POSITION");
        // No positions or no indices: the primitive adds nothing and is not a fault.
        if (positionAccessor < 0 || prim.indices < 0) return true; // nothing to place
        // A mode of -1 means the file gave no mode, and it is taken as triangles along with mode
        // 4.
        if (prim.mode != -1 && prim.mode != kModeTriangles) {
            std::fprintf(stderr, "Skipping primitive %zu of mesh '%s': mode %d is not triangles\n", p,
                         mesh.name.c_str(), prim.mode);
            return true;
        }
        ElementView positions, indices, normals, texcoords;
        // Positions must be float vectors of three, because each one is read as three 4-byte
        // floats below.
        if (!viewAccessor(gltf_, positionAccessor, positions) || positions.type != TINYGLTF_TYPE_VEC3 ||
            positions.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
            return fail(where + "bad position accessor");
        if (!viewAccessor(gltf_, prim.indices, indices) || indices.type != TINYGLTF_TYPE_SCALAR ||
            (indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
             indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
             indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
            return fail(where + "bad index accessor");
        const int normalAccessor = attribute(prim, "NORMAL");
        const bool useNormals = normalAccessor >= 0;
        if (useNormals &&
            (!viewAccessor(gltf_, normalAccessor, normals) || normals.type != TINYGLTF_TYPE_VEC3 ||
             normals.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT))
            return fail(where + "bad normal accessor");
        const int uvAccessor = texcoordAccessor(gltf_, prim);
        const bool useTexcoords = uvAccessor >= 0;
        if (useTexcoords) {
            // Float coordinates are read directly. Normalized 8-bit and 16-bit coordinates are
            // scaled to 0..1 below, so a byte value of 128 becomes about 0.502.
            const bool typeOk = viewAccessor(gltf_, uvAccessor, texcoords) &&
                                texcoords.type == TINYGLTF_TYPE_VEC2 &&
                                (texcoords.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
                                 (texcoords.normalized &&
                                  (texcoords.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                                   texcoords.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)));
            if (!typeOk) return fail(where + "bad texture coordinate accessor");
        }
        if (!useTexcoords) allHaveTexcoords_ = false;

        // Indices are read as a plain triangle list, three per triangle.
        if (indices.count % 3 != 0)
            return fail(where + std::to_string(indices.count) + " indices, not a whole number of triangles");

        // Only the vertices the primitive's triangles use are copied, in accessor order: a
        // mesh placed by many nodes must not bring its whole accessor along each time.
        std::vector<uint32_t> values(indices.count);
        // kUnused marks positions that no index names. Any other value becomes the vertex's new
        // number within this primitive.
        std::vector<uint32_t> newNumber(positions.count, kUnused);
        for (std::size_t i = 0; i < indices.count; ++i) {
            const unsigned char *e = indices.element(i);
            uint32_t value = 0;
            if (indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                value = *e;
            else if (indices.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
                value = readU16LE(e);
            else
                value = readU32LE(e);
            if (value >= positions.count)
                return fail(where + "index " + std::to_string(i) + " (" + std::to_string(value) +
                            ") beyond the vertex count " + std::to_string(positions.count));
            values[i] = value;
            // A placeholder that marks the position as used. The loop that follows gives it its
            // real number.
            newNumber[value] = 0;
        }
        uint32_t used = 0;
        // Used positions are numbered in accessor order. For example, indices 5, 2, 5 over six
        // positions give position 2 the number 0 and position 5 the number 1, so used is 2 and the
        // indices written out are base + 1, base + 0, base + 1.
        for (uint32_t &n : newNumber)
            if (n != kUnused) n = used++;
        // Every offset and count in the record is 32 bits wide, so the totals must fit in that
        // width.
        if (out_.vertices.size() + used > UINT32_MAX || out_.indices.size() + indices.count > UINT32_MAX)
            return fail(where + "the model would hold more than 2^32 vertices or indices");

        const auto vertexBase = static_cast<uint32_t>(out_.vertices.size());
        ObjzMesh record;
        // A missing or out-of-range material becomes -1.
        record.materialIndex =
            prim.material >= 0 && static_cast<std::size_t>(prim.material) < gltf_.materials.size()
                ? prim.material
                : -1;
        record.firstIndex = static_cast<uint32_t>(out_.indices.size());
        for (uint32_t value : values)
            out_.indices.push_back(vertexBase + newNumber[value]);
        record.indexCount = static_cast<uint32_t>(indices.count);
        // Walking positions in accessor order writes vertices in the same order as the numbers
        // given above, so vertexBase + newNumber[k] lands on the right vertex.
        for (std::size_t k = 0; k < positions.count; ++k) {
            if (newNumber[k] == kUnused) continue;
            MeshVertex v{};
            const unsigned char *e = positions.element(k);
            const float position[3] = {readF32LE(e), readF32LE(e + 4), readF32LE(e + 8)};
            // Positions go through the full world transform, including parent transforms and
            // scale.
            transformPoint(world, position, v.position);
            if (useNormals) {
                const unsigned char *n = normals.element(k);
                const float normal[3] = {readF32LE(n), readF32LE(n + 4), readF32LE(n + 8)};
                if (rotation)
                    rotateVector(*rotation, normal, v.normal);
                else
                    std::memcpy(v.normal, normal, sizeof normal);
            }
            if (useTexcoords) {
                const unsigned char *t = texcoords.element(k);
                for (int c = 0; c < 2; ++c) {
                    if (texcoords.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT)
                        v.texcoord[c] = readF32LE(t + 4 * c);
                    else if (texcoords.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                        v.texcoord[c] = static_cast<float>(t[c]) / 255.0f;
                    else
                        v.texcoord[c] = static_cast<float>(readU16LE(t + 2 * c)) / 65535.0f;
                }
            }
            out_.vertices.push_back(v);
        }
        out_.meshes.push_back(record);
        return true;
    }

    const tinygltf::Model &gltf_;
    objzModel &out_;
    // These are the states of meshBelow_, as used by leadsToMesh.
    static constexpr signed char kUnknown = -1, kNo = 0, kYes = 1, kVisiting = 2;
    static constexpr uint32_t kUnused = UINT32_MAX;
    // visited_ is set by convertTree, meshBelow_ and meshFound_ by leadsToMesh. All three have one
    // entry per node and are sized in convert().
    std::vector<char> visited_;
    std::vector<signed char> meshBelow_;
    std::vector<char> meshFound_;
    bool allHaveTexcoords_ = true;
    std::string reason_;
};

// Texture pixels are decoded later from the file names; the parser only keeps the URIs.
bool skipImageData(tinygltf::Image *, const int, std::string *, std::string *, int, int,
                   const unsigned char *, int, void *) {
    // Returning true lets parsing go on without decoding any pixels.
    return true;
}

// Buffers and images the file names: regular files only, never larger than a model file.
bool readReferencedFile(std::vector<unsigned char> *out, std::string *err, const std::string &path, void *) {
    std::string bytes, reason;
    if (!readRegularFile(path, kModelFileLimit, bytes, reason)) {
        if (err) *err += reason + "\n";
        return false;
    }
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// Without opening it: opening a FIFO would wait for a writer.
bool referencedFileExists(const std::string &path, void *) {
    // Any path that stat accepts counts as existing, whatever kind of file it is.
    // readReferencedFile later refuses anything that is not a regular file.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The JSON parser recurses once per nesting level; deeper files are refused before parsing.
constexpr int kMaxJsonDepth = 128;

// Brackets inside strings are not counted, and a backslash skips the next character. For example,
// {"a":[1]} reaches depth 2, while a [ inside "x[" adds nothing.
bool jsonDepthWithin(std::string_view json, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The scan stops at the first opening bracket that exceeds the limit, without reading
            // the rest of the text.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The JSON text of a glTF file: the whole text file, or the first chunk of a GLB.
std::string_view jsonPart(std::string_view file, bool binary) {
    // A GLB begins with a 12-byte header, followed by the first chunk's length and type. That
    // chunk's data starts at byte 20.
    if (!binary) return file;
    // A GLB too short to hold a chunk header yields an empty view, which passes the depth check
    // and leaves the loader to refuse the file.
    if (file.size() < 20) return {};
    const uint32_t length = readU32LE(file.data() + 12);
    // substr stops at the end of the file, so a length that claims more than is present only
    // shortens the view.
    return file.substr(20, length);
}

} // namespace

// Builds the column-major rotation for the quaternion (x, y, z, w), with no translation. For
// example, (0, 0, 0, 1) gives the identity.
Matrix4 rotationMatrixFromQuaternion(float x, float y, float z, float w) {
    Matrix4 m{};
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    m[15] = 1;
    return m;
}

std::unique_ptr<objzModel> loadGltfModel(const std::string &path, const std::string &folder,
                                         std::string *reason) {
    std::string head, why;
    auto failed = [&](std::string text) {
        if (reason) *reason = std::move(text);
        return nullptr;
    };
    // The whole file is read once. It serves both for the format test and as the parser's input.
    if (!readRegularFile(path, kModelFileLimit, head, why)) return failed(why);
    // The four-byte "glTF" magic marks a GLB. Any other content is parsed as JSON text.
    const bool binary = head.size() >= 4 && std::memcmp(head.data(), "glTF", 4) == 0;
    // This runs before the parser sees the text, so over-deep nesting never reaches its recursion.
    if (!jsonDepthWithin(jsonPart(head, binary), kMaxJsonDepth))
        return failed("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImageData, nullptr);
    loader.SetFsCallbacks({referencedFileExists, tinygltf::ExpandFilePath, readReferencedFile,
                           tinygltf::WriteWholeFile, nullptr});
    tinygltf::Model gltf;
    std::string error, warning;
    // External buffers are looked up in the file's folder.
    std::string base = folder;
    // A trailing slash is dropped before the folder is passed as the base directory for external
    // files.
    if (!base.empty() && base.back() == '/') base.pop_back();
    const bool ok = binary ? loader.LoadBinaryFromMemory(&gltf, &error, &warning,
                                                         reinterpret_cast<const unsigned char *>(head.data()),
                                                         static_cast<unsigned>(head.size()), base)
                           : loader.LoadASCIIFromString(&gltf, &error, &warning, head.data(),
                                                        static_cast<unsigned>(head.size()), base);
    if (!ok) {
        if (!error.empty()) std::fprintf(stderr, "%s", error.c_str());
        // Trailing newlines are removed so that the reason reads as a single message.
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        return failed(error.empty() ? "not a glTF file" : error);
    }
    // The file text is released before conversion. From here on, the parsed model holds everything
    // that is needed.
    head = std::string();
    auto model = std::make_unique<objzModel>();
    GltfConverter converter(gltf, *model);
    // On failure the partly filled model is discarded, and only the reason is returned.
    if (!converter.convert()) return failed(converter.reason());
    return model;
}

} // namespace velmora::engine
