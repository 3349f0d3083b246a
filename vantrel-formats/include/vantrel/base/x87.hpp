#pragma once
// Sine, cosine and arc tangent as the x87 FSINCOS, FSIN, FCOS and FPATAN instructions give
// them: evaluated at extended precision and rounded once to double. On x86 GCC the
// instructions themselves are used; elsewhere a long double evaluation stands in.
//
// The instruction results are not the correctly rounded ones: FSIN and friends reduce their
// argument against a 66-bit value of pi, so near multiples of pi (and for large arguments) they
// differ from a modern libm, e.g. sin(3.141592653589793) is 1.2246063538223773e-16 here and
// 1.2246467991473532e-16 in libm. The game's results depend on exactly these values.
//
// FSIN, FCOS and FSINCOS take only |x| < 2^63 (they set C2 and leave the operand otherwise).
// Larger finite arguments are first reduced with FPREM1 against 2 × the x87's own pi (FLDPI),
// the reduction the x87 libraries do, then passed to the instruction. NaN gives NaN and an
// infinity gives NaN. The results assume round-to-nearest, the default rounding control; the
// precision control does not affect these instructions.

namespace vantrel::x87 {

// True where the results come from the x87 instructions themselves. Defining
// VANTREL_X87_PORTABLE_ONLY builds the stand-in on x86 too, to check it there.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(VANTREL_X87_PORTABLE_ONLY)
#define VANTREL_X87_NATIVE 1
inline constexpr bool native = true;
#else
#define VANTREL_X87_NATIVE 0
inline constexpr bool native = false;
#endif

double sin(double x);
double cos(double x);
struct SinCos { double sin, cos; };
SinCos sincos(double x);
// FPATAN: atan(y / x) with the quadrant of (x, y).
double atan2(double y, double x);
double atan(double x);

// The stand-in for other targets: the C library's long double functions rounded to double.
// Built everywhere, so that it stays compiled and can be compared with the instructions. It
// agrees with them to within one unit in the last place on ordinary arguments, but not bit for
// bit (libm reduces arguments against an exact pi).
namespace portable {
double sin(double x);
double cos(double x);
SinCos sincos(double x);
double atan2(double y, double x);
double atan(double x);
}  // namespace portable

}  // namespace vantrel::x87
