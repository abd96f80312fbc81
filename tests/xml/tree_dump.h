// A compact text form of a node tree, so that tests compare whole trees in one string:
// element (name @attr=value "text" children...), control tag (?name @attr=value),
// comment (!"body"); top-level nodes separated by blanks.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "xml/orvxmlparser.h"

inline std::string DumpNode(const TOrvXMLNode& n);

inline std::string DumpChildren(const TOrvBaseXmlNode& n) {
  std::string out;
  for (int i = 0; i < n.ChildCount(); ++i) {
    if (!out.empty()) out += ' ';
    out += DumpNode(*n.Child(i));
  }
  return out;
}

inline std::string DumpNode(const TOrvXMLNode& n) {
  std::string out = "(";
  if (n.NodeType() == xntComment) return out + "!\"" + n.Text() + "\")";
  if (n.NodeType() == xntControl) out += '?';
  out += n.Name();
  for (int i = 0; i < n.Parameters().Count(); ++i) {
    out += " @" + n.Parameters().Item(i)->Name + "=" + n.Parameters().Item(i)->Value;
  }
  if (!n.Text().empty()) out += " \"" + n.Text() + "\"";
  if (n.ChildCount() > 0) out += " " + DumpChildren(n);
  return out + ")";
}

// The message of the error that f raises, or "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}
