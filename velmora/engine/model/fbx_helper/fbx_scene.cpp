// The FBX scene by assimp, flattened into the model record with world-space positions.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "fbx_scene.h"

namespace velmora::engine {
namespace {

// Holds a pointer into the scene, which the Assimp::Importer owns, so it is valid only while that
// importer lives inside importFbxScene.
struct PlacedMesh {
    const aiMesh *mesh;
    aiMatrix4x4 global;
};

// Meshes in scene order (depth first over the node tree), each with its node's global transform.
void collectMeshes(const aiScene &scene, const aiNode &node, const aiMatrix4x4 &parent,
                   std::vector<PlacedMesh> &out, unsigned depth) {
    // The depth cap ends the recursion on a very deep or looping node tree; nodes below it and
    // their meshes are left out without any error.
    if (depth > 1000) return;
    // The parent's transform applies after the node's own. If the parent moves by (1,0,0) and the
    // node scales by 2, the point (1,0,0) becomes (2,0,0) and then (3,0,0).
    const aiMatrix4x4 global = parent * node.mTransformation;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        // A mesh index past the scene's mesh count is skipped. A mesh that two nodes reference is
        // placed twice, once with each node's transform.
        if (node.mMeshes[i] < scene.mNumMeshes) out.push_back({scene.mMeshes[node.mMeshes[i]], global});
    }
    for (unsigned c = 0; c < node.mNumChildren; ++c)
        if (node.mChildren[c]) collectMeshes(scene, *node.mChildren[c], global, out, depth + 1);
}

// assimp gives meshes without a material one of its own ("DefaultMaterial", only a name and a
// diffuse colour); the file has no such material. A real one always carries a shading model.
bool isInventedMaterial(const aiMaterial &material) {
    aiString name;
    int shading = 0;
    // All three tests must hold: the name must read, it must equal assimp's default name, and the
    // material must have no shading model. So a file material that happens to have that name and a
    // shading model is kept.
    return material.Get(AI_MATKEY_NAME, name) == AI_SUCCESS &&
           std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0 &&
           material.Get(AI_MATKEY_SHADING_MODEL, shading) != AI_SUCCESS;
}

} // namespace

std::unique_ptr<objzModel> importFbxScene(const std::string &path, std::string &reason) {
    Assimp::Importer importer;
    // Triangles only; points and lines are dropped. No other change to the file's vertices.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene *scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_SortByPType |
                                                       aiProcess_ValidateDataStructure);
    if (!scene || !scene->mRootNode) {
        // The importer keeps what it caught only as its text: a full memory goes on as itself.
        if (std::strcmp(importer.GetErrorString(), std::bad_alloc().what()) == 0) throw std::bad_alloc();
        std::fprintf(stderr, "%s\n", importer.GetErrorString());
        reason = importer.GetErrorString();
        return nullptr;
    }
    // The file's materials, numbered without assimp's invented one.
    std::vector<int32_t> materialNumber(scene->mNumMaterials, -1);
    std::vector<const aiMaterial *> materials;
    for (unsigned m = 0; m < scene->mNumMaterials; ++m)
        if (!isInventedMaterial(*scene->mMaterials[m])) {
            materialNumber[m] = static_cast<int32_t>(materials.size());
            materials.push_back(scene->mMaterials[m]);
        }

    std::vector<PlacedMesh> placed;
    collectMeshes(*scene, *scene->mRootNode, aiMatrix4x4(), placed, 0);

    auto model = std::make_unique<objzModel>();
    // These totals only size the reservations. Every face counts as three indices here, even the
    // ones the loop below skips.
    std::size_t indexTotal = 0, vertexTotal = 0;
    for (const PlacedMesh &p : placed) {
        indexTotal += 3 * static_cast<std::size_t>(p.mesh->mNumFaces);
        vertexTotal += p.mesh->mNumVertices;
    }
    model->indices.reserve(indexTotal);
    model->vertices.reserve(vertexTotal);
    bool allHaveUvs = true;
    for (const PlacedMesh &p : placed) {
        const aiMesh &mesh = *p.mesh;
        // Indices become absolute by adding the number of vertices already stored. If the first
        // mesh has 4 vertices, index 2 of the second mesh becomes 6.
        const auto vertexBase = static_cast<uint32_t>(model->vertices.size());
        ObjzMesh record;
        record.firstIndex = static_cast<uint32_t>(model->indices.size());
        record.materialIndex =
            mesh.mMaterialIndex < scene->mNumMaterials ? materialNumber[mesh.mMaterialIndex] : -1;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace &face = mesh.mFaces[f];
            // Faces without exactly three indices are skipped, so a mesh's indexCount counts only
            // its triangles.
            if (face.mNumIndices != 3) continue;
            for (unsigned k = 0; k < 3; ++k) {
                const unsigned i = face.mIndices[k];
                // One bad index fails the whole load, and the partly built model is thrown away.
                if (i >= mesh.mNumVertices) {
                    std::fprintf(stderr, "Index '%u' out of range of vertex count '%u'\n", i,
                                 mesh.mNumVertices);
                    reason = "index " + std::to_string(i) + " out of range of vertex count " +
                             std::to_string(mesh.mNumVertices);
                    return nullptr;
                }
                model->indices.push_back(vertexBase + i);
            }
        }
        record.indexCount = static_cast<uint32_t>(model->indices.size()) - record.firstIndex;
        const bool hasUvs = mesh.HasTextureCoords(0);
        // The texcoord flag is set only when every mesh has UV channel 0. Vertices of meshes
        // without it keep the zero UVs from value-initialisation.
        allHaveUvs = allHaveUvs && hasUvs;
        for (unsigned k = 0; k < mesh.mNumVertices; ++k) {
            MeshVertex v{};
            // Only positions go through the global transform; normals are copied as the mesh
            // stores them.
            const aiVector3D position = p.global * mesh.mVertices[k];
            v.position[0] = position.x;
            v.position[1] = position.y;
            v.position[2] = position.z;
            if (mesh.HasNormals()) {
                v.normal[0] = mesh.mNormals[k].x;
                v.normal[1] = mesh.mNormals[k].y;
                v.normal[2] = mesh.mNormals[k].z;
            }
            if (hasUvs) {
                v.texcoord[0] = mesh.mTextureCoords[0][k].x;
                v.texcoord[1] = mesh.mTextureCoords[0][k].y;
            }
            model->vertices.push_back(v);
        }
        model->meshes.push_back(record);
    }
    if (allHaveUvs) model->flags |= kObjzFlagTexcoords;

    // A single object spans every mesh, index and vertex of the model.
    ObjzObject object;
    object.meshCount = static_cast<uint32_t>(model->meshes.size());
    object.indexCount = static_cast<uint32_t>(model->indices.size());
    object.vertexCount = static_cast<uint32_t>(model->vertices.size());
    model->objects.push_back(object);

    // The materials are written in the same order that gave materialNumber, so mesh records point
    // at the right entry. A material that lacks a diffuse colour keeps the record's default.
    for (const aiMaterial *source : materials) {
        ObjzMaterial material;
        aiString name;
        if (source->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) material.name = name.C_Str();
        aiColor3D diffuse(0, 0, 0);
        if (source->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS) {
            material.diffuse[0] = diffuse.r;
            material.diffuse[1] = diffuse.g;
            material.diffuse[2] = diffuse.b;
        }
        model->materials.push_back(std::move(material));
    }
    return model;
}

} // namespace velmora::engine
