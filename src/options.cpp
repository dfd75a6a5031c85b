#include "options.h"

#include <cstring>

const char* const usage =
    "usage: vurida [--station sim] [--trace FILE] [--trace-all] [--sim-control FIFO] "
    "[--help] [--version]";

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool value(int argc, char** argv, int& i, const char* name, std::string& out,
           std::string& why) {
  const char* arg = argv[i];
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=') {
    out = arg + n + 1;
  } else if (arg[n] == '\0') {
    if (i + 1 >= argc) {
      why = std::string(name) + " needs a value";
      out.clear();
      return true;
    }
    out = argv[++i];
  } else {
    return false;
  }
  if (out.empty() && why.empty()) why = std::string(name) + " needs a value";
  return true;
}

}  // namespace

bool parseoptions(int argc, char** argv, Options& o, std::string& why) {
  why.clear();
  for (int i = 1; i < argc && why.empty(); ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--trace-all") {
      o.traceall = true;
    } else if (value(argc, argv, i, "--station", o.station, why)) {
      if (why.empty() && o.station != "sim") why = "unknown station: " + o.station;
    } else if (value(argc, argv, i, "--trace", o.trace, why)) {
    } else if (value(argc, argv, i, "--sim-control", o.simcontrol, why)) {
    } else {
      why = "unknown option: " + arg;
    }
  }
  return why.empty();
}
