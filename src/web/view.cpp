/*
 * Reads the console's live tables and text screen into values for a browser page: a status word, a
 * JSON object for each throttle, and the screen as UTF-8 lines. Nothing is kept between calls, so
 * a caller can compare two results to see whether a part changed.
 */
#include "web/view.h"

#include "operate/console.h"
#include "operate/locoupdate.h"
#include "operate/remote.h"
#include "operate/screen.h"
#include "operate/throttles.h"
#include "platform/conio.h"
#include "platform/screen.h"
#include "state/tables.h"

namespace web {

std::string trackstate(int power) {
  if (c.emergency) return "Emergency";
  return power == 1 ? "Track on" : "Track off";
}

json throttlerows() {
  json rows = json::array();
  for (int i = 0; i < NTHROTTLES; ++i) {
    const thinfo t = shownthrottle(i);  // as the panel row has it
    // Only hand throttles are asked about, and remotes() is tested for null before it is used.
    const bool phone = i < NINPUTS && remotes() && remotes()->holds(i);
    json row = {{"number", i + 1},
                {"type", std::string(1, phone ? 'W' : char('A' + t.type))},
                {"state", switchinput(i) ? "unavailable"
                          : t.active     ? "active"
                                         : "unplugged"},
                {"emergency", c.emergency != 0},
                {"step", shownstep(t)},
                {"forward", t.dir != 0}};
    json flags = json::array();
    for (int8_t f : t.flags) flags.push_back(f != 0);
    row["functions"] = flags;
    json list = json::array();
    for (int j = 0; j < NLOCOS; ++j)
      if (locos[j].active && locos[j].throttle == i) list.push_back(locos[j].inv ? -j : j);
    row["locos"] = list;
    rows.push_back(row);
  }
  return rows;
}

ConsoleCells consolecells() {
  ConsoleCells cells;
  gettext(CONSOLE_LEFT, CONSOLE_TOP, CONSOLE_RIGHT, CONSOLE_BOTTOM, cells.data());
  return cells;
}

std::vector<std::string> consolelines() {
  constexpr int width = CONSOLE_RIGHT - CONSOLE_LEFT + 1;
  constexpr int height = CONSOLE_BOTTOM - CONSOLE_TOP + 1;
  const ConsoleCells cells = consolecells();
  std::vector<std::string> lines;
  for (int y = 0; y < height; ++y) {
    std::string line;
    size_t kept = 0;  // up to the last character that is not blank
    for (int x = 0; x < width; ++x) {
      // A cell is two bytes, the character first: with a width of 80, x 3 in row 1 is byte 166. A
      // zero byte counts as a blank.
      const uint8_t ch = cells[(y * width + x) * 2] ? cells[(y * width + x) * 2] : ' ';
      line += platform::utf8(platform::cp437(ch));
      // A length in bytes, not columns, as one character may take several in UTF-8.
      if (ch != ' ') kept = line.size();
    }
    line.resize(kept);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string text(const json& message) {
  // The -1 keeps the text on one line; the default error handler would throw instead.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace web
