#version 440
// A glass panel: the blurred stage behind it, a little more saturated, under the glass tint,
// clipped to the panel's rounded rectangle.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 area;    // the panel's part of the blurred texture: x, y, width, height in 0…1
    vec2 size;    // the panel in pixels
    float radius;
    vec4 tint;    // the glass colour with its strength in alpha
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    vec3 behind = texture(source, area.xy + qt_TexCoord0 * area.zw).rgb;
    float luma = dot(behind, vec3(0.2126, 0.7152, 0.0722));
    behind = clamp(mix(vec3(luma), behind, 1.5), 0.0, 1.0);
    vec3 colour = mix(behind, tint.rgb, tint.a);

    vec2 p = qt_TexCoord0 * size;
    vec2 half_ = size * 0.5;
    vec2 q = abs(p - half_) - (half_ - vec2(radius));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    float cover = clamp(0.5 - d, 0.0, 1.0);
    fragColor = vec4(colour, 1.0) * cover * qt_Opacity;
}
