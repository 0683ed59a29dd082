// Filling a model's drawables from its mesh, and the programs drawables draw with.
#include "view3d/drawable_data.h"

#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/shader_manager.h"
#include "view3d/surface_mesh.h"
#include "view3d/view_settings.h"

#include <cstring>
#include <unordered_map>

namespace easy3d {
namespace {

// Corners that share a vertex and its texture coordinates share one entry; a vertex is split only
// where its texture coordinates differ between faces (a seam).
bool wants_normals(const Drawable &d) {
    // Normals are built only for triangles with smooth shading; points, lines and flat triangles
    // get an empty normal buffer.
    const auto *t = dynamic_cast<const TrianglesDrawable *>(&d);
    return t && t->smooth_shading();
}

void update_faces_indexed(const SurfaceMesh &mesh, Drawable &d, const std::vector<vec2> *cornerTex,
                          const std::vector<vec2> *vertexTex) {
    const auto &faces = mesh.faces();
    const auto &points = mesh.points();
    const bool withNormals = wants_normals(d);
    // Vertex normals are computed only when they will be uploaded.
    std::vector<vec3> vnormals = withNormals ? mesh.vertex_normals() : std::vector<vec3>();
    std::vector<vec3> positions, normals;
    std::vector<vec2> texcoords;
    // Each face is read as three corners, so elements holds three indices per face.
    std::vector<unsigned int> elements(faces.size() * 3);
    // Without per-corner texture coordinates, mesh vertices are shared as they are: positions
    // equal the mesh points and each index is the vertex index.
    if (!cornerTex) {
        positions = points;
        normals = std::move(vnormals);
        if (vertexTex) texcoords = *vertexTex;
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (int k = 0; k < 3; ++k)
                elements[f * 3 + k] = unsigned(faces[f][k]);
    } else {
        // first[v] is the entry made at the first corner seen at vertex v, or -1 before that.
        std::vector<int> first(points.size(), -1);
        std::unordered_map<uint64_t, unsigned> seams; // (vertex, texture coordinate bits) -> entry
        positions.reserve(points.size());
        if (withNormals) normals.reserve(points.size());
        texcoords.reserve(points.size());
        // Texture coordinates are compared by raw bits, so 0.0 and -0.0 count as different while
        // equal bit patterns always match.
        auto bits = [](const vec2 &t) {
            uint32_t u, v;
            const float x = t.x(), y = t.y();
            std::memcpy(&u, &x, 4);
            std::memcpy(&v, &y, 4);
            return (uint64_t(u) << 32) | v;
        };
        auto append = [&](int v, const vec2 &t) {
            positions.push_back(points[std::size_t(v)]);
            if (withNormals) normals.push_back(vnormals[std::size_t(v)]);
            texcoords.push_back(t);
            return unsigned(positions.size() - 1);
        };
        // Corner c is slot c % 3 of face c / 3, and the halfedge texture coordinates are read by
        // the same corner number. A vertex whose three corners carry (0.5, 0.5), (0.5, 0.5) and
        // (0.2, 0.5) gets its first entry, shares it once, then gets a seam entry.
        for (std::size_t c = 0; c < elements.size(); ++c) {
            const int v = faces[c / 3][c % 3];
            const vec2 &t = (*cornerTex)[c];
            int &entry = first[std::size_t(v)];
            if (entry < 0) {
                entry = int(append(v, t));
                elements[c] = unsigned(entry);
            } else if (bits(texcoords[std::size_t(entry)]) == bits(t)) {
                elements[c] = unsigned(entry);
            } else {
                // The key mixes the vertex index with the coordinate bits, so one vertex can hold
                // several seam entries, one per distinct coordinate pair.
                const uint64_t key = (uint64_t(uint32_t(v)) * 0x9E3779B97F4A7C15ull) ^ bits(t);
                const auto it = seams.find(key);
                // A rare key collision only costs an extra entry: compare before sharing.
                if (it != seams.end() && positions[it->second] == points[std::size_t(v)] &&
                    bits(texcoords[it->second]) == bits(t))
                    elements[c] = it->second;
                else
                    elements[c] = seams[key] = append(v, t);
            }
        }
    }
    // All five buffers are replaced; colour is emptied here, and update_faces refills it
    // afterwards for per-vertex colours.
    d.update_vertex_buffer(std::move(positions));
    d.update_normal_buffer(std::move(normals));
    d.update_color_buffer({});
    d.update_texcoord_buffer(std::move(texcoords));
    d.update_element_buffer(std::move(elements));
}

// Per-face colours: one entry per face corner.
void update_faces_per_corner(const SurfaceMesh &mesh, Drawable &d, const std::vector<vec3> &faceColors) {
    const auto &faces = mesh.faces();
    const auto &points = mesh.points();
    const bool withNormals = wants_normals(d);
    const std::vector<vec3> vnormals = withNormals ? mesh.vertex_normals() : std::vector<vec3>();
    // No entries are shared: three per face, each corner carrying its face's colour, so 2 faces
    // give 6 positions and 6 colours.
    std::vector<vec3> positions(faces.size() * 3), normals(withNormals ? faces.size() * 3 : 0),
        colors(faces.size() * 3);
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            positions[f * 3 + k] = points[std::size_t(faces[f][k])];
            if (withNormals) normals[f * 3 + k] = vnormals[std::size_t(faces[f][k])];
            colors[f * 3 + k] = faceColors[f];
        }
    d.update_vertex_buffer(std::move(positions));
    d.update_normal_buffer(std::move(normals));
    d.update_color_buffer(std::move(colors));
    // Empty texture coordinates and indices mark those buffers for removal, so drawing falls back
    // to glDrawArrays.
    d.update_texcoord_buffer({});
    d.update_element_buffer({});
}

void update_faces(const SurfaceMesh &mesh, Drawable &d) {
    // A missing property or an unmatched location falls through to plain indexed faces at the end,
    // which drop any colour or texture buffers.
    if (d.coloring_method() == State::COLOR_PROPERTY) {
        if (d.property_location() == State::FACE) {
            if (auto c = mesh.get_face_property<vec3>(d.property_name()))
                return update_faces_per_corner(mesh, d, c.vector());
        } else if (d.property_location() == State::VERTEX) {
            if (auto c = mesh.get_vertex_property<vec3>(d.property_name())) {
                update_faces_indexed(mesh, d, nullptr, nullptr);
                // These colours are one per mesh vertex and line up with positions, since the
                // indexed path without per-corner coordinates keeps the mesh point order.
                d.update_color_buffer(c.vector());
                return;
            }
        }
    } else if (d.coloring_method() == State::TEXTURE) {
        if (d.property_location() == State::HALFEDGE) {
            if (auto t = mesh.get_halfedge_property<vec2>(d.property_name()))
                return update_faces_indexed(mesh, d, &t.vector(), nullptr);
        } else if (d.property_location() == State::VERTEX) {
            if (auto t = mesh.get_vertex_property<vec2>(d.property_name()))
                return update_faces_indexed(mesh, d, nullptr, &t.vector());
        }
    }
    update_faces_indexed(mesh, d, nullptr, nullptr);
}

void update_edges(const SurfaceMesh &mesh, Drawable &d, bool bordersOnly) {
    const auto &edges = mesh.edges();
    const auto &counts = mesh.edge_face_counts();
    std::vector<unsigned int> indices;
    indices.reserve(bordersOnly ? 0 : edges.size() * 2);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        // An edge with exactly one face is a border edge; any other count is skipped when only
        // borders are wanted.
        if (bordersOnly && counts[e] != 1) continue;
        indices.push_back(unsigned(edges[e][0]));
        indices.push_back(unsigned(edges[e][1]));
    }
    // With no edges kept the vertex buffer is emptied, so prepare() reports nothing to draw;
    // otherwise all mesh points are sent and the indices pick the pairs.
    d.update_vertex_buffer(indices.empty() ? std::vector<vec3>() : mesh.points());
    d.update_element_buffer(std::move(indices));
}

