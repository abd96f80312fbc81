// The per-node name index: a height-balanced tree keyed by ASCII-folded element name.
#include <stdexcept>
#include <vector>

#include "xml/orvxmlparser.h"
#include "xml/owned_list.h"

namespace {

// Every item of a tree node has the same name up to ASCII case (Add raises otherwise), so the
// first item's name serves as the node's key.
const std::string& KeyName(const TBinaryTreeNode* t) { return t->First()->Name(); }

}  // namespace

// ---- TBinaryTreeNode ----

TBinaryTreeNode::~TBinaryTreeNode() {
  // Unhooking from the parent first leaves it no pointer to freed memory and corrects its height
  // and every ancestor's.
  if (Parent_) Parent_->DetachChild(this);
  // The subtree goes as a whole, so its heights need no upkeep. It is walked down to a leaf and
  // freed leaf by leaf through the parent links: no recursion and no allocation.
  TBinaryTreeNode* cur = this;
  // Each pass goes down to a leaf, or unhooks and deletes the leaf it reached and climbs to its
  // parent. A deleted leaf has no parent and no children, so its own destructor does nothing more.
  for (;;) {
    if (cur->Left_) {
      cur = cur->Left_;
    } else if (cur->Right_) {
      cur = cur->Right_;
    } else if (cur == this) {
      break;
    } else {
      TBinaryTreeNode* up = cur->Parent_;
      if (up->Left_ == cur) {
        up->Left_ = nullptr;
      } else {
        up->Right_ = nullptr;
      }
      cur->Parent_ = nullptr;
      delete cur;
      cur = up;
    }
  }
}

// A leaf has height 0 and a node with one leaf child has height 1, since LeftHeight and
// RightHeight add one to the child's height. The loop always climbs to the root, so its cost is
// the node's depth.
void TBinaryTreeNode::UpdateHeight() {
  for (TBinaryTreeNode* t = this; t; t = t->Parent_) {
    const std::int32_t l = t->LeftHeight();
    const std::int32_t r = t->RightHeight();
    t->Height_ = l > r ? l : r;
  }
}

void TBinaryTreeNode::SetParent(TBinaryTreeNode* p) {
  if (p == Parent_) return;
  // Detaching from the old parent first keeps a node from being the child of two parents.
  if (Parent_) Parent_->DetachChild(this);
  Parent_ = p;
}

void TBinaryTreeNode::DetachChild(TBinaryTreeNode* c) {
  if (Left_ == c) Left_ = nullptr;
  if (Right_ == c) Right_ = nullptr;
  UpdateHeight();
}

void TBinaryTreeNode::SetLeft(TBinaryTreeNode* c) {
  // The old left child is only orphaned, not freed, and its pointer is cleared directly so that
  // heights are recomputed once, at the end. SetParent then takes c away from its previous parent.
  if (Left_) {
    Left_->Parent_ = nullptr;
    Left_ = nullptr;
  }
  Left_ = c;
  if (c) c->SetParent(this);
  UpdateHeight();
}

void TBinaryTreeNode::SetRight(TBinaryTreeNode* c) {
  if (Right_) {
    Right_->Parent_ = nullptr;
    Right_ = nullptr;
  }
  Right_ = c;
  if (c) c->SetParent(this);
  UpdateHeight();
}

TOrvXMLNode* TBinaryTreeNode::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::runtime_error("Nieprawidłowy indeks!");
  // For example, with Count 3, index 2 is More_[1].
  return index == 0 ? First_ : More_[static_cast<std::size_t>(index - 1)];
}

void TBinaryTreeNode::Add(TOrvXMLNode* element) {
  if (!First_) {
    First_ = element;
    return;
  }
  if (OrvCompareNames(element->Name(), First_->Name()) != 0) {
    throw std::runtime_error("Pojedyncza gałąź przechowuje dane o jednakowych nazwach!");
  }
  More_.push_back(element);
}

void TBinaryTreeNode::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::runtime_error("Nieprawidłowy indeks.");
  if (index == 0) {
    if (More_.empty()) {
      First_ = nullptr;
      return;
    }
    // The next item takes over the key, so the remaining items keep their order of addition.
    First_ = More_.front();
    More_.erase(More_.begin());
    return;
  }
  More_.erase(More_.begin() + (index - 1));
}

// ---- index operations of TOrvBaseXmlNode ----

void TOrvBaseXmlNode::FilePending() {
  const std::size_t count = orvxml_detail::ListSize(Children_);
  // Skipped control tags and comments still advance Filed_, so each child is offered to the index
  // once.
  while (Filed_ < count) {
    TOrvXMLNode* c = Children_->Items()[Filed_];
    if (c->NodeType() == xntNormal) File(c);
    ++Filed_;
  }
}

TBinaryTreeNode* TOrvBaseXmlNode::IndexRoot() {
  FilePending();
  return IndexRoot_;
}

void TOrvBaseXmlNode::IndexAdd(TOrvXMLNode* element) {
  FilePending();
  // Pending children are filed first, so the element lands behind every earlier child of the same
  // name.
  File(element);
}

