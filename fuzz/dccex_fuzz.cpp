// DCC-EX replies: any bytes as the station's stream, cut into commands in pieces of
// any size, each taken apart as the backend does; and any text as the station's
// target on the command line.
#include <climits>
#include <string>

#include "driver/dccex/protocol.h"
#include "harness.h"

namespace {

void checkreply(const std::string& command) {
  FUZZ_CHECK(command.size() >= 2 && command.size() <= dccex::Framer::maxcommand);
  FUZZ_CHECK(command.front() == '<' && command.back() == '>');
  const dccex::Reply r = dccex::parsereply(command);
  FUZZ_CHECK(r.text == command);
  for (const std::string& arg : r.args) {
    FUZZ_CHECK(!arg.empty());
    if (const auto n = dccex::number(arg, -5, 1024)) FUZZ_CHECK(*n >= -5 && *n <= 1024);
    if (const auto n = dccex::number(arg, LONG_MIN, LONG_MAX))
      FUZZ_CHECK(arg.find_first_not_of("-0123456789") == std::string::npos);
  }
  dccex::overload(r);
  static dccex::PowerReports power;
  power.take(r);
  station::CvCall p;
  if (!r.args.empty()) {
    const auto answer = dccex::number(r.args.back(), INT_MIN, INT_MAX);
    using Kind = station::CvCall::Kind;
    for (auto kind : {Kind::write, Kind::verify, Kind::scan}) {
      p.kind = kind;
      const uint16_t ax = station::cvresult(p, answer);
      if (kind == Kind::scan && answer && *answer >= 0 && *answer <= 255) FUZZ_CHECK(ax == *answer);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 16 + 1;
  const std::string_view stream = fuzz::bytes(data + 1, size - 1);
  dccex::Framer framer;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::string_view part = stream.substr(at, piece);
    framer.feed(part.data(), part.size(), checkreply);
  }

  dccex::Target target;
  std::string why;
  if (dccex::parsetarget(std::string(stream), target, why)) {
    FUZZ_CHECK(target.serial ? !target.path.empty() : !target.host.empty() && target.port != 0);
  } else {
    FUZZ_CHECK(!why.empty());
  }
  return 0;
}
