// highlights._core: the library for NumPy arrays.
//
// Arrays are read where they lie whenever the library can address them
// (pixels 3 bytes apart, samples 1 byte apart in either direction, rows any
// distance apart in either direction); anything else is copied once into a
// C-ordered array first. The outputs are new C-ordered arrays that the
// library writes directly. Every pass runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "files/picture_files.h"
#include "highlights/highlights.h"
#include "library/picture_reading.h"

namespace py = pybind11;

namespace {

// Runs the object's own __repr__, so an exception raised there replaces the message being built.
std::string Repr(py::handle object) { return py::repr(object).cast<std::string>(); }

// One of a few words given for the option `name`; ValueError for anything
// else, a non-string included.
std::string WordOf(py::handle value, const char* name, const char* rule) {
  // Settles only that the value is a string. Which words are allowed is for the calling parser,
  // which raises the same message for an unknown word.
  if (py::isinstance<py::str>(value)) {
    std::string word = value.cast<std::string>();
    return word;
  }
  throw py::value_error(std::string(name) + " must be " + rule + ", not " + Repr(value));
}

// The comparison is exact: 'RGB' or ' rgb' is refused like any other unknown word.
highlights::ChannelOrder ParseOrder(py::handle order) {
  constexpr const char* kRule = "'rgb' or 'bgr'";
  const std::string word = WordOf(order, "order", kRule);
  if (word == "rgb") return highlights::ChannelOrder::kRgb;
  if (word == "bgr") return highlights::ChannelOrder::kBgr;
  throw py::value_error(std::string("order must be ") + kRule + ", not " + Repr(order));
}

// A number given for the option `name`, as a double; ValueError when it is
// not a real number.
double NumberOf(py::handle value, const char* name, const char* requirement) {
  // Python's bool is a kind of int, so without the first test True would pass as 1.0.
  if (!py::isinstance<py::bool_>(value) && PyNumber_Check(value.ptr()) &&
      !PyComplex_Check(value.ptr())) {
    const double number = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 may also be the real value, so only the
    // pending exception tells them apart. An int too large for a double, such as 10**400, fails
    // here. Its exception is cleared so that the ValueError below takes its place.
    if (!(number == -1.0 && PyErr_Occurred())) return number;
    PyErr_Clear();
  }
  throw py::value_error(std::string(name) + " must be " + requirement + ", not " + Repr(value));
}

// The default method's name, as Python's default of every `method`.
std::string DefaultMethodName() {
  return std::string(highlights::MethodName(highlights::kDefaultMethod));
}

// A whole number from `least` to `most` given for the option `name` (not a
// bool); ValueError naming `rule` for anything else.
int32_t WholeNumberOf(py::handle value, const char* name, long long least, long long most,
                      const char* rule) {
  const bool whole = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
  const long long number = whole ? PyLong_AsLongLong(value.ptr()) : 0;
  if (whole && number == -1 && PyErr_Occurred()) PyErr_Clear();
  if (!whole || number < least || number > most) {
    throw py::value_error(std::string(name) + " must be " + rule + ", not " + Repr(value));
  }
  return static_cast<int32_t>(number);
}

highlights::Method ParseMethod(py::handle method) {
  std::string rule;  // "'ratio' or 'gentle'"
  for (const highlights::Method known : highlights::kMethods) {
    if (!rule.empty()) rule += " or ";
    rule.append("'").append(highlights::MethodName(known)).append("'");
  }
  const std::string word = WordOf(method, "method", rule.c_str());
  if (const std::optional<highlights::Method> named = highlights::MethodNamed(word)) return *named;
  throw py::value_error("method must be " + rule + ", not " + Repr(method));
}

highlights::Options ParseOptions(py::handle percentile, py::handle threshold, py::handle threads,
                                 py::handle method) {
  constexpr const char* kPercentileRule = "a number from 0 to 1";
  constexpr const char* kThresholdRule = "a finite number greater than 0";
  constexpr const char* kThreadsRule = "None or a whole number of at least 1";
  highlights::Options options;
  options.percentile = NumberOf(percentile, "percentile", kPercentileRule);
  if (!(options.percentile >= 0.0 && options.percentile <= 1.0)) {
    throw py::value_error(std::string("percentile must be ") + kPercentileRule + ", not " +
                          Repr(percentile));
  }
  options.threshold = NumberOf(threshold, "threshold", kThresholdRule);
  if (!(options.threshold > 0.0) || !std::isfinite(options.threshold)) {
    throw py::value_error(std::string("threshold must be ") + kThresholdRule + ", not " +
                          Repr(threshold));
  }
  if (!threads.is_none()) {
    options.threads = WholeNumberOf(threads, "threads", 1, INT32_MAX, kThreadsRule);
  }
  options.method = ParseMethod(method);
  return options;
}

// An array the library reads, and the view it reads it through. `array`
// keeps the memory alive (it is a copy when the original could not be read
// in place).
struct ArrayPicture {
  // The view points into this array's buffer, so the array must live as long as the view is used.
  // Moving or copying the struct only passes on a reference to the same NumPy object, and the
  // pointer stays good.
  py::array array;
  highlights::ConstImageView view;
};

// Whether the library can read the array's samples where they lie.
bool AddressableInPlace(const py::array& array, int channels) {
  // Expects an array that CheckArray has passed, because strides(2) exists only with a third axis.
  const py::ssize_t height = array.shape(0), width = array.shape(1);
  // With no samples to reach, the strides do not matter.
  if (height == 0 || width == 0) return true;
  // No step is ever taken along an axis of length 1, so its stride may hold any value. The packed
  // step stands in for it here, and likewise for the rows of a picture of height 1.
  const py::ssize_t pixelStep = width == 1 ? channels : array.strides(1);
  const py::ssize_t sampleStep = channels == 1 ? 1 : array.strides(2);
  const py::ssize_t rowStep = height == 1 ? width * channels : array.strides(0);
  // Take an RGB array `a` of width 4, whose rows fill 12 bytes. a[::2] steps 24 bytes a row and
  // a[::-1] steps -12, so both are read in place. a[:, ::2] has pixels 6 bytes apart and a[:,
  // ::-1] has them -3 apart, so both fail. Rows repeated by broadcasting have step 0 and fail the
  // last test, as rows must not overlap.
  return pixelStep == channels && (sampleStep == 1 || sampleStep == -1) &&
         std::abs(rowStep) >= width * channels;
}

std::string ShapeRule(int channels) {
  return channels == 3 ? "(height, width, 3)" : "(height, width)";
}

// The dtype and the shape of an array named `name` in messages.
void CheckArray(const py::array& array, const std::string& name, int channels) {
  // Nothing is converted: a float or int64 array is refused even if its values would fit a byte.
  if (!array.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::value_error(name + " must be an array of uint8, not " +
                          py::str(array.dtype()).cast<std::string>());
  }
  // The number of axes is tested first, because asking for shape(2) of an array with fewer axes
  // throws.
  const bool shapeFits =
      channels == 3 ? array.ndim() == 3 && array.shape(2) == 3 : array.ndim() == 2;
  if (!shapeFits) {
    throw py::value_error(name + " must have the shape " + ShapeRule(channels) + ", not " +
                          Repr(array.attr("shape")));
  }
  // The views hold sizes as int32_t, so this test is what keeps the casts in ViewOfArray from
  // losing bits.
  if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) {
    throw py::value_error(name + " is too large: " + Repr(array.attr("shape")));
  }
}

