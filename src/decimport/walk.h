#pragma once
// A walk over the elements below an XML node without recursion, so that no depth of
// nesting can exhaust the stack.
#include <pugixml.hpp>

namespace decimport {

// Calls visit(node) for every node below top in document order; visit returns whether
// to go on into that node's children.
template <class Visit>
void walkbelow(pugi::xml_node top, Visit visit) {
  pugi::xml_node n = top.first_child();
  while (n && n != top) {
    if (visit(n) && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n != top) n = n.next_sibling();
  }
}

}  // namespace decimport
