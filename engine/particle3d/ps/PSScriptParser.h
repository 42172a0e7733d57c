#pragma once
#include <list>
#include <string>

#include "engine/particle3d/ps/PSScriptLexer.h"

namespace ge {

enum PSConcreteNodeType : int {
  CNODE_VARIABLE = 0,
  CNODE_VARIABLE_ASSIGN = 1,
  CNODE_WORD = 2,
  CNODE_IMPORT = 3,
  CNODE_QUOTED = 4,
  CNODE_OPEN_BRACE = 5,
  CNODE_CLOSE_BRACE = 6,
  CNODE_COLON = 7
};

struct PSConcreteNode;
using PSConcreteNodeList = std::list<PSConcreteNode*>;

/// A node of the parser's tree; owns its children.
struct PSConcreteNode {
  ~PSConcreteNode();
  std::string token;
  std::string file;
  int line = 0;
  int type = CNODE_WORD;
  PSConcreteNodeList children;
  PSConcreteNode* parent = nullptr;
};

/// Deletes every node of the list (recursively) and empties it.
void psDeleteConcreteNodes(PSConcreteNodeList& nodes);

/// Arranges tokens into statements and objects (class word, values, braces). Objects nest
/// at most kMaxNesting deep: a deeper brace block is skipped whole. Stateless.
class PSScriptParser {
 public:
  static constexpr int kMaxNesting = 64;

  void parse(PSConcreteNodeList& nodes, const PSScriptTokenList& tokens);
  void parseChunk(PSConcreteNodeList& nodes, const PSScriptTokenList& tokens);
  size_t skipNewlines(const PSScriptTokenList& tokens, size_t first) const;
  void dumpNodes(const PSConcreteNodeList& nodes, int depth) const;
  void dump(const PSConcreteNodeList& nodes) const { dumpNodes(nodes, 1); }
};

}  // namespace ge
