/*
 * Renders a bowl of ellipsoid fruits as three matching layers: the diffuse colour, the specular
 * highlight, and an input picture that is their sum. RenderFruitScene averages four samples a
 * pixel; ShadeSample finds the fruit nearest the viewer at each sample point and lights it, or
 * falls back to the backdrop. Because both parts are computed separately before being added, the
 * true separation of the input is known. The remaining functions move top-down layers into and out
 * of bottom-up bitmaps.
 */
#include "tools/fruit_scene.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "image/dib_image.h"
#include "tools/scene_shading.h"

namespace highlights {
namespace {

using namespace scene;

// An ellipsoid seen by an orthographic camera looking down -z. Scene units
// are image heights: x runs right, y runs down, z towards the viewer.
struct Fruit {
  Vec3 centre;
  Vec3 radii;
  Vec3 albedo;  // red, green, blue reflectance
  // Scales the highlight only; the diffuse part does not depend on it.
  double specularStrength;
  int shininess;
};

// The two scales add up to 254, so a channel stays below 255 as long as albedo, diffuse light,
// specular strength and summed highlight are each at most 1. ShadeSample caps the diffuse light
// but not the highlight, so brighter lights or stronger fruits need these scales checked again.
constexpr double kDiffuseScale = 172.0;  // keeps diffuse + specular below 255
constexpr double kSpecularScale = 82.0;

// The bowl's contents; their order does not matter, the nearest hit wins.
const Fruit kFruits[] = {
    {{0.42, 0.56, 0.0}, {0.17, 0.16, 0.17}, {0.86, 0.07, 0.06}, 1.0, 40},      // red apple
    {{0.74, 0.60, 0.05}, {0.16, 0.16, 0.16}, {0.96, 0.46, 0.04}, 0.7, 24},     // orange
    {{1.02, 0.50, -0.05}, {0.19, 0.12, 0.12}, {0.93, 0.80, 0.07}, 0.9, 48},    // lemon
    {{0.58, 0.33, -0.10}, {0.14, 0.14, 0.14}, {0.22, 0.68, 0.10}, 1.0, 56},    // green apple
    {{0.96, 0.78, 0.08}, {0.075, 0.075, 0.075}, {0.46, 0.10, 0.56}, 1.0, 80},  // grapes
    {{1.10, 0.80, 0.06}, {0.075, 0.075, 0.075}, {0.46, 0.10, 0.56}, 1.0, 80},
    {{1.03, 0.90, 0.10}, {0.075, 0.075, 0.075}, {0.46, 0.10, 0.56}, 1.0, 80},
    {{0.89, 0.90, 0.04}, {0.075, 0.075, 0.075}, {0.46, 0.10, 0.56}, 1.0, 80},
    {{0.24, 0.82, 0.12}, {0.11, 0.11, 0.11}, {0.40, 0.08, 0.50}, 0.8, 32},  // plum
};

struct Shade {
  Vec3 diffuse;     // 0 .. 255 scale
  double specular;  // 0 .. 255 scale
};

// A dark backdrop: a blue-grey wall above a brown table, gently graded.
Shade Background(double y) {
  // The wall brightens downwards, from t = 0.75 at the top to about 0.97 at y = 0.62, where the
  // table starts at 1.0 and darkens to about 0.85 at the bottom edge. Neither has a specular part,
  // so there the input equals the diffuse layer.
  if (y < 0.62) {
    const double t = 0.75 + 0.35 * y;
    return {{7.0 * t, 12.0 * t, 34.0 * t}, 0.0};
  }
  const double t = 1.0 - 0.4 * (y - 0.62);
  return {{50.0 * t, 27.0 * t, 7.0 * t}, 0.0};
}

Shade ShadeSample(double x, double y) {
  const Fruit* nearest = nullptr;
  double nearestZ = -1e300;
  Vec3 normal = {0, 0, 1};
  for (const Fruit& fruit : kFruits) {
    const std::optional<EllipsoidHit> hit = HitEllipsoid(fruit.centre, fruit.radii, x, y);
    // Larger z is closer to the viewer. On an exact tie the fruit listed first stays.
    if (!hit || hit->z <= nearestZ) continue;
    nearestZ = hit->z;
    nearest = &fruit;
    normal = hit->normal;
  }
  if (nearest == nullptr) return Background(y);

  // Ambient light is the starting value, so sides turned away from every light still show their
  // colour.
  double lambert = kAmbient;
  double phong = 0.0;
  for (const Light& light : kLights) {
    const double facing = Dot(normal, light.direction);
    // A light behind the surface adds neither diffuse light nor a highlight.
    if (facing <= 0.0) continue;
    lambert += light.intensity * facing;
    // The highlight peaks where the normal lies along the direction midway between light and
    // viewer (Blinn-Phong).
    const Vec3 halfway = Normalised({light.direction.x + kViewer.x, light.direction.y + kViewer.y,
                                     light.direction.z + kViewer.z});
    const double alignment = Dot(normal, halfway);
    if (alignment > 0.0) {
      phong += light.intensity * IntegerPower(alignment, nearest->shininess);
    }
  }
  // Several lights can add up to more than 1; the cap keeps the diffuse part within kDiffuseScale.
  // The highlight below is not multiplied by the albedo, so it is the same in all three channels.
  lambert = std::min(lambert, 1.0);
  const Vec3& a = nearest->albedo;
  return {
      {kDiffuseScale * a.x * lambert, kDiffuseScale * a.y * lambert, kDiffuseScale * a.z * lambert},
      kSpecularScale * nearest->specularStrength * phong};
}

// Rounds halves up, then clamps before the cast, since converting an out-of-range double to a byte
// is undefined: 127.5 gives 128 and 300 gives 255.
uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

}  // namespace

FruitScene RenderFruitScene(int width, int height) {
  FruitScene scene;
  scene.width = width;
  scene.height = height;
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  scene.input.resize(3 * pixelCount);
  scene.diffuse.resize(3 * pixelCount);
  scene.specular.resize(pixelCount);
  // An empty picture returns here, before the divisions by `height`.
  if (pixelCount == 0) return scene;

  // The composition is laid out for 4:3; other aspects are centred on it.
  const double unit = 1.0 / height;
  // A 400x300 picture gets offset 0. A 300x300 one gets about 0.167 and shows x from 0.167 to
  // 1.167, losing the same amount on both sides; a wider picture gets a negative offset and shows
  // more backdrop at each side.
  const double xOffset = (4.0 / 3.0 - static_cast<double>(width) / height) / 2.0;
  // 2 x 2 samples per pixel smooth the outlines.
  const double offsets[2] = {0.25, 0.75};
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      Vec3 diffuse = {0, 0, 0};
      double specular = 0.0;
      for (double oy : offsets) {
        for (double ox : offsets) {
          const Shade s = ShadeSample(xOffset + (column + ox) * unit, (row + oy) * unit);
          diffuse = {diffuse.x + s.diffuse.x, diffuse.y + s.diffuse.y, diffuse.z + s.diffuse.z};
          specular += s.specular;
        }
      }
      diffuse = {diffuse.x / 4.0, diffuse.y / 4.0, diffuse.z / 4.0};
      specular /= 4.0;
      const size_t p = static_cast<size_t>(row) * width + column;
      const double channels[3] = {diffuse.x, diffuse.y, diffuse.z};
      for (int c = 0; c < 3; ++c) {
        scene.diffuse[3 * p + c] = ToByte(channels[c]);
        // The sum is rounded once from the exact values, so it can differ by one from the sum of
        // the stored layers: 10.5 and 3.5 are stored as 11 and 4, but the input gets 14.
        scene.input[3 * p + c] = ToByte(channels[c] + specular);
      }
      scene.specular[p] = ToByte(specular);
    }
  }
  return scene;
}

