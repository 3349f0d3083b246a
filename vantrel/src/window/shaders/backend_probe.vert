#version 450
// The backend probe's vertex stage: the vertex index as the clip x.
void main() { gl_Position = vec4(float(gl_VertexIndex), 0.0, 0.0, 1.0); }
