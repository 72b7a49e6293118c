#version 440
// The three-ring chart in one pass: CPU outermost, then memory, then disk. Each ring is a track
// and, over it, an arc from 12 o'clock clockwise with round ends, shaded with the ring's
// gradient from the top-left to the bottom-right of its square. The chart's side, sweeps and
// opacities arrive from its vertices, so that every chart shares one material.

layout(location = 0) in vec2 p;
layout(location = 1) flat in vec4 vSizeSweeps; // x the chart's side, yzw the sweeps (cpu, memory, disk)
layout(location = 2) flat in vec4 vShown;      // xyz the arcs' opacities
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float trackAlpha;  // the track's white strength
    vec4 cpuA;
    vec4 cpuB;
    vec4 memA;
    vec4 memB;
    vec4 diskA;
    vec4 diskB;
};

const float TAU = 6.28318530718;

// Signed distance to an arc of radius r and half width hw from angle 0 to sweep (fraction of a
// turn, clockwise from 12 o'clock) with round ends.
float arcDistance(vec2 p, float r, float hw, float sweep)
{
    float d = length(p);
    if (sweep >= 1.0)
        return abs(d - r) - hw;
    float a = atan(p.x, -p.y);
    if (a < 0.0)
        a += TAU;
    float end = sweep * TAU;
    if (a <= end)
        return abs(d - r) - hw;
    vec2 c0 = vec2(0.0, -r);
    vec2 c1 = r * vec2(sin(end), -cos(end));
    return min(length(p - c0), length(p - c1)) - hw;
}

vec4 over(vec4 top, vec4 below)
{
    return top + below * (1.0 - top.a);
}

vec4 ring(vec2 p, float r, float w, float sweep, float alpha, vec4 a, vec4 b, vec4 below)
{
    float hw = w * 0.5;
    float track = clamp(0.5 - (abs(length(p) - r) - hw), 0.0, 1.0);
    vec4 c = over(vec4(1.0) * trackAlpha * track, below);
    if (sweep > 0.0) {
        float cover = clamp(0.5 - arcDistance(p, r, hw, sweep), 0.0, 1.0);
        float R = r + hw;
        float t = clamp((p.x + p.y + 2.0 * R) / (4.0 * R), 0.0, 1.0);
        vec4 g = mix(a, b, t);
        float k = cover * alpha * g.a;
        c = over(vec4(g.rgb * k, k), c);
    }
    return c;
}

void main()
{
    float size = vSizeSweeps.x;
    float w = 0.075 * size;
    vec4 c = vec4(0.0);
    c = ring(p, size * 0.5 - w * 0.5 - 1.0, w, vSizeSweeps.y, vShown.x, cpuA, cpuB, c);
    c = ring(p, size * 0.5 - w * 1.75 - 1.0, w, vSizeSweeps.z, vShown.y, memA, memB, c);
    c = ring(p, size * 0.5 - w * 3.0 - 1.0, w, vSizeSweeps.w, vShown.z, diskA, diskB, c);
    fragColor = c * qt_Opacity;
}
