#include "tools/truth_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "tools/fruit_scene.h"
#include "tools/scene_shading.h"

namespace highlights {
namespace {

using namespace scene;

// A hash of two integer coordinates into [0, 1).
double CellHash(long i, long j) {
  uint32_t h = static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<double>(h & 0xffffff) / 16777216.0;
}

// Smooth value noise in [0, 1): hashed lattice values blended with a
// cubic fade, which needs only multiplications.
double ValueNoise(double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  const long i = static_cast<long>(fx), j = static_cast<long>(fy);
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3.0 - 2.0 * tx), sy = ty * ty * (3.0 - 2.0 * ty);
  const double top = CellHash(i, j) + (CellHash(i + 1, j) - CellHash(i, j)) * sx;
  const double bottom = CellHash(i, j + 1) + (CellHash(i + 1, j + 1) - CellHash(i, j + 1)) * sx;
  return top + (bottom - top) * sy;
}

// How a surface's reflectance varies over it.
enum class Pattern {
  kPlain,    // `albedo` everywhere
  kSpeckle,  // `albedo` with blotches of `second`
  kWood,     // bands between `albedo` and `second`, warped by noise
  kGingham,  // checks: `albedo`, `second` where two bands cross, their mix elsewhere
  kStripes,  // vertical bands of `albedo` and `second`
  kPores,    // `albedo` varied by fine noise
};

struct Material {
  Vec3 albedo;
  Vec3 second = {0, 0, 0};
  Pattern pattern = Pattern::kPlain;
  double frequency = 0.0;  // of the pattern, per image height
  double specularStrength = 0.0;
  int shininess = 1;
};

Vec3 Reflectance(const Material& m, double x, double y) {
  switch (m.pattern) {
    case Pattern::kPlain:
      return m.albedo;
    case Pattern::kSpeckle: {
      const double n = ValueNoise(x * m.frequency, y * m.frequency);
      return Mix(m.albedo, m.second, n > 0.62 ? 1.0 : (n > 0.55 ? (n - 0.55) / 0.07 : 0.0));
    }
    case Pattern::kWood: {
      const double warp = 0.6 * ValueNoise(x * 6.0, y * 40.0);
      const double t = y * m.frequency + warp;
      const double band = t - std::floor(t);
      return Mix(m.albedo, m.second, band < 0.5 ? 2.0 * band : 2.0 - 2.0 * band);
    }
    case Pattern::kGingham: {
      const bool across = static_cast<long>(std::floor(x * m.frequency)) % 2 == 0;
      const bool down = static_cast<long>(std::floor(y * m.frequency)) % 2 == 0;
      if (across && down) return m.second;
      if (across || down) return Mix(m.albedo, m.second, 0.45);
      return m.albedo;
    }
    case Pattern::kStripes: {
      const double t = x * m.frequency;
      return (t - std::floor(t)) < 0.5 ? m.albedo : m.second;
    }
    case Pattern::kPores:
      return Scaled(m.albedo, 0.88 + 0.24 * ValueNoise(x * m.frequency, y * m.frequency));
  }
  return m.albedo;
}

// An ellipsoid seen by an orthographic camera looking down -z. Scene units
// are image heights: x runs right, y runs down, z towards the viewer.
struct Body {
  Vec3 centre;
  Vec3 radii;
  Material material;
};

// A wall above the horizon and a table (or cloth) below it, the table a
// gently curved surface so that a glossy one shows one broad highlight
// rather than an even sheen.
struct Layout {
  Material wall;
  Material table;
  double horizon = 0.6;
  std::vector<Body> bodies;
  double diffuseScale = 172.0;
  double specularScale = 82.0;
};

struct Shade {
  Vec3 diffuse;     // 0 .. 255 scale, not clipped
  double specular;  // 0 .. 255 scale, not clipped
};

Shade Lit(const Material& m, Vec3 normal, double x, double y, const Layout& layout) {
  double lambert = kAmbient;
  double phong = 0.0;
  for (const Light& light : kLights) {
    const double facing = Dot(normal, light.direction);
    if (facing <= 0.0) continue;
    lambert += light.intensity * facing;
    const Vec3 halfway = Normalised({light.direction.x + kViewer.x, light.direction.y + kViewer.y,
                                     light.direction.z + kViewer.z});
    const double alignment = Dot(normal, halfway);
    if (alignment > 0.0) phong += light.intensity * IntegerPower(alignment, m.shininess);
  }
  lambert = std::min(lambert, 1.0);
  return {Scaled(Reflectance(m, x, y), layout.diffuseScale * lambert),
          layout.specularScale * m.specularStrength * phong};
}

Shade ShadeSample(const Layout& layout, double x, double y) {
  const Body* nearest = nullptr;
  double nearestZ = -1e300;
  Vec3 normal = {0, 0, 1};
  for (const Body& body : layout.bodies) {
    const std::optional<EllipsoidHit> hit = HitEllipsoid(body.centre, body.radii, x, y);
    if (!hit || hit->z <= nearestZ) continue;
    nearestZ = hit->z;
    nearest = &body;
    normal = hit->normal;
  }
  if (nearest != nullptr) return Lit(nearest->material, normal, x, y, layout);
  if (y < layout.horizon) return Lit(layout.wall, {0, 0, 1}, x, y, layout);
  const double depth = y - layout.horizon;
  const Vec3 tableNormal = Normalised({0.9 * (x - 0.45), -0.55 + 1.1 * depth, 0.85});
  return Lit(layout.table, tableNormal, x, y, layout);
}

uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

void Render(const Layout& layout, TruthScene& scene) {
  const int width = scene.width, height = scene.height;
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  scene.input.assign(3 * pixelCount, 0);
  scene.diffuse.assign(3 * pixelCount, 0);
  scene.specular.assign(pixelCount, 0);
  const double unit = 1.0 / height;
  const double xOffset = (4.0 / 3.0 - static_cast<double>(width) / height) / 2.0;
  const double offsets[2] = {0.25, 0.75};
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      Vec3 diffuse = {0, 0, 0};
      double specular = 0.0;
      for (double oy : offsets) {
        for (double ox : offsets) {
          const Shade s = ShadeSample(layout, xOffset + (column + ox) * unit, (row + oy) * unit);
          diffuse = {diffuse.x + s.diffuse.x, diffuse.y + s.diffuse.y, diffuse.z + s.diffuse.z};
          specular += s.specular;
        }
      }
      diffuse = Scaled(diffuse, 0.25);
      specular *= 0.25;
      const size_t p = static_cast<size_t>(row) * width + column;
      const double channels[3] = {diffuse.x, diffuse.y, diffuse.z};
      const uint8_t specularByte = ToByte(specular);
      for (int c = 0; c < 3; ++c) {
        const uint8_t diffuseByte = ToByte(channels[c]);
        scene.diffuse[3 * p + c] = diffuseByte;
        // The camera adds the rounded layers and clips at 255.
        scene.input[3 * p + c] = static_cast<uint8_t>(std::min(diffuseByte + specularByte, 255));
      }
      scene.specular[p] = specularByte;
    }
  }
}

