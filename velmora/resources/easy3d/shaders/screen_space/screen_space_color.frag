#version 150 core
uniform vec4 screen_color;
out vec4 outputF;

void main() {
    outputF = screen_color;
}
