// What every rendered scene shares: the vector maths, the two lights and
// the viewer. Plain IEEE double arithmetic, square roots and integer powers
// only, so every build renders the same bytes.
#pragma once

#include <cmath>
#include <optional>

namespace highlights::scene {

struct Vec3 {
  double x, y, z;
};

inline Vec3 Normalised(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / length, v.y / length, v.z / length};
}

inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3 Mix(Vec3 a, Vec3 b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

inline Vec3 Scaled(Vec3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }

// x^n by repeated squaring: exact and library-independent, unlike pow().
inline double IntegerPower(double x, int n) {
  double result = 1.0;
  while (n > 0) {
    if (n & 1) result *= x;
    x *= x;
    n >>= 1;
  }
  return result;
}

// Where the line of sight through (x, y) meets an ellipsoid, seen from
// above: the height of the hit and the surface's normal there (the
// ellipsoid's gradient).
struct EllipsoidHit {
  double z;
  Vec3 normal;
};

inline std::optional<EllipsoidHit> HitEllipsoid(Vec3 centre, Vec3 radii, double x, double y) {
  const double dx = (x - centre.x) / radii.x;
  const double dy = (y - centre.y) / radii.y;
  const double q = dx * dx + dy * dy;
  if (q >= 1.0) return std::nullopt;
  const double dz = std::sqrt(1.0 - q);
  return EllipsoidHit{centre.z + radii.z * dz,
                      Normalised({dx / radii.x, dy / radii.y, dz / radii.z})};
}

struct Light {
  Vec3 direction;  // towards the light, normalised
  double intensity;
};

inline const Light kLights[] = {
    {Normalised({-0.55, -0.65, 0.75}), 0.80},  // key light, upper left
    {Normalised({0.70, -0.25, 0.65}), 0.30},   // fill light, right
};
inline constexpr double kAmbient = 0.08;
inline constexpr Vec3 kViewer = {0.0, 0.0, 1.0};

}  // namespace highlights::scene
