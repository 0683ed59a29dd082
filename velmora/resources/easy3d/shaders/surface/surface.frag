#version 150 core
uniform vec3 wLightPos;   // direction towards the light, world coordinates
uniform vec3 wCamPos;
uniform bool lighting;
uniform bool two_sides_lighting;
uniform bool smooth_shading;
uniform bool distinct_back_color;
uniform vec4 back_color;

layout(std140) uniform Material {
    vec3 ambient;
    vec3 specular;
    float shininess;
};

uniform bool use_texture;
uniform sampler2D textureID;
uniform float texture_repeat;
uniform float fractional_repeat;

uniform bool highlight;
uniform bool selected;
uniform vec4 highlight_color;

in Data {
    vec2 texcoord;
    vec4 color;
    vec3 normal;
    vec3 position;
} DataIn;

out vec4 outputF;

void main() {
    vec4 color = DataIn.color;
    if (use_texture) {
        float repeat = texture_repeat + fractional_repeat / 100.0;
        color = texture(textureID, DataIn.texcoord * repeat);
    }
    if (selected || highlight)
        color = highlight_color;
    if (!lighting) {
        outputF = color;
        return;
    }
    vec3 normal;
    if (smooth_shading)
        normal = normalize(DataIn.normal);
    else // flat: the face's own normal from the screen-space derivatives of the position
        normal = normalize(cross(dFdx(DataIn.position), dFdy(DataIn.position)));
    vec3 view_dir = normalize(wCamPos - DataIn.position);
    bool back = dot(normal, view_dir) < 0.0;
    if (back && distinct_back_color)
        color = back_color;
    if (back && two_sides_lighting)
        normal = -normal;
    vec3 light_dir = normalize(wLightPos);
    float df = max(dot(light_dir, normal), 0.0);
    float sf = 0.0;
    if (df > 0.0) {
        vec3 half_vector = normalize(light_dir + view_dir);
        sf = pow(max(dot(half_vector, normal), 0.0), shininess);
    }
    outputF = vec4(color.rgb * df + specular * sf + ambient, color.a);
}
