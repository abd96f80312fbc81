// The name index: known shapes, its errors, and a random walk against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/xml/tree_dump.h"
#include "xml/orvxmlparser.h"

namespace {

// Folds only ASCII letters; bytes above the ASCII range stay as they are.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A tree node's key is the folded name of its first item; CheckIndex requires all other items of
// the node to share it.
std::string Key(const TBinaryTreeNode* t) { return Upper(t->Items(0)->Name()); }

// Checks order, parent links and heights of the whole index; returns the tree nodes in order.
std::vector<const TBinaryTreeNode*> CheckIndex(TOrvBaseXmlNode& owner) {
  std::vector<const TBinaryTreeNode*> inOrder;
  const TBinaryTreeNode* root = owner.IndexRoot();
  if (!root) return inOrder;
  EXPECT_EQ(root->Parent(), nullptr);
  struct Frame {
    const TBinaryTreeNode* t;
    bool expanded;
  };
  // Iterative in-order walk: a popped node that is not yet expanded is checked and replaced by its
  // right child, itself marked expanded and its left child, so its left subtree comes out first,
  // then the node, then its right subtree.
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const TBinaryTreeNode* t = f.t;
    if (f.expanded) {
      inOrder.push_back(t);
      continue;
    }
    EXPECT_GT(t->Count(), 0);
    for (const TBinaryTreeNode* c : {t->Left(), t->Right()}) {
      if (c) {
        EXPECT_EQ(c->Parent(), t);
      }
    }
    // Height counts edges down to the deepest leaf: a missing child counts 0 and a present one its
    // height plus one, so a leaf has height 0. The cached LeftHeight and RightHeight must equal
    // these values.
    const int lh = t->Left() ? t->Left()->Height() + 1 : 0;
    const int rh = t->Right() ? t->Right()->Height() + 1 : 0;
    EXPECT_EQ(t->Height(), std::max(lh, rh));
    EXPECT_EQ(t->LeftHeight(), lh);
    EXPECT_EQ(t->RightHeight(), rh);
    for (int i = 1; i < t->Count(); ++i) EXPECT_EQ(Upper(t->Items(i)->Name()), Key(t));
    if (t->Right()) stack.push_back({t->Right(), false});
    stack.push_back({t, true});
    if (t->Left()) stack.push_back({t->Left(), false});
  }
  for (std::size_t i = 1; i < inOrder.size(); ++i) {
    // Strictly increasing keys mean that no folded name has two nodes.
    EXPECT_LT(OrvCompareNames(Key(inOrder[i - 1]), Key(inOrder[i])), 0);
  }
  return inOrder;
}

struct Fixture {
  // Hands each new element to owner.Add and returns the pointers it gives back, in the order of
  // the names.
  TOrvXMLNode owner{"owner", xntNormal};
  std::vector<TOrvXMLNode*> Add(std::initializer_list<const char*> names) {
    std::vector<TOrvXMLNode*> out;
    for (const char* n : names)
      out.push_back(owner.Add(std::make_unique<TOrvXMLNode>(n, xntNormal)));
    return out;
  }
};

