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
class TOrvBaseXmlNode;
namespace orvxml_detail {
class ParseRun;
// Selects the constructors with which the parser builds strings straight from its input.
struct InPlace {};

// Blocks come from the running parse's arena (see node_arena.h), else from the heap.
void* AllocateBlock(std::size_t size);
void FreeBlock(void* block) noexcept;

// The owning list of a node's children or parameters: one block (count, capacity, items) cut
// from the running parse's arena or the heap, and nothing at all while empty, so that the many
// leaves of a tree carry one null pointer.
template <class T>
class OwnedList {
 public:
  OwnedList() noexcept = default;
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  ~OwnedList() { clear(); }

  std::size_t size() const noexcept { return B_ ? B_->Size : 0; }
  bool empty() const noexcept { return size() == 0; }
  T* operator[](std::size_t i) const noexcept { return Items()[i]; }
  T* const* begin() const noexcept { return B_ ? Items() : nullptr; }
  T* const* end() const noexcept { return B_ ? Items() + B_->Size : nullptr; }

  void reserve(std::size_t n) {
    if (n > (B_ ? B_->Capacity : 0)) Regrow(n);
  }
  void push_back(std::unique_ptr<T> item) {
    if (!B_ || B_->Size == B_->Capacity) Regrow(B_ ? 2 * std::size_t{B_->Capacity} : 4);
    Items()[B_->Size++] = item.release();
  }
  // Takes the last item out; the caller owns it.
  T* release_back() noexcept { return Items()[--B_->Size]; }
  // Frees every item, first to last, and the block.
  void clear() noexcept {
    if (!B_) return;
    for (std::uint32_t i = 0; i < B_->Size; ++i) delete Items()[i];
    FreeBlock(B_);
    B_ = nullptr;
  }

 private:
  struct Block {
    std::uint32_t Size;
    std::uint32_t Capacity;
  };
  T** Items() const noexcept { return reinterpret_cast<T**>(B_ + 1); }
  void Regrow(std::size_t capacity) {
    auto* b = static_cast<Block*>(AllocateBlock(sizeof(Block) + capacity * sizeof(T*)));
    b->Size = B_ ? B_->Size : 0;
    b->Capacity = static_cast<std::uint32_t>(capacity);
    if (B_) {
      for (std::uint32_t i = 0; i < B_->Size; ++i) reinterpret_cast<T**>(b + 1)[i] = Items()[i];
      FreeBlock(B_);
    }
    B_ = b;
  }
  Block* B_ = nullptr;
};
}  // namespace orvxml_detail

// One attribute: the name as written and the value after entity decoding.
class TOrvXMLParameter {
 public:
  TOrvXMLParameter(std::string name, std::string value)
      : Name(std::move(name)), Value(std::move(value)) {}
  // Blocks come from the running parse's arena (see node_arena.h), else from the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  std::string Name;
  std::string Value;

 private:
  friend class orvxml_detail::ParseRun;
  TOrvXMLParameter(orvxml_detail::InPlace, std::string_view name, std::string_view value)
      : Name(name), Value(value) {}
};

// The attribute list of one node; owns its parameters, keeps them in order.
class TOrvXMLParameters {
 public:
  TOrvXMLParameters() = default;
  TOrvXMLParameters(const TOrvXMLParameters&) = delete;
  TOrvXMLParameters& operator=(const TOrvXMLParameters&) = delete;

  int Count() const { return static_cast<int>(Items_.size()); }
  // The parameter at position i; outside 0..Count()-1 raises "Nieprawidłowy indeks!".
  TOrvXMLParameter* Item(int i) const;
  void Clear() { Items_.clear(); }
  // First parameter whose name equals name (ASCII case ignored); with CreateIfAbsent a missing
  // one is appended with an empty value. Non-owning pointer, or nullptr.
  TOrvXMLParameter* ParameterByName(std::string_view name, bool CreateIfAbsent = false);

 private:
  friend class orvxml_detail::ParseRun;
  orvxml_detail::OwnedList<TOrvXMLParameter> Items_;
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
  // Blocks come from the running parse's arena (see node_arena.h), else from the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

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
int OrvCompareNames(std::string_view a, std::string_view b) noexcept;

// Common base of nodes and of the parser: owns its children, keeps their name index.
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

  int ChildCount() const { return static_cast<int>(Children_.size()); }
  // The child at position i; outside 0..ChildCount()-1 raises "Nieprawidłowy indeks!".
  TOrvXMLNode* Child(int i) const;
  TOrvBaseXmlNode* Parent() const { return Parent_; }

  // The name index; public so that it can be inspected and tested.
  TBinaryTreeNode* IndexRoot() const;
  void IndexAdd(TOrvXMLNode* element);
  // Raises "Takiego elementu nie ma w drzewie AVL!" when element is not filed.
  void IndexRemove(TOrvXMLNode* element);
  TBinaryTreeNode* IndexFind(const TOrvXMLNode* element) const;
  void Rebalance(TBinaryTreeNode* n);
  // Raises "Lewa podgałąź jest pusta!" when n has no left child.
  TBinaryTreeNode* RotateRight(TBinaryTreeNode* n);
  // Raises "Prawa podgałąź jest pusta!" when n has no right child.
  TBinaryTreeNode* RotateLeft(TBinaryTreeNode* n);

 private:
  friend class orvxml_detail::ParseRun;
  void FreeIndex() noexcept;
  void FreeChildren() noexcept;
  // Files the element children added since the index was last read or changed, in order, so
  // that a parse that never looks a name up builds no index at all.
  void FilePending() const;
  void File(TOrvXMLNode* element);
  void RebalanceUp(TBinaryTreeNode* n);
  TBinaryTreeNode* TurnRight(TBinaryTreeNode* n);
  TBinaryTreeNode* TurnLeft(TBinaryTreeNode* n);
  // Removes tree node t that holds one element from the index (cases a and b of IndexRemove).
  TBinaryTreeNode* Unlink(TBinaryTreeNode* t);

  orvxml_detail::OwnedList<TOrvXMLNode> Children_;
  TBinaryTreeNode* IndexRoot_ = nullptr;
  TOrvBaseXmlNode* Parent_ = nullptr;
  // Children_[0 .. Filed_) have been offered to the index; the rest wait for FilePending.
  std::uint32_t Filed_ = 0;
};

// An element, control tag or comment.
class TOrvXMLNode : public TOrvBaseXmlNode {
 public:
  TOrvXMLNode(std::string name, TXMLNodeType nodeType);
  ~TOrvXMLNode() override;
  // Blocks come from the running parse's arena (see node_arena.h), else from the heap.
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
  friend class TOrvXMLParser;
  friend class orvxml_detail::ParseRun;
  TOrvXMLNode(orvxml_detail::InPlace, std::string_view name, TXMLNodeType nodeType);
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