// The view of a checked array that the library can address in place.
highlights::ConstImageView ViewOfArray(const py::array& array, int channels,
                                       highlights::ChannelOrder order) {
  // `order` is the order of the samples along the last axis as the caller indexes it. The order
  // put in the view is the one in memory, which can differ.
  highlights::ConstImageView view;
  const py::ssize_t height = array.shape(0), width = array.shape(1);
  view.width = static_cast<int32_t>(width);
  view.height = static_cast<int32_t>(height);
  view.channels = channels;
  view.channelOrder = order;
  // An empty picture needs no buffer. Leaving here also keeps height - 1 from going negative in
  // the size below, where the cast to size_t would make it huge.
  if (width == 0 || height == 0) return view;

  const auto* first = static_cast<const uint8_t*>(array.data());  // sample 0 of pixel (0, 0)
  const py::ssize_t rowBytes = width * channels;
  const py::ssize_t rowStep = height == 1 ? rowBytes : array.strides(0);
  // For a[..., ::-1] taken as RGB, red lies at address p, green at p - 1 and blue at p - 2. Read
  // upwards from p - 2 the bytes are blue, green, red, so the view starts there and says BGR. No
  // sample has to be moved.
  if (channels == 3 && array.strides(2) == -1) {
    // Samples stored backwards: the pixel starts two bytes lower, in the
    // other order.
    first -= 2;
    view.channelOrder = order == highlights::ChannelOrder::kRgb ? highlights::ChannelOrder::kBgr
                                                                : highlights::ChannelOrder::kRgb;
  }
  const py::ssize_t stride = std::abs(rowStep);
  view.rowStride = static_cast<size_t>(stride);
  // The last row counts only its pixels, since the gap after it may lie outside the array. With 3
  // rows of 12 bytes at a stride of 24, the size is 2 * 24 + 12 = 60, not 72.
  view.size = static_cast<size_t>((height - 1) * stride + rowBytes);
  if (rowStep >= 0) {
    view.data = first;
    view.rowOrder = highlights::RowOrder::kTopDown;
  } else {
    // With 3 rows and a row step of -12, `first` is the top row and the data starts at first - 24.
    // The stride stays positive, and the row order alone says that the picture runs upwards from
    // there.
    view.data = first + (height - 1) * rowStep;  // the bottom row lies lowest
    view.rowOrder = highlights::RowOrder::kBottomUp;
  }
  return view;
}