void update_locks(const SurfaceMesh &mesh, Drawable &d) {
    std::vector<vec3> locked;
    // Without a "v:lock" property the list stays empty and no points are drawn.
    if (auto lock = mesh.get_vertex_property<bool>("v:lock"))
        for (std::size_t v = 0; v < mesh.n_vertices(); ++v)
            if (lock[v]) locked.push_back(mesh.points()[v]);
    d.update_vertex_buffer(std::move(locked));
}

} // namespace

void update_from_model(Drawable &d) {
    const auto *mesh = dynamic_cast<const SurfaceMesh *>(d.model());
    if (!mesh) return;
    // The drawable's name chooses what is built; any other name, or a model that is not a
    // SurfaceMesh, leaves the buffers as they were.
    if (d.name() == "faces")
        update_faces(*mesh, d);
    else if (d.name() == "edges")
        update_edges(*mesh, d, false);
    else if (d.name() == "borders")
        update_edges(*mesh, d, true);
    else if (d.name() == "vertices")
        d.update_vertex_buffer(mesh->points());
    else if (d.name() == "locks")
        update_locks(*mesh, d);
}

ShaderProgram *surface_program() {
    const std::string name = "surface/surface";
    // The program is made once and then found by name on later calls.
    if (ShaderProgram *p = ShaderManager::get_program(name)) return p;
    // Each attribute location used by Drawable::upload is bound to the vertex input name of the
    // shader.
    return ShaderManager::create_program_from_files(name, {{ShaderProgram::POSITION, "vtx_position"},
                                                           {ShaderProgram::TEXCOORD, "vtx_texcoord"},
                                                           {ShaderProgram::COLOR, "vtx_color"},
                                                           {ShaderProgram::NORMAL, "vtx_normal"}});
}

