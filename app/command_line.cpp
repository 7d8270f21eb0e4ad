/*
 * Turns the program's arguments into a CommandLine or an error text, and composes the --help text.
 * ParseCommandLine gives getopt_long tables built from kOptions; the code that comes back leads
 * through OptionWithCode to a row, whose apply function checks the value and stores it. The first
 * error ends the scan, and a hint is added to it where the argument at fault names an existing
 * file. Rules that span several options wait until the inputs are all in. getopt keeps its state
 * in globals (optind, optopt, optarg), so two parses must not run at the same time.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/standard_streams.h"
#include "common/machine.h"

namespace highlights::app {
namespace {

// Stores one option's value into the command line; returns an error text,
// empty when the value is valid. Flags get a null value.
using ApplyOption = std::string (*)(CommandLine& line, const char* value);

// One row per option: the parser, getopt's tables and the --help lines are
// all made from it. A new option is one row and one apply function.
struct OptionSpec {
  const char* longName;
  char shortName;         // 0: the long form only
  const char* valueName;  // null: a flag, without value
  const char* help;       // '\n' starts a continuation line
  // Runs each time the option is met, in command-line order, so the last value of a repeated
  // option stands.
  ApplyOption apply;
};

// A finite number that makes up the whole text.
bool ParseNumber(const char* text, double& value) {
  // Without the test for empty text, "" would pass as 0: strtod converts nothing and leaves end at
  // the terminating null.
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  value = std::strtod(text, &end);
  // "0.5x" fails because end stops at the x, and 1e999 through errno. strtod also reads "inf" and
  // "nan", which isfinite refuses. value has been written even when the result is false.
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

std::string SetOutputDir(CommandLine& line, const char* value) {
  if (*value == '\0') return "--output-dir needs a directory";
  line.outputDir = value;
  return "";
}

std::string SetDiffusePath(CommandLine& line, const char* value) {
  // CheckCombination takes an empty path to mean that the option was not given, so an empty value,
  // such as an unset shell variable leaves, is refused here instead of passing for the default.
  if (*value == '\0') return "--diffuse needs a file name";
  line.diffusePath = value;
  return "";
}

std::string SetSpecularPath(CommandLine& line, const char* value) {
  if (*value == '\0') return "--specular needs a file name";
  line.specularPath = value;
  return "";
}

std::string SetMethod(CommandLine& line, const char* value) {
  if (const std::optional<Method> method = MethodNamed(value)) {
    line.method = *method;
    return "";
  }
  // The names come from kMethods, so the message follows that list when a method is added.
  std::string names;
  for (const Method method : kMethods) {
    if (!names.empty()) names += " or ";
    names += MethodName(method);
  }
  return "--method must be " + names + ", not '" + value + "'";
}

std::string SetPercentile(CommandLine& line, const char* value) {
  // Both ends of the range are valid. The number is parsed straight into the command line, so a
  // refused one such as 1.5 stays there; the error text alone tells the caller that the field does
  // not count.
  if (!ParseNumber(value, line.percentile) || line.percentile < 0.0 || line.percentile > 1.0) {
    return std::string("--percentile must be a number from 0 to 1, not '") + value + "'";
  }
  return "";
}

std::string SetThreshold(CommandLine& line, const char* value) {
  // Unlike --percentile, 0 itself is refused here.
  if (!ParseNumber(value, line.clusterThreshold) || !(line.clusterThreshold > 0.0)) {
    return std::string("--threshold must be a number greater than 0, not '") + value + "'";
  }
  return "";
}

std::string SetFormat(CommandLine& line, const char* value) {
  // Stored before it is checked: an unknown name leaves outputFormat empty, and that is what the
  // next line tests.
  line.outputFormat = highlights::formats::FormatForName(value);
  if (!line.outputFormat) {
    return std::string("--format must be bmp, png, tif, tiff, jpg, jpeg or webp, not '") + value +
           "'";
  }
  return "";
}

std::string SetQuality(CommandLine& line, const char* value) {
  double quality = 0;
  // The range is tested before the cast, since converting a double that does not fit an int is
  // undefined. The cast then finds fractions: 95.5 becomes 95, which differs, while "95.0" and
  // "9.5e1" are accepted as 95.
  if (!ParseNumber(value, quality) || quality < 1 || quality > 100 ||
      quality != static_cast<int>(quality)) {
    return std::string("--quality must be a whole number from 1 to 100, not '") + value + "'";
  }
  line.quality = static_cast<int>(quality);
  return "";
}

std::string SetPngLevel(CommandLine& line, const char* value) {
  // value[1] is read only after value[0] has proved to be a digit, so an empty text ends at the
  // first test. "10" is refused by its second character.
  if (value[0] < '0' || value[0] > '9' || value[1] != '\0') {
    return std::string("--png-level must be a whole number from 0 to 9, not '") + value + "'";
  }
  line.pngLevel = value[0] - '0';
  return "";
}

std::string SetDiffuseOnly(CommandLine& line, const char*) {
  line.diffuseOnly = true;
  return "";
}

// A whole number from 1 to kMostThreads, written in digits alone.
std::string SetThreads(CommandLine& line, const char* value) {
  long count = 0;
  const char* c = value;
  // Stops once count has passed kMostThreads, so a number of any length cannot overflow; the range
  // test below then refuses it. A sign or a leading space stops the loop at once, with c still at
  // value.
  for (; *c >= '0' && *c <= '9' && count <= kMostThreads; ++c) count = count * 10 + (*c - '0');
  if (c == value || *c != '\0' || count < 1 || count > kMostThreads) {
    return "--threads must be a whole number from 1 to " + std::to_string(kMostThreads) +
           ", not '" + value + "'";
  }
  line.threads = static_cast<int>(count);
  return "";
}

// A whole number written in digits alone, at most 20 of them.
std::string SetMaxPixels(CommandLine& line, const char* value) {
  uint64_t count = 0;
  const char* c = value;
  for (; *c >= '0' && *c <= '9' && c - value < 20; ++c) {
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
    // Tests whether count * 10 + digit would pass UINT64_MAX, 18446744073709551615, without
    // computing it. With count at 1844674407370955161, a 5 still fits, but for a 6 the bound falls
    // to 1844674407370955160 and the loop breaks. c is then left on that digit, so the check for
    // the end of the text refuses the number, as it does a 21st digit.
    if (count > (UINT64_MAX - digit) / 10) break;
    count = count * 10 + digit;
  }
  if (c == value || *c != '\0') {
    return std::string("--max-pixels must be a whole number (0 for no limit), not '") + value +
           "'";
  }
  line.maxPixels = count;
  return "";
}

std::string SetStrip(CommandLine& line, const char*) {
  line.stripMetadata = true;
  return "";
}

std::string SetQuiet(CommandLine& line, const char*) {
  line.quiet = true;
  return "";
}

std::string SetHelp(CommandLine& line, const char*) {
  // Does not end the scan: an invalid option after --help still gives an error.
  line.showHelp = true;
  return "";
}

std::string SetVersion(CommandLine& line, const char*) {
  line.showVersion = true;
  return "";
}

// Stands in the option table for the default method's name, which
// UsageText puts in its place.
#define DEFAULT_METHOD_MARK "@method@"

// Rows appear in --help in this order. A row whose apply function reads its value needs a
// valueName: without one getopt takes no value and apply is given null. Apart from the method's,
// the defaults named in the help are plain words, not read from CommandLine, so a changed default
// has to be changed here too.
constexpr OptionSpec kOptions[] = {
    {"output-dir", 'o', "DIR", "write the outputs into DIR (created if missing)", SetOutputDir},
    {"diffuse", 0, "PATH", "file for the diffuse image (a single input only;\n-: standard output)",
     SetDiffusePath},
    {"specular", 0, "PATH",
     "file for the specular layer (a single input only;\n-: standard output)", SetSpecularPath},
    {"method", 'm', "M",
     "separation method: ratio (one intensity ratio per\n"
     "cluster of colours, exact to the bit) or gentle\n"
     "(takes out only clear highlights, leaves the rest\n"
     "as it is; ignores -p and -t); default: " DEFAULT_METHOD_MARK,
     SetMethod},
    {"percentile", 'p', "P",
     "percentile of each cluster's intensity ratios,\n0 to 1 (default 0.5, the median)",
     SetPercentile},
    {"threshold", 't', "T",
     "chromaticity distance that joins a cluster,\ngreater than 0 (default 0.3)", SetThreshold},
    {"format", 'f', "FMT",
     "format of the default output names: bmp, png, tif,\njpg or webp (default: the input's "
     "when lossless,\nelse png; see \"Each output's format\" above)",
     SetFormat},
    {"quality", 0, "Q", "quality of JPEG and lossy WebP outputs, 1 to 100\n(default 95)",
     SetQuality},
    {"png-level", 0, "L",
     "zlib level of PNG outputs, 0 (stored) to 9\n(smallest, slowest); default: run-length "
     "coding,\n"
     "about as small as level 6 on photographs and\nseveral times faster",
     SetPngLevel},
    {"diffuse-only", 0, nullptr, "write the diffuse image alone, no specular layer",
     SetDiffuseOnly},
    {"threads", 'j', "N",
     "threads to use, for several files at once and\nwithin each (default: the CPUs this process\n"
     "may run on)",
     SetThreads},
    {"max-pixels", 0, "N",
     "refuse inputs of more than N pixels, from their\nheaders (default 250000000; 0: no limit)",
     SetMaxPixels},
    {"strip", 0, nullptr, "leave the input's EXIF, XMP and colour profile\nout of both outputs",
     SetStrip},
    {"quiet", 'q', nullptr, "print nothing but errors and warnings", SetQuiet},
    {"help", 'h', nullptr, "show this help", SetHelp},
    {"version", 0, nullptr, "show the version", SetVersion},
};
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

// getopt's code for an option: its short letter, or a number above every
// character for a long-only one.
int OptionCode(int index) {
  // --output-dir gives 'o', while --diffuse, at index 1, gives 257. Being computed from the row,
  // the codes follow when rows are moved.
  return kOptions[index].shortName != 0 ? kOptions[index].shortName : 256 + index;
}

// Null when no row has the code. That includes 0, which getopt leaves in optopt for an unknown
// long option: a row without a letter has a code from 256 up, not 0.
const OptionSpec* OptionWithCode(int code) {
  for (int i = 0; i < kOptionCount; ++i) {
    if (OptionCode(i) == code) return &kOptions[i];
  }
  return nullptr;
}

// "-" first: inputs come back in order, wherever they stand (whatever
// POSIXLY_CORRECT says); ":" next: a missing value is told from an unknown
// option.
std::string ShortOptions() {
  // With the present table the result is "-:o:m:p:t:f:j:qh", a colon after a letter meaning that
  // it takes a value.
  std::string letters = "-:";
  for (const OptionSpec& option : kOptions) {
    if (option.shortName == 0) continue;
    letters += option.shortName;
    if (option.valueName != nullptr) letters += ':';
  }
  return letters;
}

std::vector<option> LongOptions() {
  std::vector<option> table;
  for (int i = 0; i < kOptionCount; ++i) {
    // The null third field makes getopt_long return the code itself instead of storing it and
    // returning 0. -o and --output-dir thus give the same code, and one lookup serves both forms.
    table.push_back({kOptions[i].longName,
                     kOptions[i].valueName != nullptr ? required_argument : no_argument, nullptr,
                     OptionCode(i)});
  }
  // getopt_long is given no length; this row of zeros ends the table.
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The option as the user wrote it, without a value given after '='.
std::string WrittenOption(const char* argument) {
  const std::string_view text(argument);
  // Without a '=' find returns npos, and substr then keeps the whole text. "--qualty=90" gives
  // "--qualty".
  return std::string(text.substr(0, text.find('=')));
}

// The long options that `written` ("--thr") abbreviates: "--threshold or
// --threads".
std::string LongOptionsStartingWith(const std::string& written) {
  std::string names;
  // A single dash starts short letters, which abbreviate nothing.
  if (written.rfind("--", 0) != 0) return names;
  for (const OptionSpec& option : kOptions) {
    if (std::string_view(option.longName).rfind(written.substr(2), 0) != 0) continue;
    if (!names.empty()) names += " or ";
    names += std::string("--") + option.longName;
  }
  return names;
}

// The message for what getopt refused: `code` is '?' or ':', `argument` the
// argument getopt last passed. A known letter never comes back as '?', so a
// known option refused with '?' was a long one given a value; an unknown
// long option has no code (optopt 0).
std::string RefusalMessage(int code, const char* argument) {
  // getopt sets optopt to the code of the option it refused, so it is looked up like a returned
  // code.
  const OptionSpec* known = OptionWithCode(optopt);
  if (code == ':' && known != nullptr) {
    // The long name is used even when the letter was typed: a bare -o is answered with "option
    // '--output-dir' needs a value".
    return std::string("option '--") + known->longName + "' needs a value";
  }
  if (known != nullptr) return std::string("option '--") + known->longName + "' takes no value";
  if (optopt == 0) {
    const std::string written = WrittenOption(argument);
    const std::string meant = LongOptionsStartingWith(written);
    // getopt accepts an abbreviation that fits one option alone, so one refused as ambiguous fits
    // at least two, and the list holds an " or ". "--dif" gives "--diffuse or --diffuse-only".
    if (meant.find(" or ") != std::string::npos) {
      return "option '" + written + "' is ambiguous: " + meant + "?";
    }
    return "unknown option '" + written + "'";
  }
  return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
}

// For an option refused while getopt read `argument`: when that names a
// file that exists ("-photo.jpg"), how to give it as an input. Empty
// otherwise.
std::string FileHint(const char* argument) {
  const std::string_view text(argument);
  std::error_code error;
  // A lone "-" is standard input and "--" ends the options, so neither is taken for a file name.
  // With the error_code form, a path that cannot be examined counts as absent instead of throwing.
  if (text.size() < 2 || text[0] != '-' || text == "--" || !std::filesystem::exists(text, error)) {
    return "";
  }
  return "; to separate the file '" + std::string(text) + "', put -- before it: highlights -- " +
         std::string(text);
}

std::string CheckCombination(const CommandLine& line) {
  // Help and version need no input, so nothing else is checked for them.
  if (line.showHelp || line.showVersion) return "";
  if (line.inputs.empty()) return "no input file";
  // Tested after the scan, so it holds whichever of the two options came first.
  if (line.diffuseOnly && !line.specularPath.empty()) {
    return "--diffuse-only writes no specular layer for --specular to name";
  }
  // Each output's format follows its name: a name must say which it is.
  for (const std::string* path : {&line.diffusePath, &line.specularPath}) {
    // An empty path was not given, and "-" has no extension to judge by. The diffuse path is
    // looked at first, so it is the one reported when both are wrong.
    if (!path->empty() && *path != kStandardStream && !highlights::formats::FormatForPath(*path)) {
      return "output '" + *path +
             "': the name must end in .bmp, .png, .tif, .tiff, .jpg, .jpeg or .webp";
    }
  }
  return "";
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
  ParseResult result;
  CommandLine& line = result.commandLine;
  // Set before the scan so that --threads replaces it.
  line.threads = DefaultThreadCount();

  // getopt takes a writable argv; it is built from copies of the arguments.
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  // getopt takes the first entry for the program's name and starts at index 1.
  storage.push_back("highlights");
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken once storage is complete and it must not change afterwards: a short
  // string keeps its characters inside the string object, so a reallocation would leave argv
  // dangling.
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  const std::string shortOptions = ShortOptions();
  const std::vector<option> longOptions = LongOptions();
  // Otherwise a second call in the same process would go on from where the last one stopped, in an
  // argv that is gone.
  optind = 0;  // glibc: start a fresh scan
  opterr = 0;  // the messages are this program's own
  int code;
  // The error is tested before getopt_long is called again, so after a failure optind still points
  // where the hint below looks for the argument.
  while (result.error.empty() && (code = getopt_long(argc, argv.data(), shortOptions.c_str(),
                                                     longOptions.data(), nullptr)) != -1) {
    if (code == 1) {
      // Code 1 is how getopt passes an argument that is no option, because the short options begin
      // with "-".
      line.inputs.push_back(optarg);
    } else if (code == '?' || code == ':') {
      // After a long option optind has already moved on, so the entry before it is the one
      // refused. After a letter refused within a group it has not, but the message for a letter
      // does not use the argument.
      result.error = RefusalMessage(code, argv[optind - 1]);
    } else if (const OptionSpec* option = OptionWithCode(code)) {
      result.error = option->apply(line, optarg);
    }
  }
  // The argument getopt last finished, or the one it stopped inside (a
  // letter refused within a group leaves optind there).
  if (!result.error.empty()) {
    // "-photo.jpg" is read as -p with the value "hoto.jpg": getopt has finished it, and it stands
    // at optind - 1. In "-xy.jpg" the x is refused inside the argument, which still stands at
    // optind.
    for (int i : {optind - 1, optind}) {
      // Leaves out the program's name at 0 and the null entry at argc.
      if (i < 1 || i >= argc) continue;
      const std::string hint = FileHint(argv[i]);
      if (hint.empty()) continue;
      result.error += hint;
      break;
    }
  }
  // Whatever follows "--" is an input, even if it starts with '-'.
  for (int i = optind; result.error.empty() && i < argc; ++i) line.inputs.push_back(argv[i]);
  // Comes after the inputs that follow "--", since "highlights -- -a.jpg" would otherwise be told
  // that it has no input file.
  if (result.error.empty()) result.error = CheckCombination(line);
  return result;
}

std::string UsageText() {
  std::string options;
  constexpr size_t kHelpColumn = 25;
  for (const OptionSpec& option : kOptions) {
    // Both beginnings are 8 characters wide, so the long names line up whether or not there is a
    // letter.
    std::string form = option.shortName != 0 ? std::string("  -") + option.shortName + ", --"
                                             : std::string("      --");
    form += option.longName;
    if (option.valueName != nullptr) form.append(" ").append(option.valueName);
    // "  -o, --output-dir DIR" has 22 characters and is padded to 25. A form of 25 or more would
    // still get one space, its help starting further right instead of running into it.
    form.resize(std::max(form.size() + 1, kHelpColumn), ' ');
    options += form;
    for (const char* c = option.help; *c != '\0'; ++c) {
      options += *c;
      // Indents the continuation line to the column where the first one starts.
      if (*c == '\n') options.append(kHelpColumn, ' ');
    }
    options += '\n';
  }
  const std::string_view mark = DEFAULT_METHOD_MARK;
  // The mark has to stay in the table: without it find returns npos and replace throws
  // std::out_of_range. Only its first occurrence is replaced, so one row alone may carry it.
  options.replace(options.find(mark), mark.size(), MethodName(kDefaultMethod));
  // Raw strings print their line breaks and leading spaces as they stand, so indenting this text
  // with the code would show in --help.
  return R"(Usage: highlights INPUT... [options]

Removes specular highlights from photographs. For every input it writes the
diffuse image (colour) and the specular layer (grey), by default as
NAME_diffuse.EXT and NAME_specular.EXT beside the input. Both are written to
temporaries and put in place together once both are complete, so a failed
file replaces nothing. Inputs that are the outputs of another input on the
same command line (a second run over the same folder) are left out, with a
note.

Formats: BMP, PNG, JPEG, TIFF, WebP, HEIC, AVIF and JPEG XL are read, known
by their first bytes whatever their names. Pictures are turned upright by
their EXIF (JPEG, PNG, WebP) or their own orientation (TIFF, HEIC, AVIF,
JPEG XL); grey and palette pictures are taken as RGB, 16-bit samples are
rounded to 8 bits, an animated PNG, WebP or JPEG XL is read as its first
picture (each said once per file, as a note). An alpha channel is copied
into the diffuse output, and the EXIF (camera, date, exposure, GPS; its
orientation set to 1, the pixels being upright) and XMP into both outputs,
where their formats have room for them; the colour profile goes into the
diffuse output and, made grey, into the specular one. --strip leaves all of
this out. CMYK pictures are refused, and so are pictures of more than
--max-pixels pixels, from their headers.

Each output's format follows its name: .bmp, .png, .tif/.tiff, .jpg/.jpeg
or .webp. The default names keep the input's format when it is lossless
(BMP, PNG, TIFF) and are PNG for the other inputs, so that the result is
not compressed away; --format sets their extension instead. JPEG and
WebP outputs are written at --quality (WebP at 100 is lossless).

Pipes: an input - reads standard input (/dev/stdin and FIFOs too), whatever
its format, into memory first, at most 8 bytes for each pixel --max-pixels
allows (16 MiB at least); its outputs are named with --diffuse and
--specular. --diffuse - (or --specular -) writes that output to standard
output, in the format --format names; the reports go to standard error then.

Several files are separated at once, as many as there are threads (a few
more to even out the last round) and as fit in half the memory.

Options:
)" + options +
         R"(
For every file it prints a line such as
  [2/5] photo.bmp: clusters 4, 0.734 s in all, separation 0.120 s
where "clusters" are the ratio method's ("highlights" for the gentle
method: the highlights it took out),
"in all" is the wall-clock time of the whole file (reading, separating,
writing) and "separation" the elapsed time of the separation pass itself.
Each file's line comes when the file is done, [2/5] being its place among
the inputs. On a terminal a status line below them says how many files are
done and failed, the time so far and an estimate of the time left; it is
cleared at the end (never shown on a pipe or with --quiet). A batch ends
with a summary line: how many files were separated and how many failed
(naming them), and the total time.

Exit status: 0 when every file was separated, 1 when some file failed,
2 for a usage error. A run ended by SIGINT, SIGTERM or SIGHUP removes its
temporaries and ends by the same signal (status 128 + N in the shell).

Examples:
  highlights photo.jpg        (writes photo_diffuse.png and photo_specular.png)
  highlights photos/*.bmp --output-dir separated
  curl -s URL | highlights - --diffuse - --specular s.png -f png > d.png
)";
}

}  // namespace highlights::app
