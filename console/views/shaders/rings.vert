#version 440
// The ring chart's corners: the chart's values pass through unchanged to every pixel.

layout(location = 0) in vec4 vertexCoord;
layout(location = 1) in vec2 chartCoord;
layout(location = 2) in vec4 sizeSweeps;
layout(location = 3) in vec4 shown;

layout(location = 0) out vec2 p;
layout(location = 1) flat out vec4 vSizeSweeps;
layout(location = 2) flat out vec4 vShown;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float trackAlpha;
    vec4 cpuA;
    vec4 cpuB;
    vec4 memA;
    vec4 memB;
    vec4 diskA;
    vec4 diskB;
};

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    p = chartCoord;
    vSizeSweeps = sizeSweeps;
    vShown = shown;
    gl_Position = qt_Matrix * vertexCoord;
}
