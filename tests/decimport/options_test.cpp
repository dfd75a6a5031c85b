// The command line of vurida-dec.
#include "decimport/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace decimport {
namespace {

// Adds the program name that stands first on a real command line. The pointers go into the strings
// of args, so args may not change once they have been taken.
bool parse(std::vector<std::string> args, Options& o, std::string& why) {
  args.insert(args.begin(), "vurida-dec");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return parseoptions(int(argv.size()), argv.data(), o, why);
}

TEST(DecOptions, ValuesSwitchesAndFiles) {
  Options o;
  std::string why;
  // A value may follow its option or be joined with "=", and a repeated --model adds to the set.
  // After "--" everything is a file, even a name that starts with dashes.
  ASSERT_TRUE(parse({"--model", "A", "--out=/tmp", "--model=B C", "--list", "--force", "a.xml",
                     "--", "--odd.xml"},
                    o, why))
      << why;
  EXPECT_EQ(o.models, (std::set<std::string>{"A", "B C"}));
  EXPECT_EQ(o.out, "/tmp");
  EXPECT_TRUE(o.list);
  EXPECT_TRUE(o.force);
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.xml", "--odd.xml"}));
  EXPECT_EQ(o.lib, "");
}

TEST(DecOptions, BadCommandLinesSayWhy) {
  // "--out=" counts as having no value, and the --lib folder is checked while parsing, before any
  // decoder file is opened.
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{}, "no decoder file given"},
      {{"--bogus", "a.xml"}, "unknown option: --bogus"},
      {{"a.xml", "--model"}, "--model needs a value"},
      {{"--out=", "a.xml"}, "--out needs a value"},
      {{"--lib", "/nonexistent", "a.xml"}, "--lib /nonexistent: no decoders folder in it"},
  };
  for (const auto& c : cases) {
    Options o;
    std::string why;
    EXPECT_FALSE(parse(c.args, o, why)) << c.why;
    EXPECT_EQ(why, c.why);
  }
  Options o;
  std::string why;
  // Help is accepted without a decoder file, which is otherwise an error.
  EXPECT_TRUE(parse({"--help"}, o, why));
  EXPECT_TRUE(o.help);
}

// The usage and the help are read on an 80-column terminal, like the console itself.
TEST(DecOptions, UsageAndHelpFitEightyColumns) {
  // getline takes the line break off, so just the visible characters count towards the 80.
  std::istringstream text(std::string(usage) + "\n" + help);
  for (std::string line; std::getline(text, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace decimport
