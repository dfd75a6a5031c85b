#pragma once
// The command line: options that bind the platform, as the PC's own hardware did.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

struct Options {
  std::string station = "sim";
  int stationwait = 60;  // --station-wait: seconds a booting station may take
  std::string com1;      // the tty behind COM1, none when empty
  std::string trace;
  bool traceall = false;
  std::string simcontrol;
  std::array<std::string, 8> throttles;  // --throttle N=PATH: the joystick of input N - 1
  std::string withrottle;                // --withrottle [ADDR:]PORT, none when empty
  std::string web;                       // --web [ADDR:]PORT, none when empty
  std::string webpin;                    // --web-pin: a secret, never printed
  std::string roster;                    // --roster: a JMRI roster for phones and pages
  std::vector<std::string> webhosts;     // --web-host: further names of this machine
  bool help = false;
  bool version = false;
};

extern const char* const usage;

// The usage, one line for each option, the first keys, and the files with the folder
// that this copy keeps its setup in; name is the setup file's name without ".CFG".
void printhelp(std::FILE* out, const std::string& folder, const std::string& name);

// False with the reason in why for an unknown option or a bad value.
bool parseoptions(int argc, char** argv, Options& o, std::string& why);
