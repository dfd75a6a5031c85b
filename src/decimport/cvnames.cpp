/*
 * Expands the text of a CV attribute into single CV names, kept as strings so that plain and
 * indexed ones share one list. The text is split at its outer commas, then each entry is expanded
 * as a range, passed on as written or, with parentheses, has its inner list expanded by the same
 * code. Names are appended in order, and the first bad entry ends the work.
 */
#include "decimport/cvnames.h"

#include <cctype>
#include <charconv>
#include <climits>

namespace decimport {

namespace {

constexpr int longestrange = 1024;

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The whole text must be one int: a leading minus is taken, but a plus, a blank or overflow gives
// false.
bool integer(const std::string& text, int& n) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  return !text.empty() && ec == std::errc() && p == end;
}

bool counting(const std::string& text) {
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

// The entries of a list, split at the commas outside parentheses; false when the
// parentheses do not pair.
bool entries(const std::string& text, std::vector<std::string>& items) {
  int depth = 0;
  std::string item;
  for (char ch : text) {
    if (ch == '(') ++depth;
    if (ch == ')' && --depth < 0) return false;
    if (ch == ',' && depth == 0) {
      items.push_back(trimmed(item));
      item.clear();
    } else {
      item += ch;
    }
  }
  items.push_back(trimmed(item));
  return depth == 0;
}

// "first-last" or "first:count" from the number first; false for a step below 0 or past
// the largest int, or a run over longestrange CVs. Wide enough that no first and count
// of int can overflow.
bool run(long long first, long long last, std::vector<std::string>& cvs) {
  const long long step = last >= first ? 1 : -1;
  if (first < 0 || last < 0 || last > INT_MAX || (last - first) * step >= longestrange)
    return false;
  for (long long cv = first;; cv += step) {
    cvs.push_back(std::to_string(cv));
    if (cv == last) return true;
  }
}

// done tells whether item was a range, the result whether it is acceptable: "16.3-5" gives true
// with done false, so the caller keeps it as written.
bool range(const std::string& item, std::vector<std::string>& cvs, bool& done) {
  done = false;
  const size_t sep = item.find_first_of("-:", 1);
  if (sep == std::string::npos || !counting(item)) return true;
  int first, second;
  if (!integer(item.substr(0, sep), first) || !integer(item.substr(sep + 1), second)) return true;
  done = true;
  if (item[sep] == '-') return counting(item.substr(sep + 1)) && run(first, second, cvs);
  if (second == 0) return false;
  // The first CV is one of those counted: 5:3 ends at 5 + 3 - 1 = 7, 5:-3 at 5 - 3 + 1 = 3.
  return run(first, first + (second > 0 ? second - 1LL : second + 1LL), cvs);
}

bool expandentry(const std::string& item, std::vector<std::string>& cvs) {
  if (item.empty()) return false;
  const size_t open = item.find('(');
  if (open == std::string::npos) {
    bool done;
    if (!range(item, cvs, done)) return false;
    if (!done) cvs.push_back(item);
    return true;
  }
  const size_t close = item.rfind(')');
  const std::string inner = item.substr(open + 1, close - open - 1);
  // A nested pair fails here, and so does a second one: "1(2)3(4)" gives the inner text "2)3(4".
  // The recursion therefore stays one level deep.
  if (inner.find('(') != std::string::npos) return false;
  std::vector<std::string> expanded;
  if (!expandcvlist(inner, expanded)) return false;
  const std::string prefix = item.substr(0, open), suffix = item.substr(close + 1);
  for (const std::string& e : expanded) cvs.push_back(prefix + e + suffix);
  return true;
}

}  // namespace

bool expandcvlist(const std::string& text, std::vector<std::string>& cvs) {
  std::vector<std::string> items;
  if (!entries(text, items)) return false;
  // After a failure cvs still holds what the earlier entries added.
  for (const std::string& item : items)
    if (!expandentry(item, cvs)) return false;
  return true;
}

}  // namespace decimport
