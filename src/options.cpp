/*
 * Turns the command line into an Options record and prints the help. parseoptions walks the
 * arguments once and offers each to value(), which recognises an option and fetches its text;
 * small checkers then judge that text. Failure travels through one string, why: empty means good
 * so far, and the first reason put there ends the walk. Stations and network addresses are parsed
 * here only to find mistakes; the parsed result is dropped and the text stays in Options. The help
 * comes from tables that the parser does not read, so a new option needs its place in usage,
 * optionhelp and parseoptions.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/dccex/protocol.h"
#include "driver/loconet/protocol.h"
#include "driver/z21/protocol.h"
#include "web/pin.h"
#include "platform/listening.h"

// A const at namespace scope is private to its file by default; the extern declaration in
// options.h, included above, lets other files link to it.
const char* const usage =
    "usage: vurida [--station sim|dccex:DEVICE|dccex:HOST[:PORT]|z21:HOST[:PORT]]\n"
    "              [--station loconet:DEVICE|loconet:HOST[:PORT]] [--com1 TTY]\n"
    "              [--station-wait SECONDS] [--throttle N=PATH]\n"
    "              [--withrottle [ADDR:]PORT] [--web [ADDR:]PORT] [--web-pin PIN]\n"
    "              [--web-host NAME] [--roster FILE] [--trace FILE] [--trace-all]\n"
    "              [--sim-control FIFO] [--help] [--version]";

namespace {

// One line of --help for each option: the option as typed, then what it does.
struct OptionHelp {
  // printhelp pads this to 28 columns. The longest entries have 27 characters; one of more than 28
  // would push its text out of line.
  const char* option;
  const char* text;
};

// Defaults quoted here are copies: the 60 seconds, for one, must follow Options::stationwait.
constexpr OptionHelp optionhelp[] = {
    {"--station sim", "the simulated command station (the default)"},
    {"--station dccex:DEVICE", "a DCC-EX station on a serial line, 115200 baud"},
    {"--station dccex:HOST[:PORT]", "a DCC-EX station on the network (port 2560)"},
    {"--station z21:HOST[:PORT]", "a Z21-protocol station, UDP port 21105"},
    {"--station loconet:DEVICE", "LocoNet through a PR3, PR4 or LocoBuffer"},
    {"--station loconet:HOST:PORT", "a LocoNet-over-TCP server (port 1234)"},
    {"--station-wait SECONDS", "how long a station may take to start (60)"},
    {"--com1 TTY", "the bus that reports switch commands, 9600 baud"},
    {"--throttle N=PATH", "the joystick PATH as hand throttle N, 1-8"},
    {"--withrottle [ADDR:]PORT", "phones (WiThrottle) as hand throttles"},
    {"--web [ADDR:]PORT", "the layout and throttles in a browser page"},
    {"--web-pin PIN", "the pin browsers enter to drive (VURIDA_WEB_PIN)"},
    {"--web-host NAME", "a further name browsers open the page by"},
    {"--roster FILE", "names and labels from a JMRI roster.xml"},
    {"--trace FILE", "one line per driver call into FILE"},
    {"--trace-all", "the trace also shows polling and protocol lines"},
    {"--sim-control FIFO", "commands for the simulated station, one per line"},
    {"--help", "this help"},
    {"--version", "the version"},
};

constexpr const char* stationshelp =
    "\n"
    "LocoNet: a LocoBuffer-II set to 19200 baud as loconet:DEVICE@19200. Not done on\n"
    "LocoNet: expanded slots (addresses above 127 on a DCS240), F5 and up, feedback,\n"
    "an Intellibox-II's own programming, the Digitrax LNWI (it is no LocoNet server).\n";

constexpr const char* keyshelp =
    "\n"
    "Keys: x quits (it asks first), space stops every train (HOME ends it).\n";

constexpr const char* valuehelp = "An option's value may also follow '=': --trace=FILE.\n";

// The files, the setup's and the context's named as this copy names them.
struct FileHelp {
  // Must not be null, as printfile reads its first character to tell the two kinds of entry apart.
  const char* ext;  // empty: the name is the text's own
  const char* text;
};

// The order counts: printhelp's heading says that the first two are named after the program.
// Entries without an extension carry their own padding to the column.
constexpr FileHelp fileshelp[] = {
    {".CFG",
     "the setup (locomotives, throttles, settings): read at start and\n"
     "written at quit, in $XDG_CONFIG_HOME/vurida/ (~/.config/vurida/)\n"
     "for an installed program; a copy outside an install keeps it\n"
     "beside itself when its folder can be written"},
    {".CTX", "function triggers, read at start from the same folder"},
    {"", "*.DEC       decoder types for service mode, in the current folder"},
    {"", "NAME.rot    route scripts; CV value files as typed, in the current folder"},
};

// One file's lines: its name in a column of 12, where it fits, its text beside it.
void printfile(std::FILE* out, const FileHelp& f, const std::string& name) {
  if (!*f.ext) {
    std::fprintf(out, "  %s\n", f.text);
    return;
  }
  const std::string text = f.text;
  const std::string file = name + f.ext;
  // Fewer than 12 characters leave at least one blank after the name: VURIDA.CFG has 10 and gets
  // two. A longer name takes a line of its own, and the empty string printed 14 wide brings the
  // text to the same column, 2 + 12.
  if (file.size() < 12)
    std::fprintf(out, "  %-12s", file.c_str());
  else
    std::fprintf(out, "  %s\n%14s", file.c_str(), "");
  // The first line follows the name and needs no indent. After the last one nl is the text's size,
  // so at = nl + 1 ends the loop.
  for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::fprintf(out, "%s%s\n", at ? "              " : "", text.substr(at, nl - at).c_str());
  }
}

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool value(int argc, char** argv, int& i, const char* name, std::string& out, std::string& why) {
  // The result is true once the argument is this option, even if its value is missing; only why
  // tells the two apart.
  const char* arg = argv[i];
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=') {
    // Only the first '=' splits, so --throttle=3=PATH yields 3=PATH.
    out = arg + n + 1;
  } else if (arg[n] == '\0') {
    if (i + 1 >= argc) {
      why = std::string(name) + " needs a value";
      out.clear();
      return true;
    }
    // Moving the caller's i keeps its loop from reading the value as an option. The next argument
    // is taken whatever it looks like, leading dashes included.
    out = argv[++i];
  } else {
    // A longer name that merely starts alike, as --web-pin does when --web is tried, is left to
    // the other branches, so the order of the value() calls does not matter.
    return false;
  }
  // Catches "--trace=" and an empty argument; in Options an empty string can mean that the option
  // was not given.
  if (out.empty() && why.empty()) why = std::string(name) + " needs a value";
  return true;
}

// A name as DNS has it: labels of letters, digits and hyphens, split by dots.
bool hostname(const std::string& name) {
  // Together with the ".." test this rules out empty labels; 253 is the DNS limit for a written
  // name.
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string::npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char ch) { return std::isalnum(ch) || ch == '-' || ch == '.'; });
}

// "N=PATH" of --throttle: N is the hand throttle 1-8, each given at most once.
void throttlepath(const std::string& v, Options& o, std::string& why) {
  const size_t eq = v.find('=');
  // A position of 1 makes N a single character, and a missing '=' fails the same test. Size 2 is
  // "3=" without a path. "3=/dev/input/js0" passes and fills throttles[2].
  if (eq != 1 || v[0] < '1' || v[0] > '8' || v.size() == 2) {
    why = "--throttle needs N=PATH with N 1-8: " + v;
    return;
  }
  std::string& path = o.throttles[size_t(v[0] - '1')];
  // An earlier path shows because an accepted one is never empty. The second still replaces the
  // first, but why makes the whole parse fail.
  if (!path.empty()) why = std::string("--throttle ") + v[0] + " given twice";
  path = v.substr(2);
}

// --station: sim, dccex:..., z21:HOST[:PORT] or loconet:....
void validstation(const std::string& station, std::string& why) {
  if (station.starts_with(loconet::prefix)) {
    loconet::Target t;
    loconet::parsetarget(station.substr(std::string(loconet::prefix).size()), t, why);
    return;
  }
  // The variable hides the namespace of the same name, yet z21::Target below compiles: a name
  // before :: is not looked up among variables.
  const std::string z21 = z21::prefix;
  if (station.compare(0, z21.size(), z21) != 0) {
    // Whatever has neither prefix ends here, "sim" and misspelt kinds included.
    dccex::validstation(station, why);
    return;
  }
  z21::Target t;
  z21::parsetarget(station.substr(z21.size()), t, why);
}

// --station-wait: whole seconds, 1 to an hour.
void seconds(const std::string& v, int& out, std::string& why) {
  const auto n = dccex::number(v, 1, 3600);
  if (n)
    out = static_cast<int>(*n);
  else
    why = "--station-wait needs 1-3600 seconds: " + v;
}

}  // namespace

// A slash is added to folder in the last line, so it is passed without one.
void printhelp(std::FILE* out, const std::string& folder, const std::string& name) {
  std::fprintf(out, "%s\n\nThe operator's console of a DCC command station.\n\n", usage);
  for (const OptionHelp& h : optionhelp) std::fprintf(out, "  %-28s %s\n", h.option, h.text);
  std::fputs(valuehelp, out);
  std::fputs(stationshelp, out);
  std::fputs(keyshelp, out);
  std::fputs("\nFiles (the first two named after this program):\n", out);
  for (const FileHelp& f : fileshelp) printfile(out, f, name);
  std::fprintf(out, "This copy keeps them in %s/\n\nSee vurida(1).\n", folder.c_str());
}

// After a failure o keeps what was read up to the bad argument, so it is complete only when the
// result is true.
bool parseoptions(int argc, char** argv, Options& o, std::string& why) {
  why.clear();
  for (int i = 1; i < argc && why.empty(); ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      // The walk goes on, so a bad option after --help still makes the parse fail.
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--trace-all") {
      o.traceall = true;
    } else if (value(argc, argv, i, "--station", o.station, why)) {
      if (why.empty()) validstation(o.station, why);
    } else if (std::string v; value(argc, argv, i, "--station-wait", v, why)) {
      if (why.empty()) seconds(v, o.stationwait, why);
    } else if (value(argc, argv, i, "--com1", o.com1, why)) {
    } else if (value(argc, argv, i, "--trace", o.trace, why)) {
    } else if (value(argc, argv, i, "--sim-control", o.simcontrol, why)) {
    } else if (value(argc, argv, i, "--withrottle", o.withrottle, why)) {
      if (platform::Endpoint e; why.empty()) platform::parseendpoint(o.withrottle, e, why);
    } else if (value(argc, argv, i, "--roster", o.roster, why)) {
    } else if (value(argc, argv, i, "--web-pin", o.webpin, why)) {
      // The message leaves out the value, since the pin must not be printed.
      if (why.empty() && !web::validpin(o.webpin)) why = "--web-pin needs 4-12 digits";
    } else if (std::string v; value(argc, argv, i, "--web-host", v, why)) {
      if (why.empty() && !hostname(v)) why = "--web-host needs a host name";
      // Each --web-host adds a name, whereas a repeated --trace replaces the earlier file.
      o.webhosts.push_back(v);
    } else if (value(argc, argv, i, "--web", o.web, why)) {
      if (platform::Endpoint e; why.empty()) platform::parseendpoint(o.web, e, why, "--web");
    } else if (std::string v; value(argc, argv, i, "--throttle", v, why)) {
      if (why.empty()) throttlepath(v, o, why);
    } else {
      why = "unknown option: " + arg;
    }
  }
  return why.empty();
}
