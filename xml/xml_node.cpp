// The XML node tree: nodes, attribute lists, lookup by name, typed text.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "xml/node_arena.h"
#include "xml/orvxmlparser.h"
#include "xml/owned_list.h"

namespace {

const char kConvertError[] = "Nie mogę przekonwertować wartości.";

[[noreturn]] void ThrowConvert() { throw std::runtime_error(kConvertError); }

// Names are equal only when their lengths match and OrvCompareNames reports 0, so names of
// different lengths never reach the comparison.
bool EqualNames(std::string_view a, std::string_view b) {
  return a.size() == b.size() && OrvCompareNames(a, b) == 0;
}

// Gives 0..15 for a hexadecimal digit of either case and -1 for any other character, and callers
// reject the text on -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LocaleDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  // The locale's decimal point is used only when it is exactly one character; a missing, empty or
  // longer one falls back to '.'.
  if (lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1]) {
    return lc->decimal_point[0];
  }
  return '.';
}

}  // namespace

// ---- conversions ----

std::int32_t OrvStrToInt(std::string_view text) {
  // Only leading blanks are skipped; a trailing blank or tab is not a digit and makes the
  // conversion throw.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // A hexadecimal number may start with '$', a lone 'x' or 'X', or "0x"/"0X", each after the
  // optional sign.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", is rejected here.
  if (i == text.size()) ThrowConvert();
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) ThrowConvert();
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(d);
    // The bound is checked after every digit, so the 64-bit accumulator can never overflow before
    // the limit is hit.
    if (value > 0xFFFFFFFFull) ThrowConvert();
  }
  if (hex) {
    // A hexadecimal number is a 32-bit pattern: $FFFFFFFF reads as -1.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    // Negation wraps in 32 bits, so "-$1" gives bits 0xFFFFFFFF and returns -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (negative) {
    // The negative bound is one larger than the positive one, so "-2147483648" is accepted while
    // "2147483648" throws.
    if (value > 0x80000000ull) ThrowConvert();
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  if (value > 0x7FFFFFFFull) ThrowConvert();
  return static_cast<std::int32_t>(value);
}

// ---- TOrvXMLParameters ----

using namespace orvxml_detail;

int TOrvXMLParameters::Count() const { return static_cast<int>(ListSize(Items_)); }

TOrvXMLParameter* TOrvXMLParameters::Item(int i) const {
  if (i < 0 || i >= Count()) throw std::runtime_error("Nieprawidłowy indeks!");
  return Items_->Items()[i];
}

void TOrvXMLParameters::Clear() { ListClear(Items_); }

// The lookup is a linear scan in list order, so the first matching parameter wins; a created
// parameter has an empty value and goes to the end of the list.
TOrvXMLParameter* TOrvXMLParameters::ParameterByName(std::string_view name, bool CreateIfAbsent) {
  for (TOrvXMLParameter* p : ListItems(Items_)) {
    if (EqualNames(p->Name, name)) return p;
  }
  if (!CreateIfAbsent) return nullptr;
  auto* made = new TOrvXMLParameter(name, {});
  ListPush(Items_, made);
  return made;
}

// ---- TOrvBaseXmlNode ----

TOrvBaseXmlNode::~TOrvBaseXmlNode() {
  // Freeing a tree deletes each node once its children are gone: most get here with nothing left.
  if (ListSize(Children_) != 0 || IndexRoot_) FreeChildren();
  ListClear(Children_);
}

void TOrvBaseXmlNode::Clear() { FreeChildren(); }

void TOrvBaseXmlNode::FreeChildren() noexcept {
  FreeIndex();
  // Depth first through the parent links: a node is deleted only once it has no children left,
  // so no destructor frees a deeper level, and the walk itself allocates nothing.
  TOrvBaseXmlNode* cur = this;
  for (;;) {
    if (ListSize(cur->Children_) != 0) {
      // Popping the child out of its parent's list before descending is what lets the walk climb
      // back later and find one child fewer there.
      cur = ListPopBack(cur->Children_);
    } else if (cur == this) {
      break;
    } else {
      TOrvBaseXmlNode* up = cur->Parent_;
      // By this point the node has no children left, so its own destructor has no subtree to free.
      delete static_cast<TOrvXMLNode*>(cur);
      cur = up;
    }
  }
  ListClear(Children_);
  Filed_ = 0;
}

