#pragma once
// The tree stream: the body of a rules file. A magic with the stream version,
// the top-level count (version 2), then one chunk per node holding its base
// data, its children's chunks and its own record. Any tree can be written or
// read through the two small interfaces below: the tree control of the
// window, and the plain rules tree that the classification is tested with.
//
// A stream is untrusted input (rules files are exchanged and imported):
// every size and count is checked against the bytes left in its chunk before
// anything is read or made, and nesting is bounded.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

// Errors of the tree stream; Code is the number the rules file documents
// (2002..2006), or 0 for a plain stream read error.
class TreeStreamError : public std::runtime_error {
public:
    TreeStreamError(int code, const char* text) : std::runtime_error(text), Code(code) {}
    int Code;
};

// Raises the error of that number with its text (0: "Stream read error").
[[noreturn]] void ThrowTreeStreamError(int code);

// Node state bits as the stream stores them.
namespace vtstate {
constexpr std::uint16_t Initialized = 1u << 0;
constexpr std::uint16_t Disabled = 1u << 3;
constexpr std::uint16_t Expanded = 1u << 5;
constexpr std::uint16_t HasChildren = 1u << 6;
constexpr std::uint16_t Visible = 1u << 7;
constexpr std::uint16_t Selected = 1u << 8;
constexpr std::uint16_t AllChildrenHidden = 1u << 10;
// Bits 1, 2, 4 and 9 are transient and never written.
constexpr std::uint16_t StreamMask = 0xFDE9;
} // namespace vtstate

// Nesting a stream may have: hand-made rule trees are a few levels deep, and
// a hostile file must not recurse without end.
constexpr int kMaxTreeStreamDepth = 64;

// The base data of one node as the stream keeps it.
struct TreeStreamBase {
    std::uint16_t height = 18;
    std::uint16_t states = 0;  // read: as stored (old one-byte sets widened); written: masked
    std::uint8_t align = 50;
    std::uint8_t checkState = 0;
    std::uint8_t checkType = 0;
};

// A tree's nodes are handed around as opaque handles of the tree's own kind;
// null names the tree's root.
using TreeStreamNode = void*;

// What the writer reads of a tree.
class TreeStreamSource {
public:
    virtual int StreamChildCount(TreeStreamNode node) const = 0;
    virtual TreeStreamNode StreamChild(TreeStreamNode node, int index) const = 0;
    virtual TreeStreamBase StreamBase(TreeStreamNode node) const = 0;
    // The node's own record (the user chunk's content); empty: no user chunk.
    virtual QByteArray StreamRecord(TreeStreamNode node) const = 0;

protected:
    ~TreeStreamSource() = default;
};

// What the reader does to a tree.
class TreeStreamSink {
public:
    // A new last child of parent (null: the root).
    virtual TreeStreamNode StreamAddChild(TreeStreamNode parent) = 0;
    virtual void StreamSetBase(TreeStreamNode node, const TreeStreamBase& base) = 0;
    // The node's record: exactly the bytes of its user chunk.
    virtual void StreamLoadRecord(TreeStreamNode node, const QByteArray& record) = 0;
    // A caption chunk: the text of the node's first column.
    virtual void StreamLoadCaption(TreeStreamNode node, const QString& text) = 0;

protected:
    ~TreeStreamSink() = default;
};

// The whole stream of the tree: magic, top-level count, node chunks.
QByteArray WriteTreeStream(const TreeStreamSource& tree);

// Reads a stream into parent (null: the top level). The caller clears the
// tree first when the stream replaces it. adding: the reading of an import,
// which reports a short stream as a read error and a wrong magic as 2003.
// Throws TreeStreamError; the nodes read before an error stay.
void ReadTreeStream(const QByteArray& data, TreeStreamSink& tree, TreeStreamNode parent, bool adding);
