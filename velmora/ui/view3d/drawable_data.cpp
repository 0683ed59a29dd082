#include "view3d/drawable_data.h"

#include "view3d/camera.h"
#include "view3d/drawable.h"
#include "view3d/shader_manager.h"
#include "view3d/surface_mesh.h"
#include "view3d/view_settings.h"

namespace easy3d {
namespace {

void update_faces(const SurfaceMesh &mesh, Drawable &d) {
    const auto &faces = mesh.faces();
    const auto &points = mesh.points();
    const std::vector<vec3> vnormals = mesh.vertex_normals();
    // One entry per face corner, so that per-face colours and per-half-edge texture coordinates
    // need no splitting of vertices.
    std::vector<vec3> positions(faces.size() * 3), normals(faces.size() * 3);
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            positions[f * 3 + k] = points[faces[f][k]];
            normals[f * 3 + k] = vnormals[faces[f][k]];
        }
    std::vector<vec3> colors;
    std::vector<vec2> texcoords;
    if (d.coloring_method() == State::COLOR_PROPERTY) {
        if (d.property_location() == State::FACE) {
            if (auto c = mesh.get_face_property<vec3>(d.property_name())) {
                colors.resize(positions.size());
                for (std::size_t f = 0; f < faces.size(); ++f)
                    for (int k = 0; k < 3; ++k) colors[f * 3 + k] = c[f];
            }
        } else if (d.property_location() == State::VERTEX) {
            if (auto c = mesh.get_vertex_property<vec3>(d.property_name())) {
                colors.resize(positions.size());
                for (std::size_t i = 0; i < positions.size(); ++i) colors[i] = c[faces[i / 3][i % 3]];
            }
        }
    } else if (d.coloring_method() == State::TEXTURE) {
        if (d.property_location() == State::HALFEDGE) {
            if (auto t = mesh.get_halfedge_property<vec2>(d.property_name())) texcoords = t.vector();
        } else if (d.property_location() == State::VERTEX) {
            if (auto t = mesh.get_vertex_property<vec2>(d.property_name())) {
                texcoords.resize(positions.size());
                for (std::size_t i = 0; i < positions.size(); ++i) texcoords[i] = t[faces[i / 3][i % 3]];
            }
        }
    }
    d.update_vertex_buffer(std::move(positions));
    d.update_normal_buffer(std::move(normals));
    d.update_color_buffer(std::move(colors));
    d.update_texcoord_buffer(std::move(texcoords));
    d.update_element_buffer({});
}

void update_edges(const SurfaceMesh &mesh, Drawable &d, bool bordersOnly) {
    const auto &edges = mesh.edges();
    const auto &counts = mesh.edge_face_counts();
    std::vector<unsigned int> indices;
    indices.reserve(bordersOnly ? 0 : edges.size() * 2);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        if (bordersOnly && counts[e] != 1) continue;
        indices.push_back(unsigned(edges[e][0]));
        indices.push_back(unsigned(edges[e][1]));
    }
    d.update_vertex_buffer(indices.empty() ? std::vector<vec3>() : mesh.points());
    d.update_element_buffer(std::move(indices));
}

void update_locks(const SurfaceMesh &mesh, Drawable &d) {
    std::vector<vec3> locked;
    if (auto lock = mesh.get_vertex_property<bool>("v:lock"))
        for (std::size_t v = 0; v < mesh.n_vertices(); ++v)
            if (lock[v]) locked.push_back(mesh.points()[v]);
    d.update_vertex_buffer(std::move(locked));
}

} // namespace

void update_from_model(Drawable &d) {
    const auto *mesh = dynamic_cast<const SurfaceMesh *>(d.model());
    if (!mesh) return;
    if (d.name() == "faces") update_faces(*mesh, d);
    else if (d.name() == "edges") update_edges(*mesh, d, false);
    else if (d.name() == "borders") update_edges(*mesh, d, true);
    else if (d.name() == "vertices") d.update_vertex_buffer(mesh->points());
    else if (d.name() == "locks") update_locks(*mesh, d);
}

ShaderProgram *surface_program() {
    const std::string name = "surface/surface";
    if (ShaderProgram *p = ShaderManager::get_program(name)) return p;
    return ShaderManager::create_program_from_files(name, {{ShaderProgram::POSITION, "vtx_position"},
                                                           {ShaderProgram::TEXCOORD, "vtx_texcoord"},
                                                           {ShaderProgram::COLOR, "vtx_color"},
                                                           {ShaderProgram::NORMAL, "vtx_normal"}});
}

ShaderProgram *lines_or_points_program(const char *name) {
    if (ShaderProgram *p = ShaderManager::get_program(name)) return p;
    return ShaderManager::create_program_from_files(
        name, {{ShaderProgram::POSITION, "vtx_position"}, {ShaderProgram::COLOR, "vtx_color"}});
}

void set_surface_uniforms(ShaderProgram &program, const Camera &camera, const mat4 &mvp, const mat4 &manip) {
    program.set_uniform("MVP", mvp);
    program.set_uniform("MANIP", manip);
    program.set_uniform("NORMAL", manip.normalMatrix());
    program.set_uniform("lighting", true);
    program.set_uniform("two_sides_lighting", true);
    program.set_uniform("smooth_shading", true);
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
