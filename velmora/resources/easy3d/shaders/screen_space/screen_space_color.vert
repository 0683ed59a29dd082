#version 150 core
// Positions are given in normalised device coordinates.
in vec3 vtx_position;

void main() {
    gl_Position = vec4(vtx_position, 1.0);
}
