#pragma once
#include <string>
#include <vector>

namespace ge {

enum PSScriptTokenType : int {
  TOKEN_OPEN_BRACE = 0,
  TOKEN_CLOSE_BRACE = 1,
  TOKEN_COLON = 2,
  TOKEN_VARIABLE = 3,
  TOKEN_WORD = 4,
  TOKEN_QUOTED = 5,
  TOKEN_NEWLINE = 6
};

/// One token of a particle or material script; the token list owns its tokens.
struct PSScriptToken {
  std::string lexeme;
  std::string file;
  int type = TOKEN_WORD;
  int line = 0;
};

using PSScriptTokenList = std::vector<PSScriptToken*>;

/// Deletes every token of the list and empties it.
void psDeleteTokens(PSScriptTokenList& tokens);

/// Cuts script text into tokens: words, quoted phrases, variables, braces, colons and line
/// breaks (runs collapse into one). Line and block comments are dropped; a line comment
/// still ends its line. Line numbers count from 1, also across quoted phrases (a phrase
/// carries the line it starts on). Stateless.
class PSScriptLexer {
 public:
  void tokenize(const std::string& text, const std::string& file, PSScriptTokenList& tokens);
  void setToken(const std::string& lexeme, int line, const std::string& file, PSScriptTokenList& tokens);
  bool testNewline(char c) const { return c == '\r' || c == '\n'; }
  bool testWhitespace(char c) const { return c == '\t' || c == '\r' || c == ' '; }
};

}  // namespace ge
