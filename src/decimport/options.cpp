/*
 * Turns the command line into Options in one pass and holds the texts that main prints.
 * parseoptions matches the plain switches itself and hands options with a value to value(), which
 * moves the loop index past a value given as its own argument. The reason string doubles as the
 * error state: once it is set the loop ends, so the first error is the one reported.
 */
#include "decimport/options.h"

#include <cstring>
#include <filesystem>

namespace decimport {

// Ends without a newline, since main adds one after it both for an error and for --help.
const char* const usage =
    "usage: vurida-dec [--lib DIR] [--model NAME] [--out DIR] [--list] [--force]\n"
    "                  [--all] [--split] FILE.xml...\n"
    "       vurida-dec --roster FILE [--out DIR] [--lib DIR] [--force]";

// The 80 CVs of --split are tablecvs in run.cpp; the two must change together.
const char* const help =
    "Writes vurida decoder type files (*.DEC) from JMRI decoder description files.\n"
    "\n"
    "  FILE.xml     a family file of the JMRI library, e.g.\n"
    "               /opt/JMRI/xml/decoders/FAMILY.xml\n"
    "  --lib DIR    the folder that holds decoders/ (JMRI's xml folder), for the\n"
    "               shared parts that a file includes; found by going up from FILE\n"
    "               when left out\n"
    "  --model NAME write only this model of the family (may be given more than once)\n"
    "  --out DIR    the folder the type files go to (default: the current folder)\n"
    "  --list       print the models of each family and write nothing\n"
    "  --force      replace type files of the same decoders that exist already\n"
    "  --all        also the models that JMRI no longer offers (show=\"no\")\n"
    "  --split      write a type of more than 80 CVs in parts of at most 80\n"
    "  --roster FILE a CV value file (NAME.CV) for each locomotive of a JMRI roster\n"
    "               (its roster.xml, or the folder that holds it) with the CV values\n"
    "               DecoderPro stored; --lib names the type file of each decoder\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "One type file is written per model, named after the model, and vurida's service\n"
    "mode lists the CVs it names. Exit status: 0 when every file was done, 1 when a\n"
    "file could not be read or a type file not written, 2 for a bad command line.\n";

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE"; false when arg is
// not that option.
bool value(int argc, char** argv, int& i, const char* name, std::string& out, std::string& why) {
  const char* arg = argv[i];
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  // "--lib=x" gives "x" and "--lib x" takes the next argument, even one that starts with a dash;
  // "--library" matches neither form and is left to the later tests.
  if (arg[n] == '=')
    out = arg + n + 1;
  else if (arg[n] == '\0' && i + 1 < argc)
    out = argv[++i];
  else if (arg[n] == '\0')
    out.clear();
  else
    return false;
  if (out.empty()) why = std::string(name) + " needs a value";
  // True even when the value is missing, so that the caller's chain stops here and does not report
  // an unknown option instead.
  return true;
}

// --lib must name a folder that holds decoders/.
void checklib(const std::string& lib, std::string& why) {
  std::error_code ec;
  // With ec given, a path that cannot be examined counts as no folder instead of throwing.
  if (!std::filesystem::is_directory(std::filesystem::path(lib) / "decoders", ec))
    why = "--lib " + lib + ": no decoders folder in it";
}

}  // namespace

bool parseoptions(int argc, char** argv, Options& o, std::string& why) {
  why.clear();
  bool optionsend = false;
  for (int i = 1; i < argc && why.empty(); ++i) {
    const std::string arg = argv[i];
    std::string v;
    if (optionsend || arg.empty() || arg[0] != '-' || arg == "-") {
      o.files.push_back(arg);
    } else if (arg == "--") {
      optionsend = true;
    } else if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--all") {
      o.all = true;
    } else if (arg == "--split") {
      o.split = true;
    } else if (value(argc, argv, i, "--lib", o.lib, why)) {
      // Skipped after a missing value: an empty lib would look for decoders in the current folder
      // and replace the reason.
      if (why.empty()) checklib(o.lib, why);
    } else if (value(argc, argv, i, "--out", o.out, why)) {
    } else if (value(argc, argv, i, "--roster", o.roster, why)) {
    } else if (value(argc, argv, i, "--model", v, why)) {
      // Models add up over repeated options, whereas a repeated --lib, --out or --roster keeps the
      // last value.
      o.models.insert(v);
    } else {
      why = "unknown option: " + arg;
    }
  }
  if (why.empty() && o.files.empty() && o.roster.empty() && !o.help && !o.version)
    why = "no decoder file given";
  return why.empty();
}

}  // namespace decimport
