#include "image/formats/grey_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>

namespace highlights::formats {
namespace {

struct ContextDeleter {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileDeleter {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};

}  // namespace

std::vector<uint8_t> GreyProfileFor(std::span<const uint8_t> colour) {
  if (colour.empty() || colour.size() > UINT32_MAX) return {};
  // A context of its own, so that nothing of lcms2's is shared between
  // threads or left behind.
  const std::unique_ptr<_cmsContext_struct, ContextDeleter> context(
      cmsCreateContext(nullptr, nullptr));
  if (context == nullptr) return {};
  const std::unique_ptr<void, ProfileDeleter> input(cmsOpenProfileFromMemTHR(
      context.get(), colour.data(), static_cast<cmsUInt32Number>(colour.size())));
  if (input == nullptr) return {};
  if (cmsGetColorSpace(input.get()) == cmsSigGrayData) return {colour.begin(), colour.end()};
  if (cmsGetColorSpace(input.get()) != cmsSigRgbData || !cmsIsMatrixShaper(input.get())) return {};
  const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(input.get(), cmsSigGreenTRCTag));
  if (curve == nullptr) return {};
  // The connection space's white is D50 for every profile: equal red, green
  // and blue land on it at the luminance the curve gives.
  const std::unique_ptr<void, ProfileDeleter> grey(
      cmsCreateGrayProfileTHR(context.get(), cmsD50_xyY(), curve));
  cmsUInt32Number size = 0;
  if (grey == nullptr || !cmsSaveProfileToMem(grey.get(), nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(grey.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  // lcms2 dates a profile it makes by the clock; the grey one takes the
  // colour profile's date instead, so that its bytes, and the outputs that
  // carry it, depend on the input alone. No profile ID (an MD5 over the
  // header) is set that the date would have to agree with.
  constexpr size_t kDateAt = 24, kDateBytes = 12, kIdAt = 84, kIdBytes = 16, kHeaderBytes = 128;
  if (bytes.size() < kHeaderBytes || colour.size() < kHeaderBytes) return {};
  for (size_t i = kIdAt; i < kIdAt + kIdBytes; ++i) {
    if (bytes[i] != 0) return {};
  }
  std::copy_n(colour.begin() + kDateAt, kDateBytes, bytes.begin() + kDateAt);
  return bytes;
}

}  // namespace highlights::formats
