// orvxmlparser: the XML reader of KovaroDL: node tree, per-node name index, parser.
// Standard library only. Texts are 8-bit byte strings; names fold ASCII letters only.
// Every failure is a std::runtime_error carrying only the Polish message (UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Node kinds, stored in one byte.
enum TXMLNodeType : std::uint8_t {
  xntNormal = 0,   // an element
  xntControl = 1,  // a control tag "<? ... ?>"
  xntComment = 2,  // a comment "<!-- ... -->"
};

// A colour is a 32-bit integer.
using TColor = std::int32_t;

class TOrvXMLNode;
namespace orvxml_detail {
class ParseRun;
// The owning list of a node's children or parameters (owned_list.h).
template <class T>
struct OwnedList;
}  // namespace orvxml_detail

// One attribute: the name as written and the value after entity decoding.
class TOrvXMLParameter {
 public:
  TOrvXMLParameter(std::string_view name, std::string_view value) : Name(name), Value(value) {}
  // A block of a parse's pages or of the heap; delete frees either kind (node_arena.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  std::string Name;
  std::string Value;
};

// The attribute list of one node; owns its parameters, keeps them in order.
class TOrvXMLParameters {
 public:
  TOrvXMLParameters() = default;
  TOrvXMLParameters(const TOrvXMLParameters&) = delete;
  TOrvXMLParameters& operator=(const TOrvXMLParameters&) = delete;
  ~TOrvXMLParameters() { Clear(); }

  int Count() const;
  // The parameter at position i; outside 0..Count()-1 raises "Nieprawidłowy indeks!".
  TOrvXMLParameter* Item(int i) const;
  void Clear();
  // First parameter whose name equals name (ASCII case ignored); with CreateIfAbsent a missing
  // one is appended with an empty value. Non-owning pointer, or nullptr.
  TOrvXMLParameter* ParameterByName(std::string_view name, bool CreateIfAbsent = false);

 private:
  // The parser appends without a lookup of its own.
  friend class orvxml_detail::ParseRun;
  orvxml_detail::OwnedList<TOrvXMLParameter>* Items_ = nullptr;
};

// One node of a node's name index: one distinct name, every child element of that
// name in order of addition. The index owns its tree nodes, never the elements.
class TBinaryTreeNode {
 public:
  TBinaryTreeNode() = default;
  TBinaryTreeNode(const TBinaryTreeNode&) = delete;
  TBinaryTreeNode& operator=(const TBinaryTreeNode&) = delete;
  // Detaches itself from its parent, then frees its whole subtree (without recursion).
  ~TBinaryTreeNode();

  TBinaryTreeNode* Left() const { return Left_; }
  TBinaryTreeNode* Right() const { return Right_; }
  TBinaryTreeNode* Parent() const { return Parent_; }
  std::int32_t Height() const { return Height_; }

  std::int32_t LeftHeight() const { return Left_ ? Left_->Height_ + 1 : 0; }
  std::int32_t RightHeight() const { return Right_ ? Right_->Height_ + 1 : 0; }
  // Recomputes the height here and on every ancestor up to the root.
  void UpdateHeight();
  void SetParent(TBinaryTreeNode* p);
  void DetachChild(TBinaryTreeNode* c);
  void SetLeft(TBinaryTreeNode* c);
  void SetRight(TBinaryTreeNode* c);

  int Count() const { return First_ ? 1 + static_cast<int>(More_.size()) : 0; }
  // The first item (the one that carries the key), or nullptr when empty.
  TOrvXMLNode* First() const { return First_; }
  // Raises "Nieprawidłowy indeks!" outside 0..Count()-1.
  TOrvXMLNode* Items(int index) const;
  // Raises "Pojedyncza gałąź przechowuje dane o jednakowych nazwach!" for a different name.
  void Add(TOrvXMLNode* element);
  // Raises "Nieprawidłowy indeks." outside 0..Count()-1.
  void Delete(int index);
  void Clear() {
    First_ = nullptr;
    More_.clear();
  }

 private:
  TBinaryTreeNode* Left_ = nullptr;
  TBinaryTreeNode* Right_ = nullptr;
  TBinaryTreeNode* Parent_ = nullptr;
  // Items: the first one inline (most names occur once per parent), the rest in More_.
  TOrvXMLNode* First_ = nullptr;
  std::vector<TOrvXMLNode*> More_;
  std::int32_t Height_ = 0;
};

// Compares two names with ASCII a-z folded to A-Z, bytes unsigned, a prefix before the longer
// name: negative, zero or positive.
inline int OrvCompareNames(std::string_view a, std::string_view b) noexcept {
  const auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
  };
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Common base of nodes and of the parser: owns its children, keeps their name index.
// A tree is for one thread at a time: even a lookup by name may file children in the index,
// so every method that can do so is non-const.
class TOrvBaseXmlNode {
 public:
  TOrvBaseXmlNode() = default;
  TOrvBaseXmlNode(const TOrvBaseXmlNode&) = delete;
  TOrvBaseXmlNode& operator=(const TOrvBaseXmlNode&) = delete;
  // Frees the index, then every child; the subtree is freed without recursion per level.
  virtual ~TOrvBaseXmlNode();

  // Frees the name index and every child.
  virtual void Clear();

  // Attaches node as the last child; an element is filed in the index before the index is next
  // read or changed, exactly as if filed here. Returns the node.
  TOrvXMLNode* Add(std::unique_ptr<TOrvXMLNode> node);
  // The first-added child element filed under name (ASCII case ignored), or nullptr; with
  // CreateIfAbsent a missing one is made, attached as by Add, and returned.
  TOrvXMLNode* ChildByName(std::string_view name, bool CreateIfAbsent = false);

