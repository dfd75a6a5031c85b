#include "options.h"

#include <cstring>

#include "driver/dccex/protocol.h"
#include "withrottle/server.h"

const char* const usage =
    "usage: vurida [--station sim|dccex:DEVICE|dccex:HOST[:PORT]] [--com1 TTY] "
    "[--trace FILE] [--trace-all] [--sim-control FIFO] [--throttle N=PATH] [--withrottle "
    "[ADDR:]PORT] [--help] [--version]";

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool value(int argc, char** argv, int& i, const char* name, std::string& out, std::string& why) {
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

// "N=PATH" of --throttle: N is the hand throttle 1-8, each given at most once.
void throttlepath(const std::string& v, Options& o, std::string& why) {
  const size_t eq = v.find('=');
  if (eq != 1 || v[0] < '1' || v[0] > '8' || v.size() == 2) {
    why = "--throttle needs N=PATH with N 1-8: " + v;
    return;
  }
  std::string& path = o.throttles[size_t(v[0] - '1')];
  if (!path.empty()) why = std::string("--throttle ") + v[0] + " given twice";
  path = v.substr(2);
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
      if (why.empty()) dccex::validstation(o.station, why);
    } else if (value(argc, argv, i, "--com1", o.com1, why)) {
    } else if (value(argc, argv, i, "--trace", o.trace, why)) {
    } else if (value(argc, argv, i, "--sim-control", o.simcontrol, why)) {
    } else if (value(argc, argv, i, "--withrottle", o.withrottle, why)) {
      if (withrottle::Endpoint e; why.empty()) withrottle::parseendpoint(o.withrottle, e, why);
    } else if (std::string v; value(argc, argv, i, "--throttle", v, why)) {
      if (why.empty()) throttlepath(v, o, why);
    } else {
      why = "unknown option: " + arg;
    }
  }
  return why.empty();
}