TEST(NameIndex, KnownShapes) {
  {
    Fixture f;
    // Filing b, a, c leaves b at the root with one child on each side.
    f.Add({"b", "a", "c"});
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    EXPECT_EQ(Key(r), "B");
    EXPECT_EQ(Key(r->Left()), "A");
    EXPECT_EQ(Key(r->Right()), "C");
    EXPECT_EQ(r->Height(), 1);
    EXPECT_EQ(r->Left()->Height(), 0);
    EXPECT_EQ(r->Right()->Height(), 0);
  }
  {
    Fixture f;
    // Filing a, b, c also ends with b at the root, a on the left and c on the right.
    f.Add({"a", "b", "c"});
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    EXPECT_EQ(Key(r), "B");
    EXPECT_EQ(Key(r->Left()), "A");
    EXPECT_EQ(Key(r->Right()), "C");
  }
  {
    Fixture f;
    // Filing c, a, b leaves c at the root, a to its left and b to the right of a, with heights 2,
    // 1 and 0.
    auto e = f.Add({"c", "a", "b"});
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    EXPECT_EQ(Key(r), "C");
    ASSERT_NE(r->Left(), nullptr);
    EXPECT_EQ(Key(r->Left()), "A");
    ASSERT_NE(r->Left()->Right(), nullptr);
    EXPECT_EQ(Key(r->Left()->Right()), "B");
    EXPECT_EQ(r->Height(), 2);
    EXPECT_EQ(r->Left()->Height(), 1);
    EXPECT_EQ(r->Left()->Right()->Height(), 0);
    for (const char* n : {"a", "b", "c"}) EXPECT_NE(f.owner.ChildByName(n), nullptr);
    CheckIndex(f.owner);
  }
  {
    Fixture f;
    // Names that are equal after folding share one node, with the items in filing order.
    auto e = f.Add({"x", "X"});
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    EXPECT_EQ(r->Count(), 2);
    EXPECT_EQ(r->Items(0), e[0]);
    EXPECT_EQ(r->Items(1), e[1]);
    EXPECT_EQ(Key(r), "X");
    EXPECT_EQ(r->Left(), nullptr);
    EXPECT_EQ(r->Right(), nullptr);
  }
  // A prefix sorts first, case is ignored for ASCII letters, and the two-byte name sorts after Z.
  EXPECT_LT(OrvCompareNames("A", "AB"), 0);
  EXPECT_LT(OrvCompareNames("a", "Z"), 0);
  EXPECT_GT(OrvCompareNames("\xC5\xBC", "Z"), 0);
  EXPECT_EQ(OrvCompareNames("aBc", "AbC"), 0);
}

TEST(NameIndex, Removal) {
  {
    Fixture f;
    // Removing one item of a node that holds two keeps that node in place, with the other item.
    auto e = f.Add({"b", "a", "B"});
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    f.owner.IndexRemove(e[0]);
    EXPECT_EQ(f.owner.IndexRoot(), r);
    EXPECT_EQ(r->Count(), 1);
    EXPECT_EQ(r->Items(0), e[2]);
    EXPECT_EQ(Key(r->Left()), "A");
  }
  {
    Fixture f;
    // Removing a root that has only a left child makes that child the root, with no parent.
    auto e = f.Add({"b", "a"});
    f.owner.IndexRemove(e[0]);
    EXPECT_EQ(Key(f.owner.IndexRoot()), "A");
    EXPECT_EQ(f.owner.IndexRoot()->Parent(), nullptr);
    EXPECT_EQ(f.owner.ChildByName("a"), e[1]);
    CheckIndex(f.owner);
  }
  {
    // Root b with two children; its successor c holds three elements.
    Fixture f;
    auto e = f.Add({"b", "a", "d", "c", "C", "c"});
    ASSERT_EQ(Key(f.owner.IndexRoot()), "B");
    // The root is replaced by its in-order successor c, which keeps its three items in filing
    // order.
    f.owner.IndexRemove(e[0]);
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    EXPECT_EQ(Key(r), "C");
    ASSERT_EQ(r->Count(), 3);
    EXPECT_EQ(r->Items(0), e[3]);
    EXPECT_EQ(r->Items(1), e[4]);
    EXPECT_EQ(r->Items(2), e[5]);
    EXPECT_EQ(f.owner.ChildByName("a"), e[1]);
    EXPECT_EQ(f.owner.ChildByName("d"), e[2]);
    EXPECT_EQ(CheckIndex(f.owner).size(), 3u);
  }
  {
    Fixture f;
    auto e = f.Add({"b", "a", "c"});
    TOrvXMLNode stranger("a", xntNormal);
    const TBinaryTreeNode* r = f.owner.IndexRoot();
    // Removing an element that was never filed raises this error and leaves the tree untouched.
    EXPECT_EQ(ErrorOf([&] { f.owner.IndexRemove(&stranger); }),
              "Takiego elementu nie ma w drzewie AVL!");
    EXPECT_EQ(f.owner.IndexRoot(), r);
    EXPECT_EQ(CheckIndex(f.owner).size(), 3u);
    // IndexFind gives null for an element that is not filed and the node holding it otherwise.
    EXPECT_EQ(f.owner.IndexFind(&stranger), nullptr);
    EXPECT_EQ(f.owner.IndexFind(e[1]), r->Left());
  }
}

