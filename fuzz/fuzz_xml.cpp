// Any bytes through both entry points of the XML reader, then a walk of the tree and its
// name index, then the free. Only the reader's own error may leave a parse.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "xml/orvxmlparser.h"

namespace {

std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void TypedReads(const TOrvXMLNode& node) {
  try {
    (void)node.TextAsInteger();
  } catch (const std::runtime_error&) {
  }
  try {
    (void)node.TextAsExtended();
  } catch (const std::runtime_error&) {
  }
  try {
    (void)node.TextAsBoolean();
  } catch (const std::runtime_error&) {
  }
}

// Iterative: documents may nest far deeper than the stack would allow.
void Walk(TOrvBaseXmlNode& root) {
  std::vector<TOrvBaseXmlNode*> pending{&root};
  while (!pending.empty()) {
    TOrvBaseXmlNode* node = pending.back();
    pending.pop_back();
    std::unordered_map<std::string, TOrvXMLNode*> firstByName;
    for (int i = 0; i < node->ChildCount(); ++i) {
      TOrvXMLNode* child = node->Child(i);
      Check(child != nullptr && child->Parent() == node);
      if (child->NodeType() == xntNormal) firstByName.emplace(FoldedName(child->Name()), child);
      const TOrvXMLParameters& parameters = child->Parameters();
      for (int p = 0; p < parameters.Count(); ++p) Check(parameters.Item(p) != nullptr);
      if (parameters.Count() > 0) {
        Check(child->Parameters().ParameterByName(parameters.Item(0)->Name) != nullptr);
      }
      TypedReads(*child);
      pending.push_back(child);
    }
    // The index finds the first element of every name, and nothing else.
    for (const auto& [name, first] : firstByName) Check(node->ChildByName(first->Name()) == first);
  }
}

// The tree as text, iteratively: names, kinds, texts, parameters, nesting.
std::string Dump(const TOrvBaseXmlNode& root) {
  std::string out;
  std::vector<std::pair<const TOrvBaseXmlNode*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [node, next] = pending.back();
    if (next == node->ChildCount()) {
      out += ')';
      pending.pop_back();
      continue;
    }
    ++pending.back().second;
    const TOrvXMLNode* child = node->Child(next);
    out += '(' + std::to_string(child->NodeType()) + child->Name() + '|' + child->Text();
    for (int p = 0; p < child->Parameters().Count(); ++p) {
      out +=
          '[' + child->Parameters().Item(p)->Name + '=' + child->Parameters().Item(p)->Value + ']';
    }
    pending.push_back({child, 0});
  }
  return out;
}

// What ParseStream must parse: the text up to its first byte 0, every line (the last one
// included) ended by CR LF, a line ending at CR LF, a lone CR or a lone LF.
std::string RebuiltLines(const std::string& raw) {
  const std::string text = raw.substr(0, raw.find('\0'));
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", i);
    out.append(text, i, brk == std::string::npos ? std::string::npos : brk - i);
    out += "\r\n";
    if (brk == std::string::npos) break;
    i = brk + (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n' ? 2 : 1);
  }
  return out;
}

struct TParsed {
  std::string Tree;
  std::string Error;
};

void ParseBoth(const std::string& text) {
  TParsed direct;
  {
    TOrvXMLParser parser;
    try {
      parser.Parse(RebuiltLines(text).c_str());
    } catch (const std::runtime_error& error) {
      direct.Error = error.what();
    }
    Walk(parser);
    direct.Tree = Dump(parser);
  }
  TParsed streamed;
  {
    TOrvXMLParser parser;
    std::istringstream stream(text);
    try {
      parser.ParseStream(stream);
    } catch (const std::runtime_error& error) {
      streamed.Error = error.what();
    }
    Walk(parser);
    streamed.Tree = Dump(parser);
  }
  Check(direct.Tree == streamed.Tree && direct.Error == streamed.Error);
  // The raw text as it stands, up to its first byte 0.
  TOrvXMLParser parser;
  try {
    parser.Parse(text.c_str());
  } catch (const std::runtime_error&) {
  }
  Walk(parser);
  // Parts of the tree freed (their memory goes back as it empties), then what is left walked.
  for (int i = 0; i < parser.ChildCount(); i += 2) parser.Child(i)->Clear();
  Walk(parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParseBoth(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