const Material kCreamWall = {{0.925, 0.935, 0.83}};
const Material kLinen = {{0.90, 0.87, 0.80}};
const Material kRedApple = {{0.86, 0.07, 0.06}, {}, Pattern::kPlain, 0, 1.0, 40};
const Material kLemon = {{0.93, 0.80, 0.07}, {}, Pattern::kPlain, 0, 0.9, 48};

// White and pale objects on a cream wall and a linen cloth: a glazed white
// plate whose highlights clip at 255, an egg, a pale pink vase, a pale blue
// bowl, with a red apple and a lemon on the plate.
Layout PaleLayout() {
  Layout l;
  l.wall = kCreamWall;
  l.table = kLinen;
  l.horizon = 0.58;
  l.diffuseScale = 240.0;
  l.specularScale = 90.0;
  l.bodies = {
      {{0.66, 0.80, -0.10},
       {0.40, 0.14, 0.05},
       {{0.93, 0.93, 0.91}, {}, Pattern::kPlain, 0, 0.9, 30}},
      {{0.50, 0.72, 0.02},
       {0.08, 0.10, 0.08},
       {{0.95, 0.90, 0.80}, {}, Pattern::kPlain, 0, 0.35, 16}},
      {{1.05, 0.40, -0.20},
       {0.13, 0.24, 0.13},
       {{0.95, 0.80, 0.82}, {}, Pattern::kPlain, 0, 1.0, 90}},
      {{0.22, 0.50, -0.15},
       {0.15, 0.10, 0.15},
       {{0.74, 0.82, 0.95}, {}, Pattern::kPlain, 0, 0.6, 12}},
      {{0.72, 0.74, 0.05}, {0.09, 0.09, 0.09}, kRedApple},
      {{0.88, 0.78, 0.04}, {0.10, 0.065, 0.065}, kLemon},
  };
  return l;
}