// A view of a (height, width, 3) or (height, width) uint8 array named
// `name` in messages, copied first when the library cannot read it in place.
ArrayPicture PictureOf(py::handle object, const char* name, int channels,
                       highlights::ChannelOrder order) {
  // ensure also accepts what NumPy can turn into an array, such as nested lists, and gives an
  // empty handle with the exception cleared when it cannot. A list of ints becomes an array of a
  // wider integer type, which CheckArray then refuses.
  py::array array = py::array::ensure(object);
  if (!array) throw py::value_error(std::string(name) + " must be a NumPy array");
  CheckArray(array, name, channels);
  if (!AddressableInPlace(array, channels)) {
    // The copy is packed and C-ordered, so it meets the rules of AddressableInPlace. The original
    // array is only read and stays as it was.
    array = py::array::ensure(array, py::array::c_style | py::array::forcecast);
    if (!array) throw py::error_already_set();
  }
  return {array, ViewOfArray(array, channels, order)};
}

// A view through which the library writes the caller's array `object`,
// which must be a writable uint8 array of the given size that the library
// can address in place.
highlights::ImageView OutputOf(py::handle object, const std::string& name, int channels,
                               int32_t width, int32_t height, highlights::ChannelOrder order) {
  // Only a real array will do. Converting a list would make a new array, and the results would be
  // written where the caller never sees them.
  if (!py::isinstance<py::array>(object)) throw py::value_error(name + " must be a NumPy array");
  const auto array = py::reinterpret_borrow<py::array>(object);
  CheckArray(array, name, channels);
  if (array.shape(0) != height || array.shape(1) != width) {
    throw py::value_error(name + " must have the input's height and width, not " +
                          Repr(array.attr("shape")));
  }
  if (!array.writeable()) throw py::value_error(name + " is read-only");
  // An input can be copied when its layout does not fit, but an output cannot: the library would
  // fill the copy and leave the caller's array unchanged. Hence an error here.
  if (!AddressableInPlace(array, channels)) {
    throw py::value_error(name + " must have its pixels " + std::to_string(channels) +
                          " bytes apart and its rows apart (a C-ordered array, or a view of "
                          "whole rows of one)");
  }
  const highlights::ConstImageView view = ViewOfArray(array, channels, order);
  // The array is writable; the view was made through the common const path.
  return {const_cast<uint8_t*>(view.data),
          view.size,
          view.width,
          view.height,
          view.channels,
          view.rowStride,
          view.rowOrder,
          view.channelOrder};
}

