#version 150 core
in vec4 vColor;
out vec4 outputF;

void main() {
    outputF = vColor;
}