TEST(NameIndex, ConsistencyErrors) {
  Fixture f;
  auto e = f.Add({"a"});
  TBinaryTreeNode* r = f.owner.IndexRoot();
  // A single-node tree has no child to rotate with; each failing call throws, and the count and
  // root stay as they were.
  EXPECT_EQ(ErrorOf([&] { f.owner.RotateRight(r); }), "Lewa podgałąź jest pusta!");
  EXPECT_EQ(ErrorOf([&] { f.owner.RotateLeft(r); }), "Prawa podgałąź jest pusta!");
  EXPECT_EQ(ErrorOf([&] { r->Items(1); }), "Nieprawidłowy indeks!");
  EXPECT_EQ(ErrorOf([&] { r->Items(-1); }), "Nieprawidłowy indeks!");
  EXPECT_EQ(ErrorOf([&] { r->Delete(1); }), "Nieprawidłowy indeks.");
  TOrvXMLNode other("b", xntNormal);
  // A node accepts only elements whose folded name equals its key.
  EXPECT_EQ(ErrorOf([&] { r->Add(&other); }),
            "Pojedyncza gałąź przechowuje dane o jednakowych nazwach!");
  EXPECT_EQ(r->Count(), 1);
  EXPECT_EQ(f.owner.IndexRoot(), r);
}

// Random filing, renaming and removal, checked after every step against a map from folded
// name to the elements of that name in filing order.
TEST(NameIndex, RandomWalkAgainstModel) {
  // Case variants, prefixes and two-byte names make the folded keys repeat and sort in mixed ways.
  const std::vector<std::string> names = {
      "a",   "A", "b", "ab", "AB", "Ab", "abc", "z",  "Z_1", "m",  "n",  "q",        "x:y",
      "k-l", "e", "f", "g",  "h",  "aa", "ba",  "ca", "da",  "ea", "fa", "\xC5\xBC", "\xC5\xBB"};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TOrvXMLNode owner("owner", xntNormal);
    std::map<std::string, std::vector<TOrvXMLNode*>> model;
    std::vector<std::unique_ptr<TOrvXMLNode>> loose;  // elements filed by IndexAdd directly
    std::vector<TOrvXMLNode*> filed;
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int step = 0; step < 400; ++step) {
      // Below 5 a new element is filed (as a child when even, loose through IndexAdd when odd); 5
      // to 7 renames a child or removes a loose element; 8 and 9 look one up. While nothing is
      // filed, each step files.
      const int op = static_cast<int>(pick(10));
      if (op < 5 || filed.empty()) {
        const std::string& name = names[pick(names.size())];
        TOrvXMLNode* e;
        if (op % 2 == 0) {
          e = owner.Add(std::make_unique<TOrvXMLNode>(name, xntNormal));
        } else {
          loose.push_back(std::make_unique<TOrvXMLNode>(name, xntNormal));
          e = loose.back().get();
          owner.IndexAdd(e);
        }
        filed.push_back(e);
        model[Upper(name)].push_back(e);
      } else if (op < 8) {
        const std::size_t i = pick(filed.size());
        TOrvXMLNode* e = filed[i];
        // The element leaves its old model entry first, and an emptied entry is dropped, as the
        // index drops an empty node.
        auto& list = model[Upper(e->Name())];
        list.erase(std::find(list.begin(), list.end(), e));
        if (list.empty()) model.erase(Upper(e->Name()));
        if (e->Parent() == &owner) {
          const std::string name = names[pick(names.size())];
          // A child is renamed rather than removed, and the model expects it at the end of the
          // items of its new name.
          e->SetName(name);
          model[Upper(name)].push_back(e);
        } else {
          // Only loose elements are removed, and they also leave filed so they are not picked
          // again.
          owner.IndexRemove(e);
          filed.erase(filed.begin() + static_cast<std::ptrdiff_t>(i));
          EXPECT_EQ(owner.IndexFind(e), nullptr);
        }
      } else {
        const std::string& name = names[pick(names.size())];
        auto it = model.find(Upper(name));
        // ChildByName must give the first filed element of the folded name, or null when none is
        // filed.
        EXPECT_EQ(owner.ChildByName(name), it == model.end() ? nullptr : it->second.front());
      }
      const auto inOrder = CheckIndex(owner);
      ASSERT_EQ(inOrder.size(), model.size());
      std::size_t k = 0;
      // std::map orders keys by bytes while the index uses OrvCompareNames, so pairing them node
      // by node also requires both orders to agree on these names.
      for (const auto& [key, elements] : model) {
        const TBinaryTreeNode* t = inOrder[k++];
        EXPECT_EQ(Key(t), key);
        ASSERT_EQ(t->Count(), static_cast<int>(elements.size()));
        for (std::size_t j = 0; j < elements.size(); ++j) {
          EXPECT_EQ(t->Items(static_cast<int>(j)), elements[j]);
          EXPECT_EQ(owner.IndexFind(elements[j]), t);
        }
      }
      if (HasFatalFailure()) return;
    }
    // Empty the index completely.
    for (TOrvXMLNode* e : filed) owner.IndexRemove(e);
    EXPECT_EQ(owner.IndexRoot(), nullptr);
  }
}

