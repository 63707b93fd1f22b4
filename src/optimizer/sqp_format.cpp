// Formatted records of the optimizer's printed reports: a small interpreter
// of Fortran-style format texts (I, D, E, F, G, A, X, /, quoted texts, repeat
// counts, nested groups, reversion to the last group for remaining values).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqp_format.h"
#include "zev_console.h"

namespace {

// One parsed format item. w and d stay -1 when the format gives no width or digit count, and each
// editor then uses its own default.
struct Item {
  enum Kind { TEXT, SKIP, SLASH, DATA, GROUP } kind;
  int repeat = 1;
  char type = 0;  // I, D, E, F, G, A for data
  int w = -1, d = -1;
  std::string text;
  std::vector<Item> items;
};

// Reads a format text into a tree of items. It reports no errors: anything it cannot place is
// skipped.
class Parser {
 public:
  explicit Parser(const char* s) : s_(s) {}
  std::vector<Item> parse() {
    skip_space();
    if (*s_ == '(') {
      ++s_;
      return list(')');
    }
    return list('\0');
  }

 private:
  const char* s_;
  void skip_space() {
    while (*s_ && std::isspace((unsigned char)*s_)) ++s_;
  }
  int number() {
    int v = 0;
    while (std::isdigit((unsigned char)*s_)) v = 10 * v + (*s_++ - '0');
    return v;
  }
  // Stops at the closing character or at the end of the text, so an unclosed group ends there.
  // Commas only separate items.
  std::vector<Item> list(char close) {
    std::vector<Item> out;
    for (;;) {
      skip_space();
      if (*s_ == '\0') return out;
      if (*s_ == close) {
        ++s_;
        return out;
      }
      if (*s_ == ',') {
        ++s_;
        continue;
      }
      // A leading count sets the repeat of groups, slashes, skips and data items. Before a quoted
      // text it is read and then dropped, so the text is written once.
      int count = -1;
      if (std::isdigit((unsigned char)*s_)) {
        count = number();
        skip_space();
      }
      Item it;
      const char ch = *s_;
      if (ch == '(') {
        ++s_;
        it.kind = Item::GROUP;
        it.repeat = count < 0 ? 1 : count;
        it.items = list(')');
      } else if (ch == '\'' || ch == '"') {
        ++s_;
        it.kind = Item::TEXT;
        while (*s_) {
          if (*s_ == ch) {
            // A doubled quote inside the text stands for one quote character.
            if (s_[1] == ch) {
              it.text += ch;
              s_ += 2;
              continue;
            }
            ++s_;
            break;
          }
          it.text += *s_++;
        }
      } else if (ch == '/') {
        ++s_;
        it.kind = Item::SLASH;
        it.repeat = count < 0 ? 1 : count;
      } else if (ch == 'X' || ch == 'x') {
        ++s_;
        it.kind = Item::SKIP;
        it.repeat = count < 0 ? 1 : count;
      } else if (std::isalpha((unsigned char)ch)) {
        ++s_;
        it.kind = Item::DATA;
        it.type = (char)std::toupper((unsigned char)ch);
        it.repeat = count < 0 ? 1 : count;
        // I5 gives w=5, and D12.4 gives w=12 and d=4. A bare letter keeps both at -1.
        if (std::isdigit((unsigned char)*s_)) it.w = number();
        if (*s_ == '.') {
          ++s_;
          it.d = number();
        }
      } else {
        ++s_;  // unknown character: ignored
        continue;
      }
      out.push_back(it);
    }
  }
};

// Right-justifies s in w columns. For example, fit("123456", 5) gives "*****", and a negative w
// returns s unchanged.
std::string fit(const std::string& s, int w) {
  if (w < 0) return s;
  if ((int)s.size() > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

std::string special(double v, int w) {
  if (std::isnan(v)) return fit("NaN", w);
  const std::string sign = v < 0 ? "-" : "";
  // -Inf fits a width of 4, but a width of 3 gives "***".
  if (w < 0 || (int)(sign.size() + 8) <= w) return fit(sign + "Infinity", w);
  return fit(sign + "Inf", w);
}

// Drops the optional zero before the decimal point when the field is narrow.
std::string fit_number(std::string s, int w) {
  // For example, "-0.5000D+01" in a width of 10 becomes "-.5000D+01".
  if (w >= 0 && (int)s.size() > w) {
    const size_t z = s[0] == '-' ? 1 : 0;
    if (s.size() > z + 1 && s[z] == '0' && s[z + 1] == '.') s.erase(z, 1);
  }
  return fit(s, w);
}

// 0.ddddD+ee: d significant digits; a three-digit exponent drops the letter.
std::string exp_form(double v, int w, int d, char letter) {
  if (!std::isfinite(v)) return special(v, w);
  if (d < 1) d = 1;
  char buf[64];
  // %e leaves one digit before the point. Its d digits become the fraction of 0.ddd, and the
  // exponent grows by one. So 1500 with d=3 reads 1.50e+03 and is written 0.150D+04, while zero
  // keeps exponent 0.
  std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (std::isdigit((unsigned char)*p)) digits += *p;
  int e = std::atoi(p + 1);
  if (v != 0.0) e += 1;
  std::string out = v < 0 ? "-0." : "0.";
  out += digits;
  const int ae = std::abs(e);
  char ebuf[16];
  if (ae <= 99)
    std::snprintf(ebuf, sizeof ebuf, "%c%c%02d", letter, e < 0 ? '-' : '+', ae);
  else if (ae <= 999)
    std::snprintf(ebuf, sizeof ebuf, "%c%03d", e < 0 ? '-' : '+', ae);
  else
    return std::string(w < 0 ? 1 : w, '*');
  return fit_number(out + ebuf, w);
}

std::string fixed_form(double v, int w, int d) {
  if (!std::isfinite(v)) return special(v, w);
  if (d < 0) d = 0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  std::string out = buf;
  if (d == 0) out += '.';  // the decimal point is always written
  return fit_number(out, w);
}

std::string general_form(double v, int w, int d) {
  if (!std::isfinite(v)) return special(v, w);
  if (d < 1) d = 1;
  const double a = std::fabs(v);
  // Fixed output is followed by four blanks that stand in place of an exponent field.
  const int wf = w < 0 ? -1 : w - 4;
  if (a == 0.0) return fixed_form(v, wf, d - 1) + "    ";
  if (a < 0.1 - 0.5 * std::pow(10.0, -d - 1) || a >= std::pow(10.0, d) - 0.5)
    return exp_form(v, w, d, 'E');
  // s counts the integer digits after rounding to d significant digits. For example, G12.4 of 12.3
  // finds s=2 and writes "   12.30" plus four blanks.
  for (int s = 0; s <= d; ++s) {
    if (a < std::pow(10.0, s) - 0.5 * std::pow(10.0, s - d)) return fixed_form(v, wf, d - s) + "    ";
  }
  return exp_form(v, w, d, 'E');
}

class Writer {
 public:
  Writer(const std::vector<sqp_value>& v) : values_(v) {}
  std::vector<std::string> lines{std::string()};
  size_t next = 0;
  bool stopped = false;

  // Runs a list of items; false once a data item finds no value left.
  bool run(const std::vector<Item>& items) {
    for (const Item& it : items) {
      for (int k = 0; k < it.repeat; ++k) {
        switch (it.kind) {
          case Item::TEXT:
            lines.back() += it.text;
            break;
          case Item::SKIP:
            lines.back() += ' ';
            break;
          case Item::SLASH:
            lines.emplace_back();
            break;
          case Item::GROUP:
            if (!run(it.items)) return false;
            break;
          case Item::DATA:
            // Stopping here leaves the items after this one unwritten, while those before it are
            // already on the line.
            if (next >= values_.size()) return false;
            lines.back() += edit(it, values_[next++]);
            break;
        }
      }
    }
    return true;
  }

 private:
  const std::vector<sqp_value>& values_;

  std::string edit(const Item& it, const sqp_value& v) {
    const double x = v.kind == sqp_value::INT ? (double)v.i : v.d;
    switch (it.type) {
      case 'I': {
        if (v.kind != sqp_value::INT) return fit(std::to_string((long)x), it.w);
        return fit(std::to_string(v.i), it.w);
      }
      case 'D':
        return exp_form(x, it.w, it.d, 'D');
      case 'E':
        return exp_form(x, it.w, it.d, 'E');
      case 'F':
        return fixed_form(x, it.w, it.d);
      case 'G':
        return general_form(x, it.w, it.d);
      case 'A': {
        std::string s = v.kind == sqp_value::TEXT ? (v.s ? v.s : "") : std::string();
        if (it.w < 0) return s;
        // A text longer than the field keeps its leftmost w characters rather than turning into
        // asterisks. A value that is not text gives blanks.
        if ((int)s.size() >= it.w) return s.substr(0, it.w);
        return std::string(it.w - s.size(), ' ') + s;
      }
      default:
        // An unknown letter writes nothing but still uses up a value.
        return std::string();
    }
  }
};

}  // namespace

std::string sqp_format(const char* format, const std::vector<sqp_value>& values) {
  const std::vector<Item> items = Parser(format).parse();
  Writer wr(values);
  // Reversion happens only when the whole format finished with values left over.
  if (wr.run(items)) {
    // Values left: continue on new lines with the last group (or the whole
    // format), repeat count included.
    const Item* group = nullptr;
    for (size_t k = items.size(); k-- > 0;)
      if (items[k].kind == Item::GROUP) {
        group = &items[k];
        break;
      }
    // For example, with "...I5,/,(10X,10I5)", one number and 23 more values, the group takes 10 in
    // the first pass, and reversion then writes lines of 10 and 3.
    while (wr.next < values.size()) {
      const size_t before = wr.next;
      wr.lines.emplace_back();
      bool more;
      if (group) {
        more = true;
        for (int r = 0; r < group->repeat && more; ++r) more = wr.run(group->items);
      } else {
        more = wr.run(items);
      }
      // A pass that took no value, such as one over a format without data items, would repeat
      // forever, so it ends the loop.
      if (!more || wr.next == before) break;
    }
  }
  std::string out;
  for (const std::string& l : wr.lines) out += l + "\n";
  return out;
}

void sqp_write(int iout, const char* format, const std::vector<sqp_value>& values) {
  (void)iout;
  // The output unit is unused. The text goes through %s, so any percent sign in it is printed as
  // it is.
  zev_printf("%s", sqp_format(format, values).c_str());
}