// A new C-ordered uint8 array and a view through which the library writes it.
std::pair<py::array_t<uint8_t>, highlights::ImageView> NewArray(int32_t width, int32_t height,
                                                                int channels,
                                                                highlights::ChannelOrder order) {
  // The samples start out uninitialised, so callers hand the array to Python only after the
  // library has reported success.
  py::array_t<uint8_t> array = channels == 3 ? py::array_t<uint8_t>({height, width, 3})
                                             : py::array_t<uint8_t>({height, width});
  highlights::ImageView view;
  view.data = array.mutable_data();
  view.size = static_cast<size_t>(array.nbytes());
  view.width = width;
  view.height = height;
  view.channels = channels;
  view.channelOrder = order;
  // Moving the array passes on the reference and leaves its buffer in place, so the pointer in the
  // view stays valid. The view does not own the memory, and the pair must be kept together while
  // it is in use.
  return {std::move(array), view};
}

// Raises the Python exception for a library error.
[[noreturn]] void Raise(highlights::Error error, const char* detail = nullptr) {
  const std::string message = detail != nullptr && detail[0] != '\0'
                                  ? std::string(detail)
                                  : std::string(highlights::ErrorMessage(error));
  // pybind11 turns the C++ exceptions thrown here into Python ones: runtime_error into
  // RuntimeError and value_error into ValueError. Errors without a case of their own therefore end
  // up as ValueError.
  switch (error) {
    case highlights::Error::kOutOfMemory:
      throw std::bad_alloc();  // MemoryError
    case highlights::Error::kReadFailed:
    case highlights::Error::kWriteFailed:
      // The OSError is set through the C API first, and error_already_set then carries the pending
      // exception out through the C++ frames.
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw py::error_already_set();
    case highlights::Error::kInternal:
      throw std::runtime_error(message);
    default:
      throw py::value_error(message);
  }
}

// A file-system path from str, bytes or os.PathLike, as bytes for the system.
std::string PathOf(py::handle path) {
  // os.fsencode calls __fspath__ on path objects, encodes str with the file-system encoding and
  // leaves bytes as they are. Other types raise its TypeError.
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string text = encoded;
  // The library gets the path as a C string, which ends at the first NUL: 'a\0b' would otherwise
  // name the file 'a'.
  if (text.find('\0') != std::string::npos) throw py::value_error("path contains a NUL byte");
  return text;
}

// A failure of a file as OSError. When the system refused the file, the
// subclass its error number names (FileNotFoundError, PermissionError,
// IsADirectoryError, ...) with errno, strerror and filename set, as open()
// raises them; otherwise OSError("cannot read 'PATH': REASON"), a picture
// beyond the pixel limit naming the limit's keyword. An output name or
// quality the writer refuses is a ValueError.
[[noreturn]] void RaiseFileError(const highlights::FileResult& result, const std::string& verb,
                                 py::handle path) {
  const bool tooManyPixels = result.error == highlights::Error::kTooManyPixels;
  if (result.error == highlights::Error::kUnknownFormat ||
      result.error == highlights::Error::kInvalidQuality) {
    Raise(result.error, result.reason);
  }
  if (result.error != highlights::Error::kReadFailed &&
      result.error != highlights::Error::kWriteFailed && !tooManyPixels) {
    Raise(result.error);
  }
  const py::object filename = py::module_::import("os").attr("fsdecode")(path);
  if (result.systemError != 0) {
    // OSError(errno, strerror, filename) makes the subclass of the errno.
    PyErr_SetObject(PyExc_OSError,
                    py::make_tuple(result.systemError, result.reason, filename).ptr());
    throw py::error_already_set();
  }
  const std::string shown = py::str(filename);
  const std::string reason =
      std::string(result.reason) + (tooManyPixels ? " (max_pixels)" : "");
  PyErr_SetString(PyExc_OSError, ("cannot " + verb + " '" + shown + "': " + reason).c_str());
  throw py::error_already_set();
}