// The whole index as text: shape, keys, heights, and each item as its place among the children
// (or "L" and its place among the loose elements).
std::string Shape(TOrvBaseXmlNode& owner, const std::vector<std::unique_ptr<TOrvXMLNode>>& loose) {
  std::map<const TOrvXMLNode*, std::string> id;
  // Children get their position as id and loose elements L plus theirs, so two runs give the same
  // text only if equal elements sit in equal places.
  for (int i = 0; i < owner.ChildCount(); ++i) id[owner.Child(i)] = std::to_string(i);
  for (std::size_t i = 0; i < loose.size(); ++i) id[loose[i].get()] = "L" + std::to_string(i);
  std::string out;
  // Pre-order walk: the right child is pushed before the left so the left one prints first, and an
  // empty child prints as a dash at its depth.
  std::vector<std::pair<const TBinaryTreeNode*, int>> stack{{owner.IndexRoot(), 0}};
  while (!stack.empty()) {
    auto [t, depth] = stack.back();
    stack.pop_back();
    out += std::string(static_cast<std::size_t>(depth), ' ');
    if (!t) {
      out += "-\n";
      continue;
    }
    out += Key(t) + " h" + std::to_string(t->Height()) + ":";
    for (int i = 0; i < t->Count(); ++i) out += " " + id[t->Items(i)];
    out += "\n";
    stack.push_back({t->Right(), depth + 1});
    stack.push_back({t->Left(), depth + 1});
  }
  return out;
}

// Children are filed in the index only when it is next read or changed. Runs of additions
// (elements, comments, control tags) mixed with renaming, direct filing and removal must leave
// the same index as one read after every single step.
TEST(NameIndex, LateFilingMatchesFilingOnAdd) {
  const std::vector<std::string> names = {"a", "B", "b", "c", "d", "e", "f", "g", "h", "i", "ab"};
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string shapes[2];
    // The same seed in both runs gives the same operations, since CheckIndex draws no numbers; the
    // eager run reads the index after every step, the other only at the end.
    for (int eager = 0; eager < 2; ++eager) {
      std::mt19937 rng(seed);
      auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
      };
      TOrvXMLNode owner("owner", xntNormal);
      std::vector<std::unique_ptr<TOrvXMLNode>> loose;
      for (int step = 0; step < 120; ++step) {
        const std::size_t op = pick(12);
        const std::string& name = names[pick(names.size())];
        // From 0 to 6 an element is added, 7 adds a comment or a control tag, 8 a loose element, 9
        // removes a loose one, and the rest renames a random child; 9 with no loose elements falls
        // through to renaming.
        if (op < 7) {
          owner.Add(std::make_unique<TOrvXMLNode>(name, xntNormal));
        } else if (op == 7) {
          owner.Add(std::make_unique<TOrvXMLNode>(name, pick(2) ? xntComment : xntControl));
        } else if (op == 8) {
          loose.push_back(std::make_unique<TOrvXMLNode>(name, xntNormal));
          owner.IndexAdd(loose.back().get());
        } else if (op == 9 && !loose.empty()) {
          TOrvXMLNode* e = loose[pick(loose.size())].get();
          // Checked first because removing an element that is not in the index throws.
          if (owner.IndexFind(e)) owner.IndexRemove(e);
        } else if (owner.ChildCount() > 0) {
          // Renaming a child that may not be filed yet; op 11 creates through a lookup first.
          if (op == 11) owner.ChildByName(name, true);
          owner.Child(static_cast<int>(pick(static_cast<std::size_t>(owner.ChildCount()))))
              ->SetName(names[pick(names.size())]);
        }
        if (eager) CheckIndex(owner);
      }
      shapes[eager] = Shape(owner, loose);
      CheckIndex(owner);
    }
    // The two texts must match in keys, heights and the order of items.
    EXPECT_EQ(shapes[0], shapes[1]);
  }
}

}  // namespace
