#pragma once
// Sine, cosine and arc tangent as the x87 FSINCOS, FSIN, FCOS and FPATAN instructions give
// them: evaluated at extended precision and rounded once to double. On x86 GCC the
// instructions themselves are used; elsewhere a long double evaluation stands in.

namespace vantrel::x87 {

double sin(double x);
double cos(double x);
struct SinCos { double sin, cos; };
SinCos sincos(double x);
// FPATAN: atan(y / x) with the quadrant of (x, y).
double atan2(double y, double x);
double atan(double x);

}  // namespace vantrel::x87
