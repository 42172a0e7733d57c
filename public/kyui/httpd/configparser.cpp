// Tokenizer and recursive-descent parser of the configuration language, with the actions
// that build values and blocks.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/server.h"

namespace httpd {

namespace {

// The same text as in configfile.cpp, so messages from both files carry one source name and have
// to be told apart by their wording.
const char kSrc[] = "public/kyui/httpd/configfile";

// Kinds of tokens passed from lex() to the grammar. TK_END is zero and also the default of Token,
// so a freshly reset token already means the end of the text.
enum Tok {
  TK_END = 0,
  TK_LINE_END = 1,
  TK_ASSIGN = 2,
  TK_APPEND = 3,
  TK_NAME = 4,
  TK_PLUS = 5,
  TK_STRING = 6,
  TK_INTEGER = 7,
  TK_OPEN_PAREN = 8,
  TK_CLOSE_PAREN = 9,
  TK_COMMA = 10,
  TK_ARROW = 11,
  TK_GLOBAL = 12,
  TK_OPEN_BRACE = 13,
  TK_CLOSE_BRACE = 14,
  TK_ELSE = 15,
  TK_DOLLAR = 16,
  TK_CONDITION_NAME = 17,
  TK_OPEN_BRACKET = 18,
  TK_CLOSE_BRACKET = 19,
  TK_EQUAL = 20,
  TK_MATCH = 21,
  TK_NOT_EQUAL = 22,
  TK_NOT_MATCH = 23,
  TK_INCLUDE = 24,
  TK_INCLUDE_COMMAND = 25,
  TK_ERROR = -1,
};

// For strings, text holds the content without quotes and with escapes resolved; for the other
// kinds it is the spelling or a label used in error messages.
struct Token {
  int id = TK_END;
  std::string text;
};

// Dots are part of a name, so "server.port" is a single token.
bool name_char(unsigned char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

// Reads one text with up to two tokens of lookahead and builds values and blocks as it goes,
// without a syntax tree in between. Failure is signalled by clearing ctx_->ok; the loops test it
// and unwind, freeing the values they hold. ctx_ may be shared with another Parser, since an
// include_shell line starts a new one while the outer one waits.
class Parser {
 public:
  Parser(server* srv, config_t* ctx, tokenizer_t* t) : srv_(srv), ctx_(ctx), t_(t) {}

  // Reports a failure once, at the top, with the position the tokenizer had reached. That may be a
  // little past the faulty token because of the lookahead.
  int run() {
    statements(false);
    if (ctx_->ok && peek(0).id != TK_END) syntax_error();
    // lex_error and peek() have logged this failure already, so the general message is skipped.
    if (lex_failed_) return -1;
    if (!ctx_->ok) {
      errorlog_write(srv_, kSrc, __LINE__, "sssdsdss", "source:", t_->source, "line:", t_->line, "pos:",
                     t_->line_pos, "parser failed somehow near here:", last_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  // --- tokenizer ---------------------------------------------------------------------
  int lex_error(const char* msg) {
    errorlog_write(srv_, kSrc, __LINE__, "sssdsds", "source:", t_->source, "line:", t_->line, "pos:",
                   t_->line_pos, msg);
    return -1;
  }

  // Gives NUL past the end, so looking one character ahead needs no bounds check. A real NUL in
  // the text looks the same, which is why loops also compare the offset with the size.
  char at(size_t i) const { return i < t_->size ? t_->input[i] : '\0'; }

  // Moves within a line; line ends must go through new_line to keep the line count right.
  void advance(size_t n) {
    t_->offset += n;
    t_->line_pos += static_cast<int>(n);
  }

  void new_line(size_t n) {
    t_->offset += n;
    t_->line++;
    t_->line_pos = 1;
  }

  // Consumes one line end at the offset ("\r\n" counts once).
  void line_end() {
    if (at(t_->offset) == '\r' && at(t_->offset + 1) == '\n') {
      new_line(2);
    } else {
      new_line(1);
    }
  }

  // Stops in front of the line end, so a comment after a statement does not swallow the token that
  // ends it.
  void skip_comment() {
    while (t_->offset < t_->size && at(t_->offset) != '\n' && at(t_->offset) != '\r' && at(t_->offset) != '\0') {
      advance(1);
    }
  }

  // @return 1 with a token, 0 at the end of the text, -1 on an error (logged).
  int lex(Token& tok) {
    // Two flags kept in the tokenizer state change how characters are read: in_brace counts open
    // round brackets, and in_cond is set from '$' up to the comparison operator. Blanks and
    // comments go round the loop again without giving a token.
    tok.text.clear();
    while (t_->offset < t_->size) {
      size_t o = t_->offset;
      unsigned char c = static_cast<unsigned char>(t_->input[o]);
      switch (c) {
        case '\0':
          fprintf(stderr, "%s.%d: configuration text ends at a NUL byte\n", kSrc, __LINE__);
          // Shortening the text makes every later call stop here as well.
          t_->size = o;
          return 0;
        case ' ':
        case '\t':
          advance(1);
          continue;
        case '\r':
        case '\n':
          // Inside round brackets a line end is just a blank, so a list may span several lines.
          if (t_->in_brace > 0) {
            line_end();
            continue;
          }
          line_end();
          // Swallow blank lines, blanks and comments.
          for (;;) {
            char d = at(t_->offset);
            if (t_->offset >= t_->size) break;
            if (d == ' ' || d == '\t') {
              advance(1);
            } else if (d == '\n' || d == '\r') {
              line_end();
            } else if (d == '#') {
              skip_comment();
            } else {
              break;
            }
          }
          // One token stands for the whole run of blank lines and comments. That is why
          // condition_chain can find an "else" several lines further down with two tokens of
          // lookahead.
          tok.id = TK_LINE_END;
          tok.text = "(EOL)";
          return 1;
        case '#':
          skip_comment();
          continue;
        case ',':
          advance(1);
          // Commas count just inside round brackets; elsewhere they are skipped like blanks.
          if (t_->in_brace > 0) {
            tok.id = TK_COMMA;
            tok.text = "(COMMA)";
            return 1;
          }
          continue;
        case '"': {
          size_t i = o + 1;
          std::string s;
          for (;;) {
            if (i < t_->size && t_->input[i] == '\0') {
              fprintf(stderr, "%s.%d: configuration text ends at a NUL byte\n", kSrc, __LINE__);
              // Ends the text at the NUL, so the test below reports the string as unclosed.
              t_->size = i;
            }
            if (i >= t_->size) return lex_error("missing closing quote");
            char d = t_->input[i];
            if (d == '"') break;
            if (d == '\\' && i + 1 < t_->size && t_->input[i + 1] == '"') {
              s += '"';
              i += 2;
              continue;
            }
            // A string may run over several lines, and the line end becomes part of it.
            if (d == '\n') {
              t_->line++;
              t_->line_pos = 0;
            }
            s += d;
            ++i;
          }
          // i stands on the closing quote, so this covers both quotes: for "ab" starting at 0, i
          // is 3 and the offset moves by 4.
          advance(i + 1 - o);
          tok.id = TK_STRING;
          tok.text = s;
          return 1;
        }
        case '=':
          // Catches = where => was meant. This comes first, so inside round brackets = is accepted
          // just as the start of =>.
          if (t_->in_brace > 0 && at(o + 1) != '>') return lex_error("use => for assignments in arrays");
          if (t_->in_cond) {
            if (at(o + 1) == '=') {
              tok.id = TK_EQUAL;
              tok.text = "==";
            } else if (at(o + 1) == '~') {
              tok.id = TK_MATCH;
              tok.text = "=~";
            } else {
              return lex_error("only =~ and == are allowed in the condition");
            }
            // The operator ends the condition mode, so the value to its right is read by the
            // ordinary rules.
            t_->in_cond = 0;
            advance(2);
            return 1;
          }
          if (at(o + 1) == '>') {
            tok.id = TK_ARROW;
            tok.text = "=>";
            advance(2);
            return 1;
          }
          tok.id = TK_ASSIGN;
          tok.text = "=";
          advance(1);
          return 1;
        case '!':
          // Negation exists just as a comparison, so ! has no meaning outside a condition.
          if (!t_->in_cond) return lex_error("unexpected exclamation-marks: !");
          if (at(o + 1) == '=') {
            tok.id = TK_NOT_EQUAL;
            tok.text = "!=";
          } else if (at(o + 1) == '~') {
            tok.id = TK_NOT_MATCH;
            tok.text = "!~";
          } else {
            return lex_error("only !~ and != are allowed in the condition");
          }
          t_->in_cond = 0;
          advance(2);
          return 1;
        case '+':
          if (at(o + 1) == '=') {
            tok.id = TK_APPEND;
            tok.text = "+=";
            advance(2);
          } else {
            tok.id = TK_PLUS;
            tok.text = "+";
            advance(1);
          }
          return 1;
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '$':
          tok.id = c == '(' ? TK_OPEN_PAREN : c == ')' ? TK_CLOSE_PAREN : c == '[' ? TK_OPEN_BRACKET
                 : c == ']' ? TK_CLOSE_BRACKET : c == '{' ? TK_OPEN_BRACE : c == '}' ? TK_CLOSE_BRACE : TK_DOLLAR;
          // Round brackets alone are counted; square and curly ones leave line ends and commas as
          // they are. A surplus ) does not take the count below zero, and rejecting it is left to
          // the grammar.
          if (c == '(') t_->in_brace++;
          if (c == ')' && t_->in_brace > 0) t_->in_brace--;
          if (c == '$') t_->in_cond = 1;
          tok.text.assign(1, static_cast<char>(c));
          advance(1);
          return 1;
        default:
          break;
      }
      // In $HTTP["host"] this reads HTTP. The mode still holds between the square brackets, where
      // the quoted string was handled above, but a digit at this point is an error.
      if (t_->in_cond) {
        if (!is_alpha(c)) return lex_error("invalid character in condition");
        size_t i = o;
        while (i < t_->size && is_alpha(static_cast<unsigned char>(t_->input[i]))) ++i;
        tok.id = TK_CONDITION_NAME;
        tok.text.assign(t_->input + o, i - o);
        advance(i - o);
        return 1;
      }
      // Tested before names, so a name cannot start with a digit: 80abc reads as the integer 80
      // and the name abc. A minus sign is a name character, so integer tokens are never negative.
      if (is_digit(c)) {
        size_t i = o;
        while (i < t_->size && is_digit(static_cast<unsigned char>(t_->input[i]))) ++i;
        tok.id = TK_INTEGER;
        tok.text.assign(t_->input + o, i - o);
        advance(i - o);
        return 1;
      }
      if (name_char(c)) {
        size_t i = o;
        while (i < t_->size && name_char(static_cast<unsigned char>(t_->input[i]))) ++i;
        tok.text.assign(t_->input + o, i - o);
        advance(i - o);
        // Compares the complete word, so global.x or include-dir are plain names and not keywords.
        tok.id = tok.text == "global" ? TK_GLOBAL : tok.text == "else" ? TK_ELSE
               : tok.text == "include" ? TK_INCLUDE : tok.text == "include_shell" ? TK_INCLUDE_COMMAND : TK_NAME;
        return 1;
      }
      return lex_error("invalid character in variable name");
    }
    return 0;
  }

  // Lookahead of up to two tokens; a tokenizer error or a cleared ok flag reads as the end.
  const Token& peek(int k) {
    // nla_ counts the tokens already buffered, and the loop reads just those still missing. The
    // returned reference points into the buffer and shows another token after the next take().
    while (nla_ <= k) {
      Token& tok = la_[nla_];
      tok = Token();
      if (!ctx_->ok || lex_failed_) {
        tok.id = TK_END;
      } else {
        int r = lex(tok);
        if (r < 0) {
          lex_failed_ = true;
          ctx_->ok = 0;
          errorlog_write(srv_, kSrc, __LINE__, "ss", "configfile parser failed at:", last_.c_str());
          tok = Token();
        } else if (r == 0) {
          // Supplies one line end that the text may lack, so a closing } on the last line
          // satisfies the rule that a condition ends with a line end. After that, each call gives
          // TK_END.
          if (!sent_final_eol_) {
            sent_final_eol_ = true;
            tok.id = TK_LINE_END;
            tok.text = "(EOL)";
          }
        }
      }
      ++nla_;
    }
    return la_[k];
  }

  // Returns a copy, because the slot is overwritten when the second token moves up. last_ keeps
  // the text of the latest real token for the error messages.
  Token take() {
    peek(0);
    Token tok = la_[0];
    la_[0] = la_[1];
    nla_--;
    if (tok.id != TK_END) last_ = tok.text;
    return tok;
  }

  // Leaves a token that does not match in place.
  bool expect(int id) {
    if (peek(0).id != id) {
      syntax_error();
      return false;
    }
    take();
    return true;
  }

  // Logs nothing itself; run() writes the message once the recursion has unwound.
  void syntax_error() { ctx_->ok = 0; }

  // --- grammar -----------------------------------------------------------------------
  void statements(bool in_block) {
    // Stops in front of a } and leaves it to the caller that opened the block. At the top level a
    // } is an error, and so is the end of the text inside a block.
    while (ctx_->ok) {
      int id = peek(0).id;
      if (id == TK_END) {
        if (in_block) syntax_error();
        return;
      }
      if (id == TK_CLOSE_BRACE) {
        if (!in_block) syntax_error();
        return;
      }
      statement();
    }
  }

  // Picks the rule from the first token. Assignments and includes leave their line end behind, and
  // the next round takes it as an empty statement.
  void statement() {
    switch (peek(0).id) {
      case TK_LINE_END:
        take();
        return;
      case TK_NAME:
        assignment();
        return;
      case TK_GLOBAL: {
        take();
        // Element 0 is the global block, since conf_load_main inserts it before parsing.
        data_block* global = static_cast<data_block*>(ctx_->all_configs->data[0]);
        if (!expect(TK_OPEN_BRACE)) return;
        if (!deeper()) {
          --depth_;
          return;
        }
        // Re-enters the existing block, so the settings join those at the top level, even when
        // "global" stands inside a condition.
        conf_enter_block(ctx_, global, 0);
        ctx_->in_global++;
        statements(true);
        ctx_->in_global--;
        --depth_;
        // The block is left just after a proper }. On an error the stack stays as it is, because
        // the whole read fails.
        if (expect(TK_CLOSE_BRACE)) conf_leave_block(ctx_);
        return;
      }
      case TK_DOLLAR:
        condition_chain();
        if (ctx_->ok) expect(TK_LINE_END);
        return;
      case TK_INCLUDE: {
        take();
        std::string name;
        // The operand is a full expression, so a command may be joined from strings and variables
        // with +. text_operand also handles a null from a failed expression.
        if (!text_operand(expression(), &name)) return;
        if (conf_include_file(srv_, ctx_, name.c_str()) != 0) ctx_->ok = 0;
        return;
      }
      case TK_INCLUDE_COMMAND: {
        take();
        std::string cmd;
        if (!text_operand(expression(), &cmd)) return;
        // The nested parse has its own lookahead, so the tokens buffered here are still valid when
        // it returns.
        if (conf_include_command(srv_, ctx_, cmd.c_str()) != 0) ctx_->ok = 0;
        return;
      }
      default:
        syntax_error();
    }
  }

  // Names without a dot are user variables: foo becomes var.foo, while server.port stays as it is.
  static std::string key_of(const std::string& name) {
    return name.find('.') == std::string::npos ? "var." + name : name;
  }

  void assignment() {
    // The key is completed before any lookup, so foo and var.foo are the same setting.
    std::string key = key_of(take().text);
    int op = peek(0).id;
    if (op != TK_ASSIGN && op != TK_APPEND) {
      syntax_error();
      return;
    }
    take();
    data_value* v = expression();
    if (!v) return;
    data_block* cur = ctx_->current;
    const char* ckey = cur->key->ptr ? cur->key->ptr : "";
    // Environment variables can be read in expressions but not set.
    if (key.compare(0, 4, "env.") == 0) {
      fprintf(stderr, "%s env variable is not supported in conditional %d %s: %s\n",
              op == TK_ASSIGN ? "Setting" : "Appending", cur->context_ndx, ckey, key.c_str());
      v->fn->free(v);
      ctx_->ok = 0;
      return;
    }
    if (op == TK_ASSIGN) {
      // Looks in the current block alone; setting the key again in a nested block is allowed and
      // hides the outer value there.
      if (arr_get(cur->value, key.c_str())) {
        fprintf(stderr, "Duplicate config variable in conditional %d %s: %s\n", cur->context_ndx, ckey, key.c_str());
        v->fn->free(v);
        ctx_->ok = 0;
        return;
      }
    } else {
      // For += the block's own value is taken out, extended and put back. Failing that, a copy of
      // the nearest outer value is extended: with a = "x" outside and a += "y" inside, the inner
      // block gets "xy" and the outer one keeps "x". If no value exists at all, += acts like =.
      data_value* old = arr_extract(cur->value, key.c_str());
      if (!old) old = conf_lookup_variable(ctx_, key.c_str());
      if (old) {
        v = conf_merge_values(old, v);
        if (!v) {
          ctx_->ok = 0;
          return;
        }
      }
    }
    // Set after the merge, because merging an integer with a string gives a new value without a
    // key.
    buf_assign(v->key, key.data(), key.size());
    v->generated_key = 0;
    arr_insert(cur->value, v);
  }

  data_value* expression() {
    data_value* v = value();
    // Joins from left to right, and the kinds decide the result at each step: 1 + 2 + "a" gives
    // "3a", but "a" + 1 + 2 gives "a12".
    while (v && ctx_->ok && peek(0).id == TK_PLUS) {
      take();
      data_value* r = value();
      if (!r) {
        v->fn->free(v);
        return nullptr;
      }
      v = conf_merge_values(v, r);
      if (!v) ctx_->ok = 0;
    }
    // Looking for a + may itself hit a tokenizer error. The finished value is then dropped, so a
    // non-null result means that all went well up to here.
    if (v && !ctx_->ok) {
      v->fn->free(v);
      v = nullptr;
    }
    return v;
  }

  // Bounds the recursion of nested lists and blocks (the text may be anything).
  bool deeper() {
    // Counts up even when it refuses, so callers must count down in both cases. Without the limit,
    // a long run of ( could exhaust the stack.
    if (++depth_ <= kMaxDepth) return true;
    fprintf(stderr, "configuration nested more than %d levels deep\n", kMaxDepth);
    ctx_->ok = 0;
    return false;
  }

  data_value* value() {
    if (!deeper()) {
      --depth_;
      return nullptr;
    }
    data_value* v = value_at_depth();
    --depth_;
    return v;
  }

  data_value* value_at_depth() {
    // tok refers to the lookahead slot and changes with take(), so nothing after the switch reads
    // it again.
    const Token& tok = peek(0);
    switch (tok.id) {
      case TK_NAME: {
        std::string key = key_of(take().text);
        if (key.compare(0, 4, "env.") == 0) {
          // Read when the line is parsed. The offset 4 skips "env.", so env.HOME looks up HOME.
          const char* env = getenv(key.c_str() + 4);
          if (!env) {
            fprintf(stderr, "Undefined env variable: %s\n", key.c_str() + 4);
            ctx_->ok = 0;
            return nullptr;
          }
          data_string* ds = data_string_init();
          buf_assign_cstr(ds->value, env);
          return ds;
        }
        data_value* v = conf_lookup_variable(ctx_, key.c_str());
        if (!v) {
          fprintf(stderr, "Undefined config variable: %s\n", key.c_str());
          ctx_->ok = 0;
          return nullptr;
        }
        // The copy still bears the variable's key, which must not follow it into a list or another
        // setting.
        buf_clear(v->key);
        v->generated_key = 0;
        return v;
      }
      case TK_STRING: {
        data_string* ds = data_string_init();
        std::string s = take().text;
        buf_assign(ds->value, s.data(), s.size());
        return ds;
      }
      case TK_INTEGER: {
        std::string s = take().text;
        errno = 0;
        long n = strtol(s.c_str(), nullptr, 10);
        // The text is digits alone, so just the upper end needs a check: 2147483647 passes and
        // 2147483648 fails. ERANGE covers values too large for long.
        if (errno == ERANGE || n > INT_MAX) {
          fprintf(stderr, "error parsing number: '%s'\n", s.c_str());
          ctx_->ok = 0;
          return nullptr;
        }
        data_integer* di = data_integer_init();
        di->value = static_cast<int>(n);
        return di;
      }
      case TK_OPEN_PAREN:
        return list();
      default:
        syntax_error();
        return nullptr;
    }
  }

  data_value* list() {
    take();
    data_array* da = data_array_init();
    if (peek(0).id == TK_CLOSE_PAREN) {
      take();
      return da;
    }
    // True when an item must come next. It turns false after a comma followed by ) or another
    // comma, so ("a",,"b",) is a list of two, while a comma right after the opening bracket is an
    // error.
    bool item_next = true;
    while (ctx_->ok) {
      if (item_next) {
        if (!list_item(da)) break;
        item_next = false;
      }
      int id = peek(0).id;
      if (id == TK_CLOSE_PAREN) {
        take();
        return da;
      }
      if (id != TK_COMMA) {
        syntax_error();
        break;
      }
      take();
      int after = peek(0).id;
      item_next = after != TK_CLOSE_PAREN && after != TK_COMMA;
    }
    // Each break lands here with ok cleared, and the partly filled list is freed together with its
    // items.
    da->fn->free(da);
    return nullptr;
  }

  bool list_item(data_array* da) {
    data_value* e = expression();
    if (!e) return false;
    data_value* v = e;
    if (peek(0).id == TK_ARROW) {
      take();
      std::string key;
      // The first expression was the key after all. text_operand frees it on both outcomes, and an
      // integer key such as 1 becomes the text "1".
      if (!text_operand(e, &key)) return false;
      v = expression();
      if (!v) return false;
      buf_assign(v->key, key.data(), key.size());
      v->generated_key = 0;
      // Keys must be unique within one list; the refused value is freed here because the list
      // never took it.
      if (arr_get(da->value, key.c_str())) {
        fprintf(stderr, "Error: duplicate array-key: %s. Please get rid of the duplicate entry.\n", key.c_str());
        v->fn->free(v);
        ctx_->ok = 0;
        return false;
      }
    } else {
      buf_clear(v->key);
      v->generated_key = 0;
    }
    arr_insert(da->value, v);
    return true;
  }

  // Takes the operand's text and frees it; false (ok cleared) unless string or integer.
  bool text_operand(data_value* v, std::string* out) {
    // Null means that expression() failed and has cleared ok already, so callers may pass its
    // result on without a check.
    if (!v) return false;
    bool ok = true;
    if (v->type == TYPE_STRING) {
      const buffer* b = static_cast<data_string*>(v)->value;
      out->assign(b->ptr ? b->ptr : "", buf_length(b));
    } else if (v->type == TYPE_INTEGER) {
      *out = std::to_string(static_cast<data_integer*>(v)->value);
    } else {
      fprintf(stderr, "operand must be string");
      ctx_->ok = 0;
      ok = false;
    }
    v->fn->free(v);
    return ok;
  }

  // Counts a block as one level of nesting while its header and body are read, in the same counter
  // that lists use.
  data_block* condition_block() {
    if (!deeper()) {
      --depth_;
      return nullptr;
    }
    data_block* dc = condition_block_at_depth();
    --depth_;
    return dc;
  }

  // Reads one branch, such as $HTTP["host"] == "a" { ... }. An error returns null without leaving
  // the block, since the read is over by then.
  data_block* condition_block_at_depth() {
    if (!expect(TK_DOLLAR)) return nullptr;
    if (peek(0).id != TK_CONDITION_NAME) {
      syntax_error();
      return nullptr;
    }
    std::string name = take().text;
    if (!expect(TK_OPEN_BRACKET)) return nullptr;
    std::string text;
    if (!text_operand(expression(), &text)) return nullptr;
    if (!expect(TK_CLOSE_BRACKET)) return nullptr;
    int op = peek(0).id;
    // Zero is CONFIG_COND_UNSET, so any token that is not a comparison ends up as a syntax error.
    int cond = op == TK_EQUAL ? CONFIG_COND_EQ : op == TK_MATCH ? CONFIG_COND_MATCH
             : op == TK_NOT_EQUAL ? CONFIG_COND_NE : op == TK_NOT_MATCH ? CONFIG_COND_NOMATCH : 0;
    if (!cond) {
      syntax_error();
      return nullptr;
    }
    take();
    data_value* v = expression();
    if (!v) return nullptr;
    buffer* tb = buf_new();
    buf_assign(tb, text.data(), text.size());
    // Nothing here calls conf_enter_block, so the conf_leave_block after the body depends on this
    // call having entered the block.
    data_block* dc = conf_condition_block(ctx_, name.c_str(), tb, cond, v);
    buf_delete(tb);
    if (!dc) return nullptr;
    if (!expect(TK_OPEN_BRACE)) return nullptr;
    statements(true);
    if (!expect(TK_CLOSE_BRACE)) return nullptr;
    conf_leave_block(ctx_);
    return dc;
  }

  // Links the branches of an if and else sequence in the order in which they are written. Each
  // else must carry a condition of its own, as condition_block insists on a $.
  void condition_chain() {
    data_block* prev = condition_block();
    while (prev && ctx_->ok) {
      if (peek(0).id == TK_ELSE) {
        take();
      } else if (peek(0).id == TK_LINE_END && peek(1).id == TK_ELSE) {
        take();
        take();
      } else {
        return;
      }
      data_block* next = condition_block();
      if (!next) return;
      // New blocks get rising indexes, so an index that does not rise means that this branch's
      // block existed before. Linking it would point the chain backwards.
      if (next->context_ndx <= prev->context_ndx) {
        fprintf(stderr, "unreachable else condition\n");
        ctx_->ok = 0;
        return;
      }
      prev->next = next;
      next->prev = prev;
      prev = next;
    }
  }

  // The three pointers are borrowed and must outlive the parser.
  server* srv_;
  config_t* ctx_;
  tokenizer_t* t_;
  Token la_[2];
  int nla_ = 0;
  std::string last_;
  static constexpr int kMaxDepth = 100;
  // Current nesting of values and blocks together. It starts at 0 for each Parser, so text from an
  // include_shell line is counted afresh.
  int depth_ = 0;
  bool lex_failed_ = false;
  bool sent_final_eol_ = false;
};

}  // namespace

// Each call gets a fresh Parser, so lookahead and depth are not shared between texts, while the
// block tree and the ok flag in context are. A failure in included text therefore also ends the
// text that included it.
int conf_parse_text(server* srv, config_t* context, tokenizer_t* t) {
  Parser p(srv, context, t);
  return p.run();
}

}  // namespace httpd
