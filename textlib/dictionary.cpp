#include "textlib/dictionary.h"

#include "textlib/streams.h"

namespace vexlan {

namespace {
unsigned char foldAscii(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}

int compareText(const std::string& a, const std::string& b, void*)
{
    return CompareTextA(a, b);
}
} // namespace

int CompareTextA(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int d = foldAscii(static_cast<unsigned char>(a[i])) - foldAscii(static_cast<unsigned char>(b[i]));
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

TRBTree::TRBTree(Compare compare, void* user)
    : compare_(compare), user_(user), sentinel_{nullptr, nullptr, 0, {}, 0}, root_(&sentinel_)
{
    sentinel_.left = sentinel_.right = &sentinel_;
}

TRBTree::~TRBTree()
{
    Clear();
}

void TRBTree::freeSubtree(Node* n)
{
    while (n != &sentinel_) {
        freeSubtree(n->right);
        Node* left = n->left;
        delete n;
        n = left;
    }
}

void TRBTree::Clear()
{
    freeSubtree(root_);
    root_ = &sentinel_;
    count_ = 0;
}

void TRBTree::rotateLeft(Node* x)
{
    Node* y = x->right;
    x->right = y->left;
    if (y->left != &sentinel_)
        setParent(y->left, x);
    Node* p = parentOf(x);
    setParent(y, p);
    if (p == &sentinel_)
        root_ = y;
    else if (x == p->left)
        p->left = y;
    else
        p->right = y;
    y->left = x;
    setParent(x, y);
}

void TRBTree::rotateRight(Node* x)
{
    Node* y = x->left;
    x->left = y->right;
    if (y->right != &sentinel_)
        setParent(y->right, x);
    Node* p = parentOf(x);
    setParent(y, p);
    if (p == &sentinel_)
        root_ = y;
    else if (x == p->right)
        p->right = y;
    else
        p->left = y;
    y->right = x;
    setParent(x, y);
}

void TRBTree::fixInsert(Node* z)
{
    while (isRed(parentOf(z))) {
        Node* p = parentOf(z);
        Node* g = parentOf(p);
        if (p == g->left) {
            Node* uncle = g->right;
            if (isRed(uncle)) {
                setRed(p, false);
                setRed(uncle, false);
                setRed(g, true);
                z = g;
            } else {
                if (z == p->right) {
                    z = p;
                    rotateLeft(z);
                    p = parentOf(z);
                    g = parentOf(p);
                }
                setRed(p, false);
                setRed(g, true);
                rotateRight(g);
            }
        } else {
            Node* uncle = g->left;
            if (isRed(uncle)) {
                setRed(p, false);
                setRed(uncle, false);
                setRed(g, true);
                z = g;
            } else {
                if (z == p->left) {
                    z = p;
                    rotateRight(z);
                    p = parentOf(z);
                    g = parentOf(p);
                }
                setRed(p, false);
                setRed(g, true);
                rotateLeft(g);
            }
        }
    }
    setRed(root_, false);
}

int TRBTree::SetValue(const std::string& key, intptr_t value)
{
    Node* parent = &sentinel_;
    Node* n = root_;
    int c = 0;
    while (n != &sentinel_) {
        c = compare_(key, n->key, user_);
        if (c == 0) {
            n->value = value;
            return 0;
        }
        parent = n;
        n = c < 0 ? n->left : n->right;
    }
    Node* z = new Node{&sentinel_, &sentinel_, 0, key, value};
    setParent(z, parent);
    setRed(z, true);
    if (parent == &sentinel_)
        root_ = z;
    else if (c < 0)
        parent->left = z;
    else
        parent->right = z;
    ++count_;
    fixInsert(z);
    return 1;
}

intptr_t* TRBTree::FindValue(const std::string& key)
{
    Node* n = root_;
    while (n != &sentinel_) {
        const int c = compare_(key, n->key, user_);
        if (c == 0)
            return &n->value;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

TRBTree::Node* TRBTree::minimum(Node* n) const
{
    if (n == &sentinel_)
        return nullptr;
    while (n->left != &sentinel_)
        n = n->left;
    return n;
}

TRBTree::Node* TRBTree::successor(Node* n) const
{
    if (n->right != &sentinel_)
        return minimum(n->right);
    Node* p = parentOf(n);
    while (p != &sentinel_ && n == p->right) {
        n = p;
        p = parentOf(p);
    }
    return p == &sentinel_ ? nullptr : p;
}

bool TRBTree::FindKeyOfValue(intptr_t value, std::string* key) const
{
    for (TRBTreeIterator it(*this); it.HasCurrent(); it.Next()) {
        if (it.Value() == value) {
            if (key)
                *key = it.Key();
            return true;
        }
    }
    return false;
}

void TRBTree::SaveToStream(TVStream& stream) const
{
    for (TRBTreeIterator it(*this); it.HasCurrent(); it.Next()) {
        stream.WriteString(it.Key());
        stream.WriteInteger(static_cast<uint32_t>(it.Value()));
    }
}

void TRBTree::LoadFromStream(TVStream& stream)
{
    Clear();
    while (!stream.Eof()) {
        std::string key = stream.ReadString();
        const auto value = static_cast<int32_t>(stream.ReadInteger());
        SetValue(key, value);
    }
}

TRBTreeIterator::TRBTreeIterator(const TRBTree& tree)
    : tree_(tree), current_(tree.minimum(tree.root_))
{
}

void TRBTreeIterator::Next()
{
    if (!current_)
        throw ERBTreeError("EOF reached");
    current_ = tree_.successor(current_);
}

const std::string& TRBTreeIterator::Key() const
{
    if (!current_)
        throw ERBTreeError("No current value");
    return current_->key;
}

intptr_t TRBTreeIterator::Value() const
{
    if (!current_)
        throw ERBTreeError("No current value");
    return current_->value;
}

TStrPtrDic::TStrPtrDic()
    : TRBTree(compareText, nullptr)
{
}

} // namespace vexlan