// Grey objects: stones and a pewter jug on a dark glossy table with one
// broad highlight, before a mid-grey wall; one green apple for colour.
Layout GreyLayout() {
  Layout l;
  l.wall = {{0.45, 0.45, 0.46}};
  l.table = {{0.30, 0.30, 0.30}, {}, Pattern::kPlain, 0, 0.45, 6};
  l.horizon = 0.6;
  l.diffuseScale = 220.0;
  l.specularScale = 80.0;
  l.bodies = {
      {{0.40, 0.66, 0.0},
       {0.13, 0.12, 0.13},
       {{0.62, 0.62, 0.61}, {}, Pattern::kPlain, 0, 0.8, 40}},
      {{0.70, 0.72, 0.05},
       {0.10, 0.09, 0.10},
       {{0.82, 0.82, 0.80}, {}, Pattern::kPlain, 0, 1.0, 70}},
      {{0.98, 0.50, -0.1},
       {0.14, 0.24, 0.14},
       {{0.50, 0.55, 0.60}, {}, Pattern::kPlain, 0, 1.1, 25}},
      {{0.20, 0.80, 0.1},
       {0.08, 0.07, 0.08},
       {{0.22, 0.22, 0.23}, {}, Pattern::kPlain, 0, 1.0, 50}},
      {{0.62, 0.40, -0.2},
       {0.11, 0.11, 0.11},
       {{0.22, 0.68, 0.10}, {}, Pattern::kPlain, 0, 1.0, 56}},
  };
  return l;
}

// Textured surfaces: a varnished wood table, a striped wallpaper, a red and
// white gingham napkin, a speckled stone, an orange with fine pores and a
// white mug.
Layout TexturedLayout() {
  Layout l;
  l.wall = {{0.88, 0.86, 0.78}, {0.70, 0.78, 0.86}, Pattern::kStripes, 14.0};
  l.table = {{0.58, 0.36, 0.17}, {0.40, 0.22, 0.09}, Pattern::kWood, 9.0, 0.35, 10};
  l.horizon = 0.55;
  l.diffuseScale = 215.0;
  l.specularScale = 85.0;
  l.bodies = {
      {{0.36, 0.84, -0.1},
       {0.26, 0.10, 0.03},
       {{0.93, 0.92, 0.90}, {0.80, 0.12, 0.12}, Pattern::kGingham, 30.0, 0.0, 1}},
      {{0.66, 0.62, 0.05},
       {0.12, 0.11, 0.12},
       {{0.60, 0.58, 0.55}, {0.30, 0.29, 0.28}, Pattern::kSpeckle, 40.0, 0.7, 30}},
      {{0.92, 0.70, 0.05},
       {0.11, 0.11, 0.11},
       {{0.96, 0.46, 0.04}, {}, Pattern::kPores, 160.0, 0.8, 24}},
      {{1.12, 0.45, -0.1},
       {0.10, 0.17, 0.10},
       {{0.94, 0.94, 0.93}, {}, Pattern::kPlain, 0, 1.0, 60}},
      {{0.36, 0.62, 0.1}, {0.07, 0.07, 0.07}, kRedApple},
  };
  return l;
}