// `rgb` must hold 3 * width * height bytes, top row first. The result is null when the bitmap has
// no pixel memory.
std::unique_ptr<DibImage> ColourLayerToDib(int width, int height, const std::vector<uint8_t>& rgb) {
  auto image = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
  if (image->pixels == nullptr) return nullptr;
  for (int row = 0; row < height; ++row) {
    // Bitmaps store the bottom row first and each pixel as blue, green, red.
    uint8_t* out = image->pixels + static_cast<size_t>(height - 1 - row) * image->rowStride;
    const uint8_t* in = rgb.data() + static_cast<size_t>(row) * width * 3;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  return image;
}

// The inverse of ColourLayerToDib. It reads three bytes a pixel and counts rows from the bottom,
// so the image must be 24-bit with a positive height.
std::vector<uint8_t> DibToColourLayer(const DibImage& image) {
  const int width = image.header.biWidth, height = image.header.biHeight;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = image.pixels + static_cast<size_t>(height - 1 - row) * image.rowStride;
    uint8_t* out = rgb.data() + static_cast<size_t>(row) * width * 3;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  return rgb;
}

std::unique_ptr<DibImage> GreyLayerToDib(int width, int height, const std::vector<uint8_t>& grey) {
  auto image = std::make_unique<DibImage>(width, height, 8, kFileTypeBmp);
  if (image->pixels == nullptr) return nullptr;
  // The pixels of an 8-bit bitmap are palette indices, so the palette has to be filled for them to
  // show as greys.
  image->FillGrayPalette();
  for (int row = 0; row < height; ++row) {
    uint8_t* out = image->pixels + static_cast<size_t>(height - 1 - row) * image->rowStride;
    // Copies `width` bytes and not a whole stride, because the layer's rows have no padding.
    std::copy_n(grey.data() + static_cast<size_t>(row) * width, width, out);
  }
  return image;
}

}  // namespace highlights
