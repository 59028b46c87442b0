// Ordered dictionary on a red-black tree: 8-bit string keys, values that are
// integers or pointers (intptr_t). Used for the charset aliases.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vexlan {

class TVStream;

class ERBTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRBTree {
public:
    // Negative, zero or positive like strcmp; user is the tree's user pointer.
    using Compare = int (*)(const std::string& a, const std::string& b, void* user);

    struct Node {
        Node* left;
        Node* right;
        uintptr_t parentAndColour; // parent pointer; its lowest bit set means red
        std::string key;
        intptr_t value;
    };

    TRBTree(Compare compare, void* user);
    virtual ~TRBTree();
    TRBTree(const TRBTree&) = delete;
    TRBTree& operator=(const TRBTree&) = delete;

    // Inserts a new key (1) or replaces the value of an existing one (0).
    int SetValue(const std::string& key, intptr_t value);
    // The address of the key's value, null when absent.
    intptr_t* FindValue(const std::string& key);
    // The first key in order whose value equals value; false when none.
    bool FindKeyOfValue(intptr_t value, std::string* key) const;
    void Clear();
    int Count() const { return count_; }

    // Each entry as a length-prefixed key and a 32-bit value.
    void SaveToStream(TVStream& stream) const;
    void LoadFromStream(TVStream& stream);

private:
    friend class TRBTreeIterator;
    static Node* parentOf(const Node* n) { return reinterpret_cast<Node*>(n->parentAndColour & ~uintptr_t(1)); }
    static bool isRed(const Node* n) { return n->parentAndColour & 1; }
    static void setParent(Node* n, Node* p) { n->parentAndColour = reinterpret_cast<uintptr_t>(p) | (n->parentAndColour & 1); }
    static void setRed(Node* n, bool red) { n->parentAndColour = (n->parentAndColour & ~uintptr_t(1)) | (red ? 1 : 0); }
    void rotateLeft(Node* x);
    void rotateRight(Node* x);
    void fixInsert(Node* z);
    void freeSubtree(Node* n);
    Node* minimum(Node* n) const;
    Node* successor(Node* n) const;

    Compare compare_;
    void* user_;
    Node sentinel_; // black leaf and the root's parent
    Node* root_;
    int count_ = 0;
};

// In-order walk, positioned on the first key.
class TRBTreeIterator {
public:
    explicit TRBTreeIterator(const TRBTree& tree);
    bool HasCurrent() const { return current_ != nullptr; }
    void Next();
    const std::string& Key() const;
    intptr_t Value() const;

private:
    const TRBTree& tree_;
    TRBTree::Node* current_;
};

// Keys compare case-insensitively.
class TStrPtrDic : public TRBTree {
public:
    TStrPtrDic();
};

// Case-insensitive compare of 8-bit names: ASCII letters fold, other bytes
// compare by value.
int CompareTextA(const std::string& a, const std::string& b);

} // namespace vexlan
