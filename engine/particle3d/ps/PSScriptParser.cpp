/*
 * Builds a tree of concrete nodes from the lexer's tokens in one pass. In parse, the first word of
 * a statement becomes a node, and its values, base list and braces become that node's children;
 * the statements of a block hang under its opening brace node. Parent pointers serve to climb back
 * out when a statement or block ends. Top-level nodes go to the caller's list, which owns them,
 * and each node owns its children. Malformed input is reported with printf and parsing goes on.
 */
#include "engine/particle3d/ps/PSScriptParser.h"

#include <algorithm>
#include <cstdio>


namespace ge {

PSConcreteNode::~PSConcreteNode() { psDeleteConcreteNodes(children); }

void psDeleteConcreteNodes(PSConcreteNodeList& nodes) {
  for (PSConcreteNode* node : nodes) delete node;
  nodes.clear();
}

namespace {

// Copies text and position out of the token, so the tree does not need the token list once parsing
// is done.
PSConcreteNode* psMakeConcrete(const PSScriptToken* token, int type, const std::string& text) {
  auto* node = new PSConcreteNode();
  node->token = text;
  node->file = token->file;
  node->line = token->line;
  node->type = type;
  return node;
}

// Takes off the two quotes the lexer leaves in a quoted lexeme; a phrase of just two quotes gives
// an empty string.
std::string psUnquote(const std::string& text) {
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

void psAttach(PSConcreteNode* node, PSConcreteNode* parent, PSConcreteNodeList& nodes) {
  node->parent = parent;
  if (parent)
    parent->children.push_back(node);
  else
    nodes.push_back(node);
}

bool psIsValueToken(const PSScriptToken* token) {
  return token->type == TOKEN_WORD || token->type == TOKEN_QUOTED;
}

// A target or source of "import" or the value of "set".
PSConcreteNode* psValueNode(const PSScriptToken* token) {
  if (token->type == TOKEN_WORD) return psMakeConcrete(token, CNODE_WORD, token->lexeme);
  return psMakeConcrete(token, CNODE_QUOTED, psUnquote(token->lexeme));
}

int psBraceDepth(const PSConcreteNode* node) {
  int depth = 0;
  for (; node; node = node->parent)
    if (node->type == CNODE_OPEN_BRACE) ++depth;
  return depth;
}

}  // namespace

size_t PSScriptParser::skipNewlines(const PSScriptTokenList& tokens, size_t first) const {
  while (first < tokens.size() && tokens[first]->type == TOKEN_NEWLINE) ++first;
  return first;
}

void PSScriptParser::parse(PSConcreteNodeList& nodes, const PSScriptTokenList& tokens) {
  // Ready waits for the first word of a statement, with parent null or the brace node of the
  // current block. Object collects the rest, with that first word as parent. Each branch must
  // advance i, or the loop never ends.
  enum { Ready, Object } state = Ready;
  PSConcreteNode* parent = nullptr;
  size_t i = 0;
  const size_t end = tokens.size();
  while (i < end) {
    const PSScriptToken* token = tokens[i];
    if (state == Ready) {
      if (token->type == TOKEN_CLOSE_BRACE) {
        PSConcreteNode* node = psMakeConcrete(token, CNODE_CLOSE_BRACE, token->lexeme);
        // parent is the block's brace node, so the closing node joins the object word beside the
        // opening one, and parsing resumes in the block around that object. Without an open block
        // the node goes to top level.
        PSConcreteNode* target = parent ? parent->parent : nullptr;
        psAttach(node, target, nodes);
        parent = target ? target->parent : nullptr;
        ++i;
      } else if (token->type == TOKEN_WORD && token->lexeme == "import") {
        PSConcreteNode* node = psMakeConcrete(token, CNODE_IMPORT, token->lexeme);
        size_t j = i + 1;
        if (j >= end || !psIsValueToken(tokens[j])) {
          std::printf("Except,expected import target at line :%d,ScriptParser::parse", token->line);
          // An incomplete import stays in the tree, with no child or only its target, so readers
          // must check the child count.
          psAttach(node, parent, nodes);
          i = j;
          continue;
        }
        node->children.push_back(psValueNode(tokens[j]));
        node->children.back()->parent = node;
        j += 2;  // the word between target and source
        if (j >= end || !psIsValueToken(tokens[j])) {
          std::printf("expected import source at line :%d,ScriptParser::parse", token->line);
          psAttach(node, parent, nodes);
          i = std::min(j, end);
          continue;
        }
        node->children.push_back(psValueNode(tokens[j]));
        node->children.back()->parent = node;
        psAttach(node, parent, nodes);
        i = j + 1;
      } else if (token->type == TOKEN_WORD && token->lexeme == "set") {
        PSConcreteNode* node = psMakeConcrete(token, CNODE_VARIABLE_ASSIGN, token->lexeme);
        size_t j = i + 1;
        if (j >= end) {
          std::printf("Exception");
          psAttach(node, parent, nodes);
          i = j;
          continue;
        }
        if (tokens[j]->type != TOKEN_VARIABLE) std::printf("Exception");
        // The name keeps its '$': "set $x 5" gives the children $x and 5.
        PSConcreteNode* variable = psMakeConcrete(tokens[j], CNODE_VARIABLE, tokens[j]->lexeme);
        variable->parent = node;
        node->children.push_back(variable);
        ++j;
        if (j >= end || !psIsValueToken(tokens[j])) {
          std::printf("expected variable value at line %d ScriptParser::parse\n", token->line);
          psAttach(node, parent, nodes);
          i = j;
          continue;
        }
        PSConcreteNode* value = psValueNode(tokens[j]);
        value->parent = node;
        node->children.push_back(value);
        psAttach(node, parent, nodes);
        i = j + 1;
      } else if (token->type == TOKEN_WORD) {
        PSConcreteNode* node = psMakeConcrete(token, CNODE_WORD, token->lexeme);
        psAttach(node, parent, nodes);
        parent = node;
        // From here on "import" and "set" are ordinary words; they are keywords only at the start
        // of a statement.
        state = Object;
        ++i;
      } else {
        ++i;  // line breaks, stray braces, colons, variables and phrases start nothing
      }
      continue;
    }

    // Inside a statement.
    switch (token->type) {
      case TOKEN_VARIABLE:
        psAttach(psMakeConcrete(token, CNODE_VARIABLE, token->lexeme), parent, nodes);
        ++i;
        break;
      case TOKEN_WORD:
        psAttach(psMakeConcrete(token, CNODE_WORD, token->lexeme), parent, nodes);
        ++i;
        break;
      case TOKEN_QUOTED:
        psAttach(psMakeConcrete(token, CNODE_QUOTED, psUnquote(token->lexeme)), parent, nodes);
        ++i;
        break;
      case TOKEN_COLON: {
        PSConcreteNode* node = psMakeConcrete(token, CNODE_COLON, token->lexeme);
        // Bases may start on a later line. The words and phrases up to the next other token go
        // under the colon node: "system a : b c {" gives it b and c.
        size_t j = skipNewlines(tokens, i + 1);
        if (j >= end || !psIsValueToken(tokens[j]))
          std::printf("expected object identifier at line %d ScriptParser::parse\n", token->line);
        for (; j < end && psIsValueToken(tokens[j]); ++j) {
          PSConcreteNode* base = psMakeConcrete(
              tokens[j], tokens[j]->type == TOKEN_WORD ? CNODE_WORD : CNODE_QUOTED, tokens[j]->lexeme);
          base->parent = node;
          node->children.push_back(base);
        }
        psAttach(node, parent, nodes);
        i = j;
        break;
      }
      case TOKEN_OPEN_BRACE: {
        // Counts the blocks already open, so 64 nested blocks are kept and a 65th is dropped. This
        // bounds the recursion in the destructor and dumpNodes.
        if (psBraceDepth(parent) >= kMaxNesting) {
          // Too deep: the whole block is dropped, braces balanced.
          int open = 0;
          for (; i < end; ++i) {
            if (tokens[i]->type == TOKEN_OPEN_BRACE) ++open;
            if (tokens[i]->type == TOKEN_CLOSE_BRACE && --open == 0) break;
          }
          // Steps past the matching brace; an unclosed block has already run to the end of input.
          // state and parent stay, so the same statement continues.
          if (i < end) ++i;
          break;
        }
        PSConcreteNode* node = psMakeConcrete(token, CNODE_OPEN_BRACE, token->lexeme);
        psAttach(node, parent, nodes);
        parent = node;
        state = Ready;
        ++i;
        break;
      }
      case TOKEN_CLOSE_BRACE: {
        PSConcreteNode* node = psMakeConcrete(token, CNODE_CLOSE_BRACE, token->lexeme);
        PSConcreteNode* target = parent ? parent->parent : nullptr;
        // The statement ended without a line break, as in "{ x 1 }": its parent is the brace node,
        // and one more step up reaches the object owning the block.
        if (target && target->type == CNODE_OPEN_BRACE && target->parent) target = target->parent;
        psAttach(node, target, nodes);
        parent = target ? target->parent : nullptr;
        state = Ready;
        ++i;
        break;
      }
      case TOKEN_NEWLINE: {
        // Looks past the breaks so that a name and a brace on the next line form one object;
        // before other tokens the statement ends and parent returns to the enclosing block.
        const size_t j = skipNewlines(tokens, i);
        if (j < end && tokens[j]->type == TOKEN_OPEN_BRACE) {
          ++i;  // the object's brace may stand on the next line
          break;
        }
        state = Ready;
        parent = parent ? parent->parent : nullptr;
        ++i;
        break;
      }
      default:
        ++i;
        break;
    }
  }
}

// Makes a flat list of nodes without parents; braces, colons and line breaks are reported and left
// out.
void PSScriptParser::parseChunk(PSConcreteNodeList& nodes, const PSScriptTokenList& tokens) {
  for (const PSScriptToken* token : tokens) {
    switch (token->type) {
      case TOKEN_VARIABLE:
        nodes.push_back(psMakeConcrete(token, CNODE_VARIABLE, token->lexeme));
        break;
      case TOKEN_WORD:
        nodes.push_back(psMakeConcrete(token, CNODE_WORD, token->lexeme));
        break;
      case TOKEN_QUOTED:
        nodes.push_back(psMakeConcrete(token, CNODE_QUOTED, psUnquote(token->lexeme)));
        break;
      default:
        std::printf("unexpected token,%s,%d\n", token->lexeme.c_str(), token->line);
        break;
    }
  }
}

// Prints each node before its children; depth is only the number shown.
void PSScriptParser::dumpNodes(const PSConcreteNodeList& nodes, int depth) const {
  for (const PSConcreteNode* node : nodes) {
    std::printf("%s,##%d\n", node->token.c_str(), depth);
    dumpNodes(node->children, depth + 1);
  }
}

}  // namespace ge
