// Arithmetic of the gentle pass that gives the same bits on every machine:
// built from + - * / and sqrt alone (each rounded once, never fused), so
// that no library routine chosen by the CPU at load time can change a
// result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace highlights::gentle {

// e^-x for x >= 0: the Taylor series of e^-(x / 1024), squared ten times.
// Relative error below 1e-10 up to x = 40, beyond which it is 0.
inline double NegExp(double x) {
  if (!(x < 40.0)) return 0.0;
  if (x <= 0.0) return 1.0;
  const double y = x / 1024.0;
  double t = 1.0 - y * (1.0 - y * (0.5 - y * (1.0 / 6 - y * (1.0 / 24 - y * (1.0 / 120 - y / 720)))));
  for (int i = 0; i < 10; ++i) t *= t;
  return t;
}

// The hue of a colour in degrees, [0, 360), by the hexagon of the largest
// and smallest samples; -1 for a colour without range.
inline double HueDegrees(double c0, double c1, double c2) {
  const double hi = std::max({c0, c1, c2});
  const double lo = std::min({c0, c1, c2});
  const double range = hi - lo;
  if (!(range > 0.0)) return -1.0;
  double h;
  if (hi == c0) {
    h = (c1 - c2) / range;
    if (h < 0.0) h += 6.0;
  } else if (hi == c1) {
    h = (c2 - c0) / range + 2.0;
  } else {
    h = (c0 - c1) / range + 4.0;
  }
  return 60.0 * h;
}

// The distance of two hues around the circle, in degrees.
inline double HueDistance(double a, double b) {
  const double d = a > b ? a - b : b - a;
  return d > 180.0 ? 360.0 - d : d;
}

// The median of `values` (reordered); 0 for none. Of an even count, the
// upper of the two middle values: a value of the set, whatever the order.
inline double MedianOf(double* values, size_t count) {
  if (count == 0) return 0.0;
  std::nth_element(values, values + count / 2, values + count);
  return values[count / 2];
}

// Solves the n x n system a x = b (a row-major, both overwritten) by
// elimination with partial pivoting; false when it is singular.
template <int n>
bool SolveLinear(double (&a)[n][n], double (&b)[n], double (&x)[n]) {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if ((a[r][col] < 0 ? -a[r][col] : a[r][col]) >
          (a[pivot][col] < 0 ? -a[pivot][col] : a[pivot][col])) {
        pivot = r;
      }
    }
    const double p = a[pivot][col];
    if (!(p > 1e-12 || p < -1e-12)) return false;
    if (pivot != col) {
      for (int k = 0; k < n; ++k) std::swap(a[pivot][k], a[col][k]);
      std::swap(b[pivot], b[col]);
    }
    for (int r = col + 1; r < n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int k = col; k < n; ++k) a[r][k] -= f * a[col][k];
      b[r] -= f * b[col];
    }
  }
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < n; ++k) s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  return true;
}

}  // namespace highlights::gentle
