#pragma once
// The CV attribute of a decoder file's variable: a list of CVs in the library's own
// syntax.
#include <string>
#include <vector>

namespace decimport {

// The CVs that text names, in its order: "a,b" those two, "a-b" a to b in either
// direction, "a:n" n CVs from a (down from a when n is negative), and a prefix and
// suffix around a parenthesised list repeated for each entry ("16.3.25(1-7)" is
// 16.3.251 ... 16.3.257). Entries are passed on as written otherwise: a number or an
// indexed CV. False when an entry is empty, a range runs past 0, past the largest int
// or over 1024 CVs, or the parentheses do not pair.
bool expandcvlist(const std::string& text, std::vector<std::string>& cvs);

}  // namespace decimport
