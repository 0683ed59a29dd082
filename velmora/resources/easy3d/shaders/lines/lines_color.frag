#version 150 core
in vec4 gColor;
out vec4 outputF;

void main() {
    outputF = gColor;
}