  int ChildCount() const;
  // The child at position i; outside 0..ChildCount()-1 raises "Nieprawidłowy indeks!".
  TOrvXMLNode* Child(int i) const;
  TOrvBaseXmlNode* Parent() const { return Parent_; }

  // The name index; public so that it can be inspected and tested. It holds non-owning pointers:
  // an element filed with IndexAdd that is not a child of this node must be taken out with
  // IndexRemove before it is freed. Children are taken out when they are freed with this node.
  TBinaryTreeNode* IndexRoot();
  void IndexAdd(TOrvXMLNode* element);
  // Raises "Takiego elementu nie ma w drzewie AVL!" when element is not filed.
  void IndexRemove(TOrvXMLNode* element);
  TBinaryTreeNode* IndexFind(const TOrvXMLNode* element);
  void Rebalance(TBinaryTreeNode* n);
  // Raises "Lewa podgałąź jest pusta!" when n has no left child.
  TBinaryTreeNode* RotateRight(TBinaryTreeNode* n);
  // Raises "Prawa podgałąź jest pusta!" when n has no right child.
  TBinaryTreeNode* RotateLeft(TBinaryTreeNode* n);

 private:
  // The parser attaches the nodes it reads with lists cut from its pages.
  friend class orvxml_detail::ParseRun;
  void FreeIndex() noexcept;
  void FreeChildren() noexcept;
  // Files the element children added since the index was last read or changed, in order, so
  // that a parse that never looks a name up builds no index at all.
  void FilePending();
  void File(TOrvXMLNode* element);
  void RebalanceUp(TBinaryTreeNode* n);
  TBinaryTreeNode* TurnRight(TBinaryTreeNode* n);
  TBinaryTreeNode* TurnLeft(TBinaryTreeNode* n);
  // Removes tree node t that holds one element from the index (cases a and b of IndexRemove).
  TBinaryTreeNode* Unlink(TBinaryTreeNode* t);

  orvxml_detail::OwnedList<TOrvXMLNode>* Children_ = nullptr;
  TBinaryTreeNode* IndexRoot_ = nullptr;
  TOrvBaseXmlNode* Parent_ = nullptr;
  // Children_[0 .. Filed_) have been offered to the index; the rest wait for FilePending.
  std::uint32_t Filed_ = 0;
};

// An element, control tag or comment.
class TOrvXMLNode : public TOrvBaseXmlNode {
 public:
  TOrvXMLNode(std::string_view name, TXMLNodeType nodeType);
  ~TOrvXMLNode() override;
  // A block of a parse's pages or of the heap; delete frees either kind (node_arena.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  // Frees children and parameters and empties Text; Name and NodeType stay.
  void Clear() override;

  const std::string& Name() const { return Name_; }
  // Renaming re-files an element in its parent's index, behind earlier elements of the name.
  void SetName(std::string name);
  const std::string& Text() const { return Text_; }
  void SetText(std::string text) { Text_ = std::move(text); }

  // Typed reads raise "Nie mogę przekonwertować wartości." when Text does not convert.
  std::int32_t TextAsInteger() const;
  void SetTextAsInteger(std::int32_t value);
  // Uses the decimal separator of the C library's current LC_NUMERIC locale.
  long double TextAsExtended() const;
  void SetTextAsExtended(long double value);
  TColor TextAsColor() const { return TextAsInteger(); }
  void SetTextAsColor(TColor value) { SetTextAsInteger(value); }
  bool TextAsBoolean() const;
  void SetTextAsBoolean(bool value) { Text_ = value ? "True" : "False"; }

  TOrvXMLParameters& Parameters() { return Parameters_; }
  const TOrvXMLParameters& Parameters() const { return Parameters_; }
  TXMLNodeType NodeType() const { return NodeType_; }

 private:
  // First, so that it sits in the base's tail padding.
  TXMLNodeType NodeType_;
  std::string Name_;
  std::string Text_;
  TOrvXMLParameters Parameters_;
};

// The document: its children are the top-level nodes.
class TOrvXMLParser : public TOrvBaseXmlNode {
 public:
  TOrvXMLParser() = default;
  ~TOrvXMLParser() override = default;

  // Clears the parser, then reads the zero-terminated 8-bit text. Raises on the first error;
  // the complete top-level nodes read before it stay, everything else is freed.
  // Memory: the nodes, parameters and lists read share pages of this parse (the first 4 KiB,
  // none above 256 KiB), and a page goes back to the heap with the last of them in it; so a tree
  // cut down by Clear() keeps at most one page for each of them that it keeps. What is made
  // outside a parse has a heap block of its own.
  void Parse(const char* text);
  // Reads the stream from its current position to its end, rebuilds every line break as
  // CR LF (a byte 0 ends the text), and parses the result.
  void ParseStream(std::istream& stream);

  // Value of hexadecimal digits; raises "Nieprawidłowa liczba heksadecymalna!" at a non-digit.
  // A value beyond 32 bits is returned as 0x100000000 (never wrapped), so callers see it as
  // out of range.
  static std::int64_t HexToInt(std::string_view digits);
};

// The standard integer conversion of the typed reads (leading blanks, sign, decimal or $/x/0x hex,
// 32 bits, nothing after); raises "Nie mogę przekonwertować wartości.".
std::int32_t OrvStrToInt(std::string_view text);
