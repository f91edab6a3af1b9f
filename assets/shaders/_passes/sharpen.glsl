void main() {
    vec3 c = texture(u_tex, v_uv).rgb;
    vec3 n = texture(u_tex, v_uv + vec2(0.0, u_rcp.y)).rgb + texture(u_tex, v_uv - vec2(0.0, u_rcp.y)).rgb +
             texture(u_tex, v_uv + vec2(u_rcp.x, 0.0)).rgb + texture(u_tex, v_uv - vec2(u_rcp.x, 0.0)).rgb;
    o = vec4(clamp(c + (c - 0.25 * n) * u_amount, 0.0, 1.0), 1.0);
}
