/*
 * Turns a page's JSON text into a Request by looking its type up in a table of message shapes and
 * taking the fields listed there in order. The first field that is missing or out of range ends
 * the work with a Request of kind bad, whose why is worded for the page. Keys the table does not
 * list are ignored.
 */
#include "web/messages.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "operate/switches.h"

namespace web {

namespace {

using nlohmann::json;

constexpr size_t MAXTEXT = 64;  // of a pin, a route name or a session

// The fields each kind needs: an integer in a range, a flag, a short text.
struct Field {
  // The key in the JSON object; for an integer it also decides whether the value lands in cab or
  // in number.
  const char* name;
  enum { integer, flag, text } form;
  // Both bounds are inclusive, and only an integer reads them.
  int low = 0, high = 0;
};
struct Shape {
  const char* type;
  Request::Kind kind;
  std::vector<Field> fields;
};

// Built at the first call and shared by later ones. A row with no fields is complete with its type
// alone.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"pin", Request::pin, {{"pin", Field::text}}},
      {"take", Request::take, {{"loco", Field::integer, 1, 127}}},
      {"speed",
       Request::speed,
       {{"cab", Field::integer, 1, 1 << 30}, {"speed", Field::integer, 0, 126}}},
      {"direction",
       Request::direction,
       {{"cab", Field::integer, 1, 1 << 30}, {"forward", Field::flag}}},
      {"stop", Request::stop, {{"cab", Field::integer, 1, 1 << 30}}},
      {"release", Request::release, {{"cab", Field::integer, 1, 1 << 30}}},
      {"function",
       Request::function,
       {{"cab", Field::integer, 1, 1 << 30},
        {"number", Field::integer, 0, 4},
        {"on", Field::flag}}},
      {"emergency", Request::emergency, {}},
      {"resume", Request::resume, {}},
      {"switch",
       Request::switchto,
       {{"number", Field::integer, 1, MAXSWITCH}, {"thrown", Field::flag}}},
      {"route", Request::route, {{"name", Field::text}}},
      {"alive", Request::alive, {}},
      {"rejoin", Request::rejoin, {{"session", Field::text}}},
      {"bye", Request::bye, {}},
  };
  return all;
}

Request refuse(std::string why) {
  Request r;
  r.why = std::move(why);
  return r;
}

// Takes one field into r; the reason when it is missing or out of its range.
std::string take(const json& m, const Field& f, Request& r) {
  const auto it = m.find(f.name);
  const std::string name = f.name;
  switch (f.form) {
    case Field::integer: {
      // A string "40" and a fractional form 40.0 are both refused here.
      if (it == m.end() || !it->is_number_integer())
        return "\"" + name + "\" must be a whole number";
      // Checked in 64 bits before narrowing, so 4294967297 is refused instead of wrapping to 1.
      const auto v = it->get<int64_t>();
      if (v < f.low || v > f.high)
        return "\"" + name + "\" must be " + std::to_string(f.low) + "-" + std::to_string(f.high);
      (name == "cab" ? r.cab : r.number) = static_cast<int>(v);
      return {};
    }
    case Field::flag:
      if (it == m.end() || !it->is_boolean()) return "\"" + name + "\" must be true or false";
      r.on = it->get<bool>();
      return {};
    case Field::text:
      if (it == m.end() || !it->is_string() || it->get_ref<const std::string&>().size() > MAXTEXT)
        return "\"" + name + "\" must be a text of at most " + std::to_string(MAXTEXT) + " bytes";
      r.text = it->get<std::string>();
      return {};
  }
  return {};
}

}  // namespace

Request parserequest(const std::string& message) {
  // The false turns exceptions off: broken JSON comes back as a discarded value, tested next.
  const json m = json::parse(message, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return refuse("Not a JSON object");
  const auto type = m.find("type");
  if (type == m.end() || !type->is_string()) return refuse("No \"type\"");
  for (const Shape& s : shapes()) {
    if (*type != s.type) continue;
    Request r;
    for (const Field& f : s.fields)
      if (std::string why = take(m, f, r); !why.empty()) return refuse(s.type + (": " + why));
    // Set last, so a Request with any other kind than bad has passed all its field checks.
    r.kind = s.kind;
    return r;
  }
  return refuse("Unknown type \"" + type->get<std::string>().substr(0, MAXTEXT) + "\"");
}

}  // namespace web
