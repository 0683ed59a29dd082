#version 150 core
in vec3 vtx_position;
in vec3 vtx_color;

uniform mat4 MVP;
uniform mat4 MANIP;
uniform vec4 default_color;
uniform bool per_vertex_color;
uniform float point_size;

out vec4 vColor;

void main() {
    vColor = per_vertex_color ? vec4(vtx_color, 1.0) : default_color;
    gl_Position = MVP * MANIP * vec4(vtx_position, 1.0);
    gl_PointSize = point_size;
}