// Ownership moves into the child list; a null pointer adds nothing and returns null.
TOrvXMLNode* TOrvBaseXmlNode::Add(std::unique_ptr<TOrvXMLNode> node) {
  if (!node) return nullptr;
  TOrvXMLNode* raw = node.release();
  ListPush(Children_, raw);
  raw->Parent_ = this;
  return raw;
}

TOrvXMLNode* TOrvBaseXmlNode::ChildByName(std::string_view name, bool CreateIfAbsent) {
  TBinaryTreeNode* cur = IndexRoot();
  while (cur) {
    // This is a binary search over the name index, ordered by OrvCompareNames; a child that is not
    // found is appended through Add only when CreateIfAbsent is set.
    const int cmp = OrvCompareNames(name, cur->First()->Name());
    if (cmp == 0) return cur->First();
    cur = cmp < 0 ? cur->Left() : cur->Right();
  }
  if (!CreateIfAbsent) return nullptr;
  return Add(std::make_unique<TOrvXMLNode>(name, xntNormal));
}

int TOrvBaseXmlNode::ChildCount() const { return static_cast<int>(ListSize(Children_)); }

TOrvXMLNode* TOrvBaseXmlNode::Child(int i) const {
  if (i < 0 || i >= ChildCount()) throw std::runtime_error("Nieprawidłowy indeks!");
  return Children_->Items()[i];
}

// ---- TOrvXMLNode ----

TOrvXMLNode::TOrvXMLNode(std::string_view name, TXMLNodeType nodeType)
    : NodeType_(nodeType), Name_(name) {}

TOrvXMLNode::~TOrvXMLNode() { Parameters_.Clear(); }

void TOrvXMLNode::Clear() {
  TOrvBaseXmlNode::Clear();
  Parameters_.Clear();
  Text_.clear();
}

void TOrvXMLNode::SetName(std::string name) {
  TOrvBaseXmlNode* parent = Parent();
  // A normal node with a parent is keyed by name in the parent's index, so it is taken out before
  // the rename and put back after it; renaming in place would leave it at the wrong position in
  // the tree.
  if (parent && NodeType_ == xntNormal) {
    parent->IndexRemove(this);
    Name_ = std::move(name);
    parent->IndexAdd(this);
  } else {
    Name_ = std::move(name);
  }
}

std::int32_t TOrvXMLNode::TextAsInteger() const { return OrvStrToInt(Text_); }

void TOrvXMLNode::SetTextAsInteger(std::int32_t value) { Text_ = std::to_string(value); }

