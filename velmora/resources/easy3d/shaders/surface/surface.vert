#version 150 core
// Lit surfaces: uniform, per-vertex or textured colour.
in vec3 vtx_position;
in vec2 vtx_texcoord;
in vec3 vtx_color;
in vec3 vtx_normal;

uniform mat4 MVP;
uniform mat4 MANIP;
uniform mat3 NORMAL;
uniform vec4 default_color;
uniform bool per_vertex_color;

out Data {
    vec2 texcoord;
    vec4 color;
    vec3 normal;
    vec3 position;
} DataOut;

void main() {
    vec4 position = MANIP * vec4(vtx_position, 1.0);
    DataOut.position = position.xyz;
    DataOut.normal = NORMAL * vtx_normal;
    DataOut.texcoord = vtx_texcoord;
    DataOut.color = per_vertex_color ? vec4(vtx_color, 1.0) : default_color;
    gl_Position = MVP * position;
}