ShaderProgram *lines_or_points_program(const char *name) {
    if (ShaderProgram *p = ShaderManager::get_program(name)) return p;
    // Lines and points read only positions and colours, so only those two locations are bound.
    return ShaderManager::create_program_from_files(
        name, {{ShaderProgram::POSITION, "vtx_position"}, {ShaderProgram::COLOR, "vtx_color"}});
}

void set_surface_uniforms(ShaderProgram &program, const Camera &camera, const mat4 &mvp, const mat4 &manip) {
    program.set_uniform("MVP", mvp);
    program.set_uniform("MANIP", manip);
    // The normal matrix comes from the model transform, so normals follow the manipulator.
    program.set_uniform("NORMAL", manip.normalMatrix());
    program.set_uniform("lighting", true);
    program.set_uniform("two_sides_lighting", true);
    program.set_uniform("smooth_shading", true);
    // The light position is turned from camera into world coordinates by the inverse model-view,
    // so the light stays fixed relative to the camera as it moves.
    const vec4 light = camera.modelview_matrix().inverted() * setting::light_position;
    program.set_uniform("wLightPos", light.toVector3D());
    program.set_uniform("wCamPos", camera.position_v());
    program.set_uniform("ssaoEnabled", false);
    program.set_uniform("per_vertex_color", false);
    program.set_uniform("distinct_back_color", false);
    program.set_block_uniform("Material", "ambient", setting::material_ambient);
    program.set_block_uniform("Material", "specular", setting::material_specular);
    program.set_block_uniform("Material", "shininess", setting::material_shininess);
    program.set_uniform("highlight", false);
    program.set_uniform("clippingPlaneEnabled", false);
    program.set_uniform("selected", false);
    program.set_uniform("highlight_color", setting::highlight_color);
    program.set_uniform("use_texture", false);
}

} // namespace easy3d