void TOrvBaseXmlNode::File(TOrvXMLNode* element) {
  if (!IndexRoot_) {
    auto t = std::make_unique<TBinaryTreeNode>();
    t->Add(element);
    IndexRoot_ = t.release();
    return;
  }
  TBinaryTreeNode* cur = IndexRoot_;
  TBinaryTreeNode* last = nullptr;
  // When the loop ends, cmp holds the last non-zero comparison, which picks the side of last for
  // the new leaf.
  int cmp = 0;
  while (cur) {
    cmp = OrvCompareNames(element->Name(), KeyName(cur));
    if (cmp == 0) {
      cur->Add(element);
      return;
    }
    last = cur;
    cur = cmp < 0 ? cur->Left() : cur->Right();
  }
  auto t = std::make_unique<TBinaryTreeNode>();
  t->Add(element);
  TBinaryTreeNode* added = t.release();
  if (cmp < 0) {
    last->SetLeft(added);
  } else {
    last->SetRight(added);
  }
  RebalanceUp(added);
}

TBinaryTreeNode* TOrvBaseXmlNode::IndexFind(const TOrvXMLNode* element) {
  TBinaryTreeNode* cur = IndexRoot();
  while (cur) {
    const int cmp = OrvCompareNames(element->Name(), KeyName(cur));
    if (cmp == 0) {
      // The name alone may match another element, so identity decides. A same-named element that
      // is not filed yields nullptr.
      for (int i = 0; i < cur->Count(); ++i) {
        if (cur->Items(i) == element) return cur;
      }
      return nullptr;
    }
    cur = cmp < 0 ? cur->Left() : cur->Right();
  }
  return nullptr;
}

// t must have at most one child, which takes t's place. The old parent is returned as the start of
// rebalancing.
TBinaryTreeNode* TOrvBaseXmlNode::Unlink(TBinaryTreeNode* t) {
  TBinaryTreeNode* p = t->Parent();
  TBinaryTreeNode* c = t->Left() ? t->Left() : t->Right();
  if (p) {
    const bool onLeft = p->Left() == t;
    if (onLeft) {
      p->SetLeft(c);
    } else {
      p->SetRight(c);
    }
  } else {
    if (c) c->SetParent(nullptr);
    IndexRoot_ = c;
  }
  // t now has neither parent nor children: it is freed alone.
  delete t;
  return p;
}

void TOrvBaseXmlNode::IndexRemove(TOrvXMLNode* element) {
  TBinaryTreeNode* t = IndexFind(element);
  if (!t) throw std::runtime_error("Takiego elementu nie ma w drzewie AVL!");
  if (t->Count() >= 2) {
    for (int i = 0; i < t->Count(); ++i) {
      if (t->Items(i) == element) {
        t->Delete(i);
        break;
      }
    }
    return;
  }
  if (t->Left() && t->Right()) {
    // The leftmost node of the right subtree has the next name in order and no left child, so
    // Unlink can remove it after its items move into t.
    TBinaryTreeNode* s = t->Right();
    while (s->Left()) s = s->Left();
    t->Clear();
    for (int i = 0; i < s->Count(); ++i) t->Add(s->Items(i));
    RebalanceUp(Unlink(s));
    return;
  }
  TBinaryTreeNode* p = Unlink(t);
  if (p) RebalanceUp(p);
}

void TOrvBaseXmlNode::Rebalance(TBinaryTreeNode* n) {
  FilePending();
  RebalanceUp(n);
}

TBinaryTreeNode* TOrvBaseXmlNode::RotateRight(TBinaryTreeNode* n) {
  FilePending();
  return TurnRight(n);
}

TBinaryTreeNode* TOrvBaseXmlNode::RotateLeft(TBinaryTreeNode* n) {
  FilePending();
  return TurnLeft(n);
}

// For example, filing A, B and C in that order leaves A with right height 2 and left height 0.
// TurnLeft then makes B the root over A and C.
void TOrvBaseXmlNode::RebalanceUp(TBinaryTreeNode* n) {
  // The walk up to the root as a loop, not as a call per level.
  while (n) {
    while (n->LeftHeight() - n->RightHeight() >= 2) n = TurnRight(n);
    while (n->RightHeight() - n->LeftHeight() >= 2) n = TurnLeft(n);
    n = n->Parent();
  }
}

TBinaryTreeNode* TOrvBaseXmlNode::TurnRight(TBinaryTreeNode* n) {
  TBinaryTreeNode* l = n->Left();
  if (!l) throw std::runtime_error("Lewa podgałąź jest pusta!");
  TBinaryTreeNode* p = n->Parent();
  // The side is read before relinking, because l->SetRight(n) detaches n from p.
  const bool onLeft = p && p->Left() == n;
  n->SetLeft(l->Right());
  l->SetRight(n);
  if (p) {
    if (onLeft) {
      p->SetLeft(l);
    } else {
      p->SetRight(l);
    }
  } else {
    IndexRoot_ = l;
  }
  return l;
}

TBinaryTreeNode* TOrvBaseXmlNode::TurnLeft(TBinaryTreeNode* n) {
  TBinaryTreeNode* r = n->Right();
  if (!r) throw std::runtime_error("Prawa podgałąź jest pusta!");
  TBinaryTreeNode* p = n->Parent();
  const bool onLeft = p && p->Left() == n;
  n->SetRight(r->Left());
  r->SetLeft(n);
  if (p) {
    if (onLeft) {
      p->SetLeft(r);
    } else {
      p->SetRight(r);
    }
  } else {
    IndexRoot_ = r;
  }
  return r;
}

void TOrvBaseXmlNode::FreeIndex() noexcept {
  // The root has no parent, so its destructor frees the whole tree and detaches nothing.
  delete IndexRoot_;
  IndexRoot_ = nullptr;
}