// max_pixels: a whole number, not negative (0: no limit); ValueError else.
uint64_t MaxPixelsOf(py::handle maxPixels) {
  const bool whole = py::isinstance<py::int_>(maxPixels) && !py::isinstance<py::bool_>(maxPixels);
  const unsigned long long count = whole ? PyLong_AsUnsignedLongLong(maxPixels.ptr()) : 0;
  if (!whole || (count == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    PyErr_Clear();
    throw py::value_error("max_pixels must be a whole number of at least 0, not " +
                          Repr(maxPixels));
  }
  return count;
}

py::tuple Separate(py::handle rgb, py::handle percentile, py::handle threshold, py::handle threads,
                   py::handle method, py::handle order) {
  const highlights::ChannelOrder channelOrder = ParseOrder(order);
  const highlights::Options options = ParseOptions(percentile, threshold, threads, method);
  const ArrayPicture input = PictureOf(rgb, "rgb", 3, channelOrder);
  auto [diffuse, diffuseView] = NewArray(input.view.width, input.view.height, 3, channelOrder);
  auto [specular, specularView] = NewArray(input.view.width, input.view.height, 1, channelOrder);
  highlights::Result result;
  {
    py::gil_scoped_release released;
    result = highlights::Separate(input.view, diffuseView, specularView, options);
  }
  if (!result) Raise(result.error, result.detail);
  return py::make_tuple(std::move(diffuse), std::move(specular), result.clusterCount);
}

// highlights.Separator: one separator's working buffers kept from call to
// call. A lock lets one call at a time use them, whatever the threads.
class PythonSeparator {
 public:
  py::tuple Separate(py::handle rgb, py::handle percentile, py::handle threshold,
                     py::handle threads, py::handle method, py::handle order, py::handle out) {
    const highlights::ChannelOrder channelOrder = ParseOrder(order);
    const highlights::Options options = ParseOptions(percentile, threshold, threads, method);
    const ArrayPicture input = PictureOf(rgb, "rgb", 3, channelOrder);
    const int32_t width = input.view.width, height = input.view.height;
    py::object diffuse, specular;
    highlights::ImageView diffuseView, specularView;
    if (out.is_none()) {
      std::tie(diffuse, diffuseView) = NewArray(width, height, 3, channelOrder);
      std::tie(specular, specularView) = NewArray(width, height, 1, channelOrder);
    } else {
      if (!py::isinstance<py::tuple>(out) || py::len(out) != 2) {
        throw py::value_error("out must be None or a tuple (diffuse, specular) of arrays");
      }
      diffuse = out[py::int_(0)];
      specular = out[py::int_(1)];
      diffuseView = OutputOf(diffuse, "out[0]", 3, width, height, channelOrder);
      specularView = OutputOf(specular, "out[1]", 1, width, height, channelOrder);
    }
    highlights::Result result;
    {
      py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(mutex_);
      result = separator_.Separate(input.view, diffuseView, specularView, options);
    }
    if (result.error == highlights::Error::kInvalidOutput) {
      throw py::value_error("out[0] and out[1] must not overlap");
    }
    if (!result) Raise(result.error, result.detail);
    return py::make_tuple(diffuse, specular, result.clusterCount);
  }

  // Waits for a running separation to finish, with the same order of GIL and mutex as in Separate.
  // The object stays usable, and the next call makes its buffers anew.
  void Release() {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(mutex_);
    separator_.Release();
  }

 private:
  std::mutex mutex_;
  highlights::Separator separator_;
};

// quality: a whole number from 1 to 100; ValueError else.
int32_t QualityOf(py::handle quality) {
  return WholeNumberOf(quality, "quality", 1, 100, "a whole number from 1 to 100");
}

// A picture file as a new (height, width, 3) RGB array, or with `alpha` a
// (height, width, 4) RGBA one (alpha opaque where the file has none); of
// uint8, or with `sixteen` of uint16: a 16-bit PNG or TIFF file's samples
// as they are, any other file's 8-bit samples widened (x 257).
py::array Read(py::handle path, py::handle maxPixels, bool alpha, bool sixteen) {
  highlights::Options options;
  options.maxPixels = MaxPixelsOf(maxPixels);
  const std::string file = PathOf(path);
  auto image = std::make_unique<highlights::Image>();
  highlights::detail::PictureExtras extras;
  highlights::FileResult result;
  {
    py::gil_scoped_release released;
    result = alpha || sixteen
                 ? highlights::detail::ReadWithExtras(file.c_str(), *image, extras, sixteen, options)
                 : highlights::Read(file.c_str(), *image, options);
  }
  if (!result) RaiseFileError(result, "read", path);
  const py::ssize_t height = image->height(), width = image->width();
  const size_t pixels = static_cast<size_t>(height) * static_cast<size_t>(width);
  const size_t channels = alpha ? 4 : 3;
  const size_t deepChannels = extras.alpha.empty() ? 3 : 4;
  if ((!extras.alpha.empty() && extras.alpha.size() != pixels) ||
      (!extras.deep.empty() && extras.deep.size() != pixels * deepChannels)) {
    throw std::runtime_error("the reader's planes are not of the picture's size");
  }
  if (sixteen) {
    py::array_t<uint16_t> wide({height, width, static_cast<py::ssize_t>(channels)});
    uint16_t* to = wide.mutable_data();
    const uint8_t* from = image->data();
    for (size_t p = 0; p < pixels; ++p, from += 3, to += channels) {
      if (!extras.deep.empty()) {
        std::memcpy(to, extras.deep.data() + p * deepChannels, 3 * sizeof(uint16_t));
      } else {
        for (size_t c = 0; c < 3; ++c) to[c] = static_cast<uint16_t>(from[c] * 257u);
      }
      if (alpha) {
        to[3] = !extras.deep.empty() && deepChannels == 4 ? extras.deep[p * 4 + 3]
                : extras.alpha.empty()                     ? uint16_t{65535}
                                         : static_cast<uint16_t>(extras.alpha[p] * 257u);
      }
    }
    return wide;
  }
  if (alpha) {
    py::array_t<uint8_t> rgba({height, width, py::ssize_t{4}});
    const uint8_t* from = image->data();
    uint8_t* to = rgba.mutable_data();
    for (size_t p = 0; p < pixels; ++p, from += 3, to += 4) {
      std::memcpy(to, from, 3);
      to[3] = extras.alpha.empty() ? 255 : extras.alpha[p];
    }
    return rgba;
  }
  // The array takes the image's block as it is; the capsule frees it.
  uint8_t* samples = image->data();
  py::capsule owner(image.release(),
                    [](void* held) { delete static_cast<highlights::Image*>(held); });
  return py::array_t<uint8_t>({height, width, py::ssize_t{3}}, samples, owner);
}

void Write(py::handle path, py::handle array, py::handle order, py::handle quality) {
  const highlights::ChannelOrder channelOrder = ParseOrder(order);
  const highlights::WriteOptions writing{.quality = QualityOf(quality)};
  const std::string file = PathOf(path);
  py::array checked = py::array::ensure(array);
  const int channels = checked && checked.ndim() == 2 ? 1 : 3;
  const ArrayPicture picture = PictureOf(array, "array", channels, channelOrder);
  highlights::FileResult result;
  {
    py::gil_scoped_release released;
    result = highlights::Write(file.c_str(), picture.view, writing);
  }
  if (!result) RaiseFileError(result, "write", path);
}

py::tuple SeparateFile(py::handle input, py::handle diffusePath, py::handle specularPath,
                       py::handle percentile, py::handle threshold, py::handle threads,
                       py::handle method, py::handle maxPixels, py::handle quality, bool strip) {
  highlights::Options options = ParseOptions(percentile, threshold, threads, method);
  options.maxPixels = MaxPixelsOf(maxPixels);
  const highlights::WriteOptions writing{.quality = QualityOf(quality), .strip = strip};
  const std::string inputFile = PathOf(input);
  const std::string diffuseFile = PathOf(diffusePath);
  const std::string specularFile = PathOf(specularPath);
  highlights::FileSeparation separation;
  {
    py::gil_scoped_release released;
    separation = highlights::SeparateFile(inputFile.c_str(), diffuseFile.c_str(),
                                          specularFile.c_str(), options, writing);
  }
  if (!separation) {
    if (separation.file.error == highlights::Error::kReadFailed ||
        separation.file.error == highlights::Error::kTooManyPixels) {
      RaiseFileError(separation.file, "read", input);
    }
    if (separation.file.error == highlights::Error::kWriteFailed) {
      PyErr_SetString(PyExc_OSError, separation.file.reason);
      throw py::error_already_set();
    }
    Raise(separation.file.error, separation.file.reason);
  }
  return py::make_tuple(separation.clusterCount, separation.seconds);
}

// The command line's default output names for `path`, as str.
// format: None, or a format's name or extension ("png", "jpg", ...).
std::optional<highlights::formats::Format> FormatOf(py::handle format) {
  if (format.is_none()) return std::nullopt;
  constexpr const char* kRule = "None or one of 'bmp', 'png', 'jpeg', 'tiff', 'webp'";
  const std::string word = WordOf(format, "format", kRule);
  const std::optional<highlights::formats::Format> known =
      highlights::formats::FormatForName(word);
  if (!known) throw py::value_error(std::string("format must be ") + kRule + ", not " + Repr(format));
  return known;
}

py::tuple OutputPaths(py::handle path, py::handle outputDir, py::handle format) {
  const std::optional<highlights::formats::Format> asked = FormatOf(format);
  const std::string input = PathOf(path);
  std::optional<std::string> directory;
  if (!outputDir.is_none()) directory = PathOf(outputDir);
  const highlights::files::OutputPaths paths = highlights::files::DefaultOutputPaths(
      input, directory, asked ? *asked : highlights::files::DefaultOutputFormat(input.c_str()));
  const py::object fsdecode = py::module_::import("os").attr("fsdecode");
  return py::make_tuple(fsdecode(py::bytes(paths.diffuse)), fsdecode(py::bytes(paths.specular)));
}

void CheckOptions(py::handle percentile, py::handle threshold, py::handle threads,
                  py::handle method, py::handle maxPixels, py::handle quality) {
  ParseOptions(percentile, threshold, threads, method);
  MaxPixelsOf(maxPixels);
  QualityOf(quality);
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The highlight separation library, for NumPy arrays (see the highlights package).";
  using py::arg;
  module.def("separate", &Separate, arg("rgb"), py::kw_only(), arg("percentile") = py::float_(0.5),
             arg("threshold") = py::float_(0.3), arg("threads") = py::none(),
             arg("method") = DefaultMethodName(), arg("order") = "rgb");
  py::class_<PythonSeparator>(module, "Separator")
      .def(py::init<>())
      .def("separate", &PythonSeparator::Separate, arg("rgb"), py::kw_only(),
           arg("percentile") = py::float_(0.5), arg("threshold") = py::float_(0.3),
           arg("threads") = py::none(), arg("method") = DefaultMethodName(), arg("order") = "rgb",
           arg("out") = py::none())
      .def("release", &PythonSeparator::Release);
  module.attr("DEFAULT_METHOD") = DefaultMethodName();
  module.attr("MAX_PIXELS") = py::int_(highlights::Options{}.maxPixels);
  module.attr("VERSION") = HIGHLIGHTS_VERSION;
  module.attr("QUALITY") = py::int_(highlights::WriteOptions{}.quality);
  module.def("read", &Read, arg("path"), py::kw_only(),
             arg("max_pixels") = py::int_(highlights::Options{}.maxPixels),
             arg("alpha") = false, arg("sixteen") = false);
  module.def("write", &Write, arg("path"), arg("array"), py::kw_only(), arg("order") = "rgb",
             arg("quality") = py::int_(highlights::WriteOptions{}.quality));
  module.def("separate_file", &SeparateFile, arg("path"), arg("diffuse"), arg("specular"),
             py::kw_only(), arg("percentile") = 0.5, arg("threshold") = 0.3,
             arg("threads") = py::none(), arg("method") = DefaultMethodName(),
             arg("max_pixels") = py::int_(highlights::Options{}.maxPixels),
             arg("quality") = py::int_(highlights::WriteOptions{}.quality), arg("strip") = false);
  module.def("release_threads", [] {
    py::gil_scoped_release released;
    return highlights::ReleaseThreads();
  });
  module.def("output_paths", &OutputPaths, arg("path"), arg("output_dir") = py::none(),
             arg("format") = py::none());
  module.def("check_options", &CheckOptions, py::kw_only(), arg("percentile") = py::float_(0.5),
             arg("threshold") = py::float_(0.3), arg("threads") = py::none(),
             arg("method") = DefaultMethodName(),
             arg("max_pixels") = py::int_(highlights::Options{}.maxPixels),
             arg("quality") = py::int_(highlights::WriteOptions{}.quality));
}