// Sensor noise: every sample of the input gets its own roughly normal error
// (a sum of four uniform draws, standard deviation 3 levels).
void AddNoise(std::vector<uint8_t>& samples) {
  uint32_t state = 0x9e3779b9u;
  auto uniform = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
  };
  for (uint8_t& sample : samples) {
    const double error = 5.2 * (uniform() + uniform() + uniform() + uniform());
    sample = ToByte(sample + error);
  }
}

}  // namespace

bool JpegRoundTrip(std::vector<uint8_t>& rgb, int width, int height, int quality) {
  namespace fmt = highlights::formats;
  const std::unique_ptr<DibImage> image = ColourLayerToDib(width, height, rgb);
  if (image == nullptr) return false;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return false;
  const bool written =
      fmt::WriteImage(*image, fmt::Format::kJpeg, file, {.quality = quality}).ok() &&
      std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
  fmt::DecodedImage decoded;
  if (written) decoded = fmt::ReadImage(file);
  std::fclose(file);
  if (!written || !decoded.status.ok()) return false;
  const DibImage& back = *decoded.image;
  if (back.header.biWidth != width || back.header.biHeight != height ||
      back.header.biBitCount != 24) {
    return false;
  }
  rgb = DibToColourLayer(back);
  return true;
}

namespace {

// Rec. 601 luma of row-major RGB, rounded; the weights sum to 1, so the
// luma of diffuse + specular is the luma of the diffuse plus the specular.
std::vector<uint8_t> GreyOf(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> grey(rgb.size());
  for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
    const uint8_t luma = ToByte(0.299 * rgb[p] + 0.587 * rgb[p + 1] + 0.114 * rgb[p + 2]);
    grey[p] = grey[p + 1] = grey[p + 2] = luma;
  }
  return grey;
}

}  // namespace

const std::vector<std::string>& TruthSceneNames() {
  static const std::vector<std::string> names = {"fruit", "pale", "grey",         "textured",
                                                 "noisy", "jpeg", "no-highlight", "grey-picture"};
  return names;
}

bool RenderTruthScene(const std::string& name, int width, int height, TruthScene& scene) {
  if (width < 1 || height < 1) return false;
  scene.name = name;
  scene.width = width;
  scene.height = height;
  if (name == "fruit") {
    FruitScene fruit = RenderFruitScene(width, height);
    scene.input = std::move(fruit.input);
    scene.diffuse = std::move(fruit.diffuse);
    scene.specular = std::move(fruit.specular);
    return true;
  }
  if (name == "pale" || name == "noisy" || name == "jpeg") {
    Render(PaleLayout(), scene);
    if (name == "noisy") AddNoise(scene.input);
    return name != "jpeg" || JpegRoundTrip(scene.input, width, height, 80);
  }
  if (name == "grey") {
    Render(GreyLayout(), scene);
    return true;
  }
  if (name == "textured") {
    Render(TexturedLayout(), scene);
    return true;
  }
  if (name == "no-highlight") {
    Layout layout = TexturedLayout();
    for (Body& body : layout.bodies) body.material.specularStrength = 0.0;
    layout.table.specularStrength = 0.0;
    Render(layout, scene);
    return true;
  }
  if (name == "grey-picture") {
    Render(PaleLayout(), scene);
    // A black-and-white photograph of the pale scene, highlights and all.
    scene.input = GreyOf(scene.input);
    std::vector<uint8_t> diffuse = GreyOf(scene.diffuse);
    scene.diffuse = std::move(diffuse);
    return true;
  }
  return false;
}

}  // namespace highlights
