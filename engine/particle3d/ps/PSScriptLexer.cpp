/*
 * Turns script text into a flat token list with a state machine that sees one character at a time
 * and remembers the one before it. tokenize collects characters into a lexeme and hands each
 * finished one to setToken, which derives the token's type from the text alone and appends it. The
 * tokens are heap objects owned by the list, so the caller frees them with psDeleteTokens.
 */
#include "engine/particle3d/ps/PSScriptLexer.h"

#include <cstdio>

namespace ge {

void psDeleteTokens(PSScriptTokenList& tokens) {
  for (PSScriptToken* token : tokens) delete token;
  tokens.clear();
}

namespace {

// PossibleComment means one '/' has been read and the next character decides between a comment and
// a word. Variable is handled like Word; setToken finds the type from the leading '$'.
enum class PSLexState { Ready, Comment, BlockComment, PossibleComment, Word, Quote, Variable };

// These end a word without a space before them, so "a:b" gives the three tokens a, : and b.
bool psLexBreaksWord(char c) { return c == '\r' || c == '\n' || c == '{' || c == '}' || c == ':'; }

}  // namespace

void PSScriptLexer::tokenize(const std::string& text, const std::string& file,
                             PSScriptTokenList& tokens) {
  PSLexState state = PSLexState::Ready;
  std::string lexeme;
  char prev = 0;
  // Raised after a character has been handled, so a NEWLINE token carries the line it ends; "\r\n"
  // counts once.
  int line = 1;
  for (char c : text) {
    const bool inQuote = state == PSLexState::Quote;
    switch (state) {
      case PSLexState::Ready:
        if (c == '/' && prev == '/') {
          lexeme.clear();
          state = PSLexState::Comment;
        } else if (c == '*' && prev == '/') {
          lexeme.clear();
          state = PSLexState::BlockComment;
        } else if (c == '"') {
          lexeme = "\"";
          state = PSLexState::Quote;
        } else if (c == ' ' || c == '\t') {
        } else if (c == '\r' || c == '\n') {
          lexeme = std::string(1, c);
          setToken(lexeme, line, file, tokens);
        } else if (c == '$') {
          lexeme = "$";
          state = PSLexState::Variable;
        } else if (c == '/') {
          lexeme = "/";
          state = PSLexState::PossibleComment;
        } else {
          // A brace or colon starts here as a word too; setToken types it when the lexeme stays
          // one character long.
          lexeme = std::string(1, c);
          state = PSLexState::Word;
        }
        break;
      case PSLexState::Comment:
        // The break that ends a line comment makes no NEWLINE: the next line's tokens
        // continue the statement.
        if (c == '\r' || c == '\n') state = PSLexState::Ready;
        break;
      case PSLexState::BlockComment:
        if (c == '/' && prev == '*') state = PSLexState::Ready;
        break;
      case PSLexState::PossibleComment:
        if (c == '/') {
          lexeme.clear();
          state = PSLexState::Comment;
          break;
        }
        if (c == '*') {
          lexeme.clear();
          state = PSLexState::BlockComment;
          break;
        }
        // No comment after all: the slash stays in the lexeme and this character follows the word
        // rules, so "/a" is one word.
        state = PSLexState::Word;
        [[fallthrough]];
      case PSLexState::Word:
      case PSLexState::Variable:
        if (c == ' ' || c == '\t') {
          setToken(lexeme, line, file, tokens);
          state = PSLexState::Ready;
        } else if (psLexBreaksWord(c)) {
          setToken(lexeme, line, file, tokens);
          lexeme = std::string(1, c);
          setToken(lexeme, line, file, tokens);
          state = PSLexState::Ready;
        } else {
          lexeme += c;
        }
        break;
      case PSLexState::Quote:
        // A backslash adds nothing until the next character shows its meaning: \" becomes a plain
        // quote, \n keeps both characters.
        if (c == '\\') {
        } else if (c == '"' && prev == '\\') {
          lexeme += '"';
        } else if (c == '"') {
          lexeme += c;
          setToken(lexeme, line, file, tokens);
          state = PSLexState::Ready;
        } else if (prev == '\\') {
          lexeme += '\\';
          lexeme += c;
        } else {
          lexeme += c;
        }
        break;
    }
    // Line breaks inside a quoted phrase are not counted.
    if (!inQuote && (c == '\r' || (c == '\n' && prev != '\r'))) ++line;
    prev = c;
  }
  // Text may end without a break, so the last word is emitted here; an unclosed phrase is reported
  // and dropped.
  if ((state == PSLexState::Word || state == PSLexState::Variable) && !lexeme.empty()) {
    setToken(lexeme, line, file, tokens);
  } else if (state == PSLexState::Quote) {
    std::printf("Exception\n");
  }
}

void PSScriptLexer::setToken(const std::string& lexeme, int line, const std::string& file,
                             PSScriptTokenList& tokens) {
  int type = TOKEN_WORD;
  if (lexeme.size() == 1) {
    const char c = lexeme[0];
    if (c == '\r' || c == '\n') {
      // A run keeps its first break, so "\r\n" followed by blank lines yields one NEWLINE with the
      // earliest line number.
      if (!tokens.empty() && tokens.back()->type == TOKEN_NEWLINE) return;
      type = TOKEN_NEWLINE;
    } else if (c == '{') {
      type = TOKEN_OPEN_BRACE;
    } else if (c == '}') {
      type = TOKEN_CLOSE_BRACE;
    } else if (c == ':') {
      type = TOKEN_COLON;
    } else if (c == '$') {
      type = TOKEN_VARIABLE;
    }
  } else if (!lexeme.empty() && lexeme[0] == '$') {
    type = TOKEN_VARIABLE;
  } else if (lexeme.size() > 1 && lexeme.front() == '"' && lexeme.back() == '"') {
    type = TOKEN_QUOTED;
  }
  auto* token = new PSScriptToken();
  token->lexeme = lexeme;
  token->file = file;
  token->type = type;
  token->line = line;
  tokens.push_back(token);
}

}  // namespace ge
