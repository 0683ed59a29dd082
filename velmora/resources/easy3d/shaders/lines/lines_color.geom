#version 150 core
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

uniform vec2 viewport; // pixels
uniform float width;   // pixels

in vec4 vColor[];
out vec4 gColor;

void main() {
    vec4 p0 = gl_in[0].gl_Position;
    vec4 p1 = gl_in[1].gl_Position;
    // Cut the segment at the near side so that the division below stays defined.
    const float eps = 1e-5;
    if (p0.w < eps && p1.w < eps)
        return;
    if (p0.w < eps)
        p0 = mix(p0, p1, (eps - p0.w) / (p1.w - p0.w));
    if (p1.w < eps)
        p1 = mix(p1, p0, (eps - p1.w) / (p0.w - p1.w));
    vec2 s0 = p0.xy / p0.w * viewport * 0.5;
    vec2 s1 = p1.xy / p1.w * viewport * 0.5;
    vec2 dir = s1 - s0;
    if (length(dir) < 1e-6)
        dir = vec2(1.0, 0.0);
    vec2 n = normalize(vec2(-dir.y, dir.x)) * max(width, 1.0) * 0.5 / (viewport * 0.5);
    gColor = vColor[0];
    gl_Position = vec4(p0.xy + n * p0.w, p0.zw);
    EmitVertex();
    gl_Position = vec4(p0.xy - n * p0.w, p0.zw);
    EmitVertex();
    gColor = vColor[1];
    gl_Position = vec4(p1.xy + n * p1.w, p1.zw);
    EmitVertex();
    gl_Position = vec4(p1.xy - n * p1.w, p1.zw);
    EmitVertex();
    EndPrimitive();
}