long double TOrvXMLNode::TextAsExtended() const {
  // Accepted: optional blanks, sign, digits with one locale separator, exponent.
  const char sep = LocaleDecimalSeparator();
  std::string_view t = Text_;
  std::size_t b = 0;
  std::size_t e = t.size();
  while (b < e && t[b] == ' ') ++b;
  while (e > b && t[e - 1] == ' ') --e;
  // The text is rebuilt with '.' as separator for from_chars; with sep ',', " -1,5e3 " becomes
  // "-1.5e3" and reads as -1500.
  std::string normal;
  std::size_t i = b;
  if (i < e && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') normal += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < e && t[i] >= '0' && t[i] <= '9') normal += t[i++], ++digits;
  if (i < e && t[i] == sep) {
    normal += '.';
    ++i;
    while (i < e && t[i] >= '0' && t[i] <= '9') normal += t[i++], ++digits;
  }
  // Digits on both sides of the separator are counted together, so "5." and ".5" are accepted
  // while "." alone throws.
  if (digits == 0) ThrowConvert();
  if (i < e && (t[i] == 'e' || t[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < e && (t[i] == '+' || t[i] == '-')) normal += t[i++];
    std::size_t expDigits = 0;
    while (i < e && t[i] >= '0' && t[i] <= '9') normal += t[i++], ++expDigits;
    if (expDigits == 0) ThrowConvert();
  }
  // Any character left before the trailing blanks, such as "1.5x", makes the text invalid.
  if (i != e) ThrowConvert();
  long double value = 0;
  const auto res = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // Values out of range for long double throw instead of being returned as infinite.
  if (res.ec != std::errc() || res.ptr != normal.data() + normal.size() || !std::isfinite(value)) {
    ThrowConvert();
  }
  return value;
}

void TOrvXMLNode::SetTextAsExtended(long double value) {
  // General format, 15 significant digits, fixed notation for values from
  // 1E-5 up to 15 integer digits, otherwise scientific as "1.5E-6" or "1E20".
  if (std::isnan(value)) {
    Text_ = "NAN";
    return;
  }
  if (std::isinf(value)) {
    Text_ = value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    Text_ = "0";
    return;
  }
  char buf[64];
  // "%.14Le" gives 15 significant digits in the form d.ddd…e±xx, which the steps below take apart.
  std::snprintf(buf, sizeof buf, "%.14Le", value);
  // buf: [-]d.ddddddddddddddde[+-]xx
  std::string s = buf;
  const bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  const std::size_t epos = s.find('e');
  // The mantissa keeps its digits without the point, so 1500 gives "150000000000000" with exp10 3,
  // and trimming leaves "15".
  std::string mant = s.substr(0, 1) + s.substr(2, epos - 2);
  const int exp10 = std::atoi(s.c_str() + epos + 1);
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  const char sep = LocaleDecimalSeparator();
  std::string out = negative ? "-" : "";
  if (exp10 >= -5 && exp10 < 15) {
    if (exp10 < 0) {
      out += '0';
      out += sep;
      // For 0.00012, exp10 is -4, so three zeros follow the separator, giving "0.00012".
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += mant;
    } else {
      const std::size_t intDigits = static_cast<std::size_t>(exp10) + 1;
      // For 1500, intDigits is 4 and the mantissa "15" is padded to "1500"; for 12.5 the separator
      // splits "125" after two digits.
      if (mant.size() <= intDigits) {
        out += mant;
        out.append(intDigits - mant.size(), '0');
      } else {
        out += mant.substr(0, intDigits);
        out += sep;
        out += mant.substr(intDigits);
      }
    }
  } else {
    // For 0.0000015, exp10 is -6, which gives "1.5E-6".
    out += mant[0];
    if (mant.size() > 1) {
      out += sep;
      out += mant.substr(1);
    }
    out += 'E';
    out += std::to_string(exp10);
  }
  Text_ = out;
}

bool TOrvXMLNode::TextAsBoolean() const {
  // Only ASCII letters are upper-cased and no blanks are trimmed, so " yes" throws.
  std::string u = Text_;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (u == "TRUE" || u == "T" || u == "YES" || u == "Y") return true;
  if (u == "FALSE" || u == "F" || u == "NO" || u == "N") return false;
  ThrowConvert();
}

void* TOrvXMLParameter::operator new(std::size_t size) {
  return orvxml_detail::AllocateBlock(size);
}

void TOrvXMLParameter::operator delete(void* p) noexcept { orvxml_detail::FreeBlock(p); }

// Arena blocks guarantee only pointer alignment, so both types must need no more than that.
static_assert(alignof(TOrvXMLNode) <= alignof(void*) && alignof(TOrvXMLParameter) <= alignof(void*),
              "arena blocks are aligned to a pointer");

void* TOrvXMLNode::operator new(std::size_t size) { return orvxml_detail::AllocateBlock(size); }

void TOrvXMLNode::operator delete(void* p) noexcept { orvxml_detail::FreeBlock(p); }
