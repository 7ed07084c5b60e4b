#include "undump/parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/format.h"
#include "common/messages.h"
#include "undump/hex.h"
#include "undump/out.h"

namespace {

using sv = std::string_view;

// The part of a from at on, n bytes at most. (string_view's own substr
// may throw, which would bring in the C++ runtime.)
constexpr sv part(sv a, std::size_t at, std::size_t n = sv::npos) {
  const std::size_t left = a.size() - at;
  return {a.data() + at, n < left ? n : left};
}

// Where the banner's line that starts at from ends. By index, as a
// sanitized build cannot take string_view::find at compile time.
constexpr std::size_t banner_line_end(std::size_t from) {
  while (banner[from] != '\n') {
    ++from;
  }
  return from;
}
constexpr sv rule{banner, banner_line_end(0)};
constexpr sv title{banner + rule.size() + 1, banner_line_end(rule.size() + 1) - rule.size() - 1};
constexpr sv fopen_text{fopen_prefix};
constexpr sv fread_text{fread_prefix};
// An error line's prefix as a line of its own ends, its blanks stripped.
constexpr sv without_blanks(sv a) {
  while (!a.empty() && a.back() == ' ') {
    a.remove_suffix(1);
  }
  return a;
}
constexpr sv fopen_bare = without_blanks(fopen_text);
constexpr sv fread_bare = without_blanks(fread_text);
constexpr sv header_text{header_prefix};
// UTF-8's byte order mark, which some editors put at the start of a file.
constexpr sv byte_order_mark{"\xef\xbb\xbf"};

// The dump's text, each read appended to what is left of the last: a line
// must fit in the buffer. Reads come in pieces (main.cpp), and only the
// pages read into take memory.
constexpr std::size_t in_cap = std::size_t{512} * 1024;
unsigned char in[in_cap];
std::size_t cur = 0;  // the next unread byte
std::size_t end = 0;  // the end of what was read
bool at_eof = false;
bool read_failed = false;
// Whether the line next_line gave last ended in a newline: only the dump's
// last line may not.
bool line_ended = true;

// A name takes at most 128 KiB (an argument on Linux, with its null byte;
// Windows allows far less), its lines joined by newlines.
constexpr std::size_t name_max = std::size_t{128} * 1024;
char name[name_max];
std::size_t name_len = 0;

enum class expect {
  rule,        // the first line of a banner, or the end
  title,       // the banner's second line
  rule2,       // its third
  empty,       // its fourth, empty
  header,      // the line naming the file
  name_rest,   // more lines of the name, up to an empty line
  body,        // dump lines, "*", an error line, the next banner or the end
  error_name,  // more lines of the name in an error line
  after_error,
  nothing,  // the dump ended with an error line: only its end may follow
};

struct state {
  const dump_source *src = nullptr;
  expect want = expect::rule;
  std::uint64_t line = 1;  // the number of the line being read
  // In a body: the offset of the next line, the line above (its length 0
  // before the first) and whether a "*" follows it.
  std::uint64_t next = 0;
  unsigned char above[line_bytes]{};
  std::size_t above_len = 0;
  bool star = false;
  // An error line: where its name has been matched up to, and its line.
  std::size_t matched = 0;
  std::uint64_t error_line = 0;
  bool fread_error = false;
  bool file_error = false;
  // The banner's lines end in CR LF: so do the header's, whose CR is the
  // line end's, not the name's.
  bool crlf = false;
  // The input is a fragment: each line goes at its own offset, which must
  // go up, and there is no banner, header or error line.
  bool fragment = false;
};
state s;

void print_hex(std::uint64_t v) {
  char text[20];
  (void)std::fwrite(text, 1, static_cast<std::size_t>(put_offset(text, v) - text), stderr);
}

// Every message about the dump starts with its name and a line's number.
void dump_message(std::uint64_t line) {
  (void)std::fputs("Error:volcado  ", stderr);
  err_name(s.src->name);
  (void)std::fprintf(stderr, ", línea %llu: ", static_cast<unsigned long long>(line));
}

bool malformed(const char *what, std::uint64_t line) {
  dump_message(line);
  (void)std::fprintf(stderr, "%s\n", what);
  return false;
}
bool malformed(const char *what) { return malformed(what, s.line); }

bool offset_error(std::uint64_t got) {
  dump_message(s.line);
  (void)std::fputs("desplazamiento fuera de lugar (", stderr);
  print_hex(got);
  (void)std::fputs(" donde debía ir ", stderr);
  print_hex(s.next);
  if (s.star) {
    (void)std::fprintf(stderr, " más un múltiplo de %u", static_cast<unsigned>(s.above_len));
  } else if (s.fragment) {
    (void)std::fputs(" o uno mayor", stderr);
  }
  (void)std::fputs(")\n", stderr);
  return false;
}

// Reads more of the dump after what is left: 1 when bytes came, 0 at its
// end, -1 when the read failed.
int refill() {
  std::memmove(in, in + cur, end - cur);
  end -= cur;
  cur = 0;
  const long got = s.src->read(s.src->ctx, in + end, in_cap - end);
  if (got < 0) {
    read_failed = true;
    return -1;
  }
  if (got == 0) {
    at_eof = true;
    return 0;
  }
  end += static_cast<std::size_t>(got);
  return 1;
}

// The next line, without its newline: 1, or 0 at the end of the dump, -1
// when reading failed, -2 when a line does not fit the buffer.
int next_line(sv *line) {
  for (;;) {
    const auto *nl = static_cast<const unsigned char *>(std::memchr(in + cur, '\n', end - cur));
    std::size_t stop = 0;
    if (nl != nullptr) {
      stop = static_cast<std::size_t>(nl - in);
    } else if (at_eof) {
      if (cur == end) {
        return 0;
      }
      stop = end;  // a last line without its newline
    } else if (cur == 0 && end == in_cap) {
      return -2;
    } else {
      if (refill() < 0) {
        return -1;
      }
      continue;
    }
    *line = sv{reinterpret_cast<const char *>(in + cur), stop - cur};
    line_ended = stop != end;
    cur = stop == end ? end : stop + 1;
    return 1;
  }
}

// True when nothing follows what has been read: the dump ends here.
bool at_dump_end() {
  while (cur == end && !at_eof) {
    if (refill() < 0) {
      return false;
    }
  }
  return cur == end;
}

// A line of the dump without its trailing blanks (CR LF line ends, editors
// that strip them).
sv stripped(sv line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// A line that holds part of a name, without its line end alone: a name's
// own blanks are kept.
sv name_text(sv line) {
  if (s.crlf && line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// A text of the dump followed by a part of a name, as one line shows it
// (raw, without its line end): for an empty part, the text alone, the blank
// it ends in perhaps stripped.
bool is_text_and(sv raw, sv text, sv name_part) {
  if (raw.starts_with(text)) {
    return part(raw, text.size()) == name_part;
  }
  return name_part.empty() && stripped(raw) == stripped(text);
}

// The part of the name from at to the next newline in it.
sv name_line(std::size_t at) {
  const sv whole{name, name_len};
  const std::size_t nl = whole.find('\n', at);
  return part(whole, at, nl == sv::npos ? sv::npos : nl - at);
}

void start_body() {
  s.want = expect::body;
  s.next = 0;
  s.above_len = 0;
  s.star = false;
}

void report_file_error() {
  s.file_error = true;
  (void)std::fwrite(s.fread_error ? fread_prefix : fopen_prefix, 1,
                    (s.fread_error ? fread_text : fopen_text).size(), stderr);
  err_name(name, name_len);
  (void)std::fputs(": el volcado ", stderr);
  err_name(s.src->name);
  (void)std::fprintf(stderr,
                     s.fread_error ? ", línea %llu, trae solo los bytes leídos antes del error\n"
                                   : ", línea %llu, no trae sus bytes\n",
                     static_cast<unsigned long long>(s.error_line));
  s.want = expect::after_error;
}

// An error line's first line: its name's first line must follow.
bool error_line(sv line, sv text, bool fread) {
  if (s.star) {
    return malformed("volcado cortado: tras «*» falta la última línea repetida");
  }
  if (!fread && s.above_len != 0) {
    return malformed("línea de error fuera de lugar");
  }
  const sv first = name_line(0);
  if (!is_text_and(line, text, first)) {
    return malformed("la línea de error no nombra el archivo de la cabecera");
  }
  s.fread_error = fread;
  s.error_line = s.line;
  s.matched = first.size() + 1;
  if (s.matched > name_len) {
    report_file_error();
  } else {
    s.want = expect::error_name;
  }
  return true;
}

// 64-bit division by a small number, bit by bit: 32-bit targets would call
// the compiler's run-time library for it. Only "*" lines take it.
std::uint64_t divide(std::uint64_t n, std::uint64_t d, std::uint64_t *rem) {
  std::uint64_t q = 0;
  std::uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = r << 1 | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= std::uint64_t{1} << bit;
    }
  }
  *rem = r;
  return q;
}

// Text in a body where a dump line should be. Right after the header it may
// be the rest of a name that holds an empty line: such a name cannot be
// told from the header's end, and is not guessed at.
bool not_a_dump_line() {
  if (!s.fragment && s.above_len == 0 && !s.star) {
    return malformed(
        "tras la cabecera no sigue un volcado (si el nombre del archivo tiene una "
        "línea vacía, no se distingue del final de la cabecera)");
  }
  return malformed("texto donde debía ir una línea del volcado");
}

// A last line without its newline is whole only when it shows its
// character column: after the hex column, which ends at two spaces in a row,
// at least one more character (a blank too: the column of bytes 0x20). A
// line cut anywhere before it cannot be told from a whole shorter one.
bool has_char_column(sv raw, std::size_t at) {
  while (at < raw.size() && raw[at] == ' ') {
    ++at;
  }
  const std::size_t gap = raw.find("  ", at);
  return at < raw.size() && gap != sv::npos && gap + 2 < raw.size();
}

// No file holds more than 2^64 bytes, so none of its offsets pass 2^64 - 1.
bool past_the_end() { return malformed("más de 2^64 bytes en el archivo"); }

// True once the file holds 2^64 bytes: the next offset, 2^64, has wrapped
// round to 0, where only the first line starts.
bool holds_all() { return s.next == 0 && s.above_len != 0; }

bool dump_line(sv line, sv raw) {
  std::size_t i = 0;
  std::uint64_t off = 0;
  bool too_long = false;  // more than 16 digits after the leading zeros
  for (; i < line.size() && hex_value(line[i]) >= 0; ++i) {
    too_long = too_long || off >> 60 != 0;
    off = off << 4 | static_cast<unsigned>(hex_value(line[i]));
  }
  if (i == 0 || (i < line.size() && line[i] != ' ')) {
    return not_a_dump_line();
  }
  // A fragment's lines need no character column: one written by hand has none.
  if (!line_ended && !s.fragment && !has_char_column(raw, i)) {
    return malformed(
        "volcado cortado dentro de una línea (la última, sin salto de línea, acaba "
        "antes de la columna de caracteres)");
  }
  if (i == line.size()) {
    return not_a_dump_line();
  }
  while (i < line.size() && line[i] == ' ') {
    ++i;
  }
  // Pairs of digits, each followed by a space or the end of the line; the
  // column ends at a second space, and the characters after it are not read.
  unsigned char bytes[line_bytes];
  std::size_t count = 0;
  while (i < line.size() && line[i] != ' ') {
    const int hi = hex_value(line[i]);
    const int lo = i + 1 < line.size() ? hex_value(line[i + 1]) : -1;
    if (hi < 0 || lo < 0 || (i + 2 < line.size() && line[i + 2] != ' ')) {
      return malformed("dígito hexadecimal erróneo");
    }
    if (count == line_bytes) {
      return malformed("más de 16 bytes en la línea");
    }
    bytes[count++] = static_cast<unsigned char>(hi << 4 | lo);
    i += 3;
  }
  if (count == 0) {
    return malformed("línea del volcado sin bytes");
  }
  if (too_long || holds_all()) {
    return past_the_end();
  }
  std::uint64_t k = 0;
  if (s.star) {
    std::uint64_t rem = 0;
    k = off >= s.next ? divide(off - s.next, s.above_len, &rem) : 0;
    if (off < s.next || rem != 0) {
      return offset_error(off);
    }
  } else if (s.fragment ? s.above_len != 0 && off < s.next : off != s.next) {
    return offset_error(off);
  }
  // Checked before the repeats above are written.
  if (count - 1 > UINT64_MAX - off) {
    return past_the_end();
  }
  if (s.fragment && !s.star && (s.above_len == 0 || off != s.next)) {
    uout_place(off);  // past the bytes between, which stay as they are
  }
  if (s.star) {
    uout_repeat(s.above, s.above_len, k);
    s.star = false;
  }
  uout_bytes(bytes, count);
  std::memcpy(s.above, bytes, count);
  s.above_len = count;
  s.next = off + count;
  return true;
}

bool body_line(sv raw) {
  const sv line = stripped(raw);
  if (line == "*") {
    if (s.above_len == 0) {
      return malformed("«*» sin línea encima");
    }
    if (s.star) {
      return malformed("«*» tras otro «*»");
    }
    s.star = true;
    return true;
  }
  if (s.fragment) {
    return dump_line(line, raw);
  }
  if (line.starts_with(fopen_text) || (line.size() < fopen_text.size() && line == fopen_bare)) {
    return error_line(name_text(raw), fopen_text, false);
  }
  if (line.starts_with(fread_text) || (line.size() < fread_text.size() && line == fread_bare)) {
    return error_line(name_text(raw), fread_text, true);
  }
  if (line == rule) {
    if (s.star) {
      return malformed("volcado cortado: tras «*» falta la última línea repetida");
    }
    s.want = expect::title;  // the next file's banner
    return true;
  }
  return dump_line(line, raw);
}

// The first line of an input shows its kind, which must be the run's.
bool of_the_runs_kind(dump_kind kind) {
  dump_kind *run = s.src->run;
  if (run != nullptr && *run != dump_kind::none && *run != kind) {
    return malformed(kind == dump_kind::fragment
                         ? "un fragmento tras un volcado completo (una ejecución lee solo "
                           "volcados completos o solo fragmentos)"
                         : "un volcado completo tras un fragmento (una ejecución lee solo "
                           "volcados completos o solo fragmentos)");
  }
  if (run != nullptr) {
    *run = kind;
  }
  return true;
}

// An input that starts with a dump line is a fragment: its lines are
// written at their offsets in the file standard output writes, which only
// a file whose position can be moved takes.
bool start_fragment(sv line) {
  if (!of_the_runs_kind(dump_kind::fragment)) {
    return false;
  }
  if (!uout_placeable()) {
    return malformed(
        "un fragmento solo se puede colocar en un archivo (la salida estándar es una "
        "tubería, un terminal, un dispositivo o un archivo abierto para añadir)");
  }
  s.fragment = true;
  start_body();
  return dump_line(line, line);
}

// A line of the dump as read, without its newline.
bool handle(sv raw) {
  sv line = stripped(raw);
  switch (s.want) {
    case expect::rule:
      if (s.line == 1 && line.starts_with(byte_order_mark)) {
        line = part(line, byte_order_mark.size());  // saved by an editor that adds one
      }
      if (s.line == 1 && !line.empty() && hex_value(line[0]) >= 0) {
        return start_fragment(line);
      }
      if (s.line == 1 && line.starts_with(clear_sequence)) {
        line = part(line, sizeof clear_sequence - 1);  // captured from a terminal
        if (line.empty()) {
          return of_the_runs_kind(dump_kind::whole);  // a run with no file: the clear alone
        }
      }
      if (line != rule) {
        return malformed("texto donde debía ir el encabezado de nibrox");
      }
      s.want = expect::title;
      return s.line != 1 || of_the_runs_kind(dump_kind::whole);
    case expect::title:
      s.want = expect::rule2;
      return line == title || malformed("texto donde debía ir el encabezado de nibrox");
    case expect::rule2:
      s.want = expect::empty;
      return line == rule || malformed("texto donde debía ir el encabezado de nibrox");
    case expect::empty:
      s.want = expect::header;
      s.crlf = raw.ends_with('\r');
      return line.empty() || malformed("texto donde debía ir el encabezado de nibrox");
    case expect::header:
      line = name_text(raw);
      if (is_text_and(line, header_text, {})) {
        name_len = 0;
      } else if (line.starts_with(header_text)) {
        line = part(line, header_text.size());
        if (line.size() > name_max) {
          return malformed("nombre de archivo demasiado largo");
        }
        std::memcpy(name, line.data(), line.size());
        name_len = line.size();
      } else {
        return malformed("texto donde debía ir el nombre del archivo");
      }
      s.want = expect::name_rest;
      return true;
    case expect::name_rest:
      // The header ends at its first empty line: one of blanks is the name's.
      line = name_text(raw);
      if (line.empty()) {
        start_body();
        return true;
      }
      if (name_len + 1 + line.size() > name_max) {
        return malformed("nombre de archivo demasiado largo");
      }
      name[name_len++] = '\n';
      std::memcpy(name + name_len, line.data(), line.size());
      name_len += line.size();
      return true;
    case expect::body:
      return body_line(raw);
    case expect::error_name: {
      const sv part = name_line(s.matched);
      if (name_text(raw) != part) {
        return malformed("la línea de error no nombra el archivo de la cabecera");
      }
      s.matched += part.size() + 1;
      if (s.matched > name_len) {
        report_file_error();
      }
      return true;
    }
    case expect::after_error:
      // The space that ends an error line, and the next banner on its line.
      if (line.empty()) {
        s.want = expect::nothing;
        return true;
      }
      if (line.size() == rule.size() + 1 && line[0] == ' ' && part(line, 1) == rule) {
        s.want = expect::title;
        return true;
      }
      return malformed("texto tras la línea de error");
    case expect::nothing:
      return malformed("texto tras la línea de error");
  }
  return false;
}

// The states a whole dump may end in (in a body, handle_end also wants no
// "*" open), where an empty line is otherwise refused.
bool may_end() {
  return s.want == expect::rule || s.want == expect::body || s.want == expect::nothing;
}

// The dump has ended: fine between files and in a body that is complete.
bool handle_end() {
  const std::uint64_t last = s.line > 1 ? s.line - 1 : 1;
  switch (s.want) {
    case expect::rule:
    case expect::after_error:
    case expect::nothing:
      return true;
    case expect::body:
      return !s.star || malformed("volcado cortado: tras «*» falta la última línea repetida", last);
    default:
      return malformed("volcado cortado", last);
  }
}

// The fast path takes full lines whole, each checked against a model made
// from the line before it: the offset field as text (lower case, as wide
// as that line's, leading zeros and all), the blanks after it, and the
// line end. A line that does not fit the model makes a new one, if it is a
// full line at all.
constexpr std::size_t lead_max = 32;  // the offset field and the blanks
struct line_model {
  std::uint64_t offset = 0;  // the offset the text shows
  std::size_t width = 0;     // of the offset field
  std::size_t lead = 0;      // the field and the blanks; 0: no model
  std::size_t len = 0;       // of the whole line, its line end included
  bool cr = false;           // a CR before the newline
  unsigned char text[lead_max]{};
  unsigned char mask[lead_max]{};  // 0xff where the text counts, else 0
};
line_model m;

std::uint64_t word_at(const unsigned char *p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Where the word at p + k differs from the model's text, letters in either
// case: bit 6 copied to bit 5 makes A-F a-f and leaves digits and spaces
// as they are.
std::uint64_t folded_diff(const unsigned char *p, std::size_t k) {
  constexpr std::uint64_t bit5 = 0x2020202020202020U;
  const std::uint64_t w = word_at(p + k);
  return ((w | (w >> 1 & bit5)) ^ word_at(m.text + k)) & word_at(m.mask + k);
}

// Whether the line at p begins with the model's offset field and blanks:
// first as the text is, then with letters in either case. Reads lead_max
// bytes at most, and 16 at least.
bool lead_matches(const unsigned char *p) {
  static_assert(lead_max % 8 == 0 && lead_max >= 16);
  const std::uint64_t diff = ((word_at(p) ^ word_at(m.text)) & word_at(m.mask)) |
                             ((word_at(p + 8) ^ word_at(m.text + 8)) & word_at(m.mask + 8));
  if (diff == 0 && m.lead <= 16) {
    return true;
  }
  std::uint64_t folded = 0;
  for (std::size_t k = 0; k < m.lead; k += sizeof folded) {
    folded |= folded_diff(p, k);
  }
  return folded == 0;
}

bool line_end_matches(const unsigned char *p) {
  return p[m.len - 1] == '\n' && (!m.cr || p[m.len - 2] == '\r');
}

// Makes the model from the line at p, of which have bytes are read: 1 when
// that line has the offset s.next and blanks after it, then its columns
// and line end where a full line has them, 0 when not, -1 when more bytes
// are needed to tell. Its offset is read as dump_line reads it.
int learn(const unsigned char *p, std::size_t have) {
  m.lead = 0;
  // No further than a byte past the longest lead: a longer one is not
  // taken, and more bytes would be read for nothing.
  const std::size_t limit = std::min(have, lead_max + 1);
  std::size_t i = 0;
  while (i < limit && p[i] == '0') {
    ++i;
  }
  std::uint64_t value = 0;
  for (std::size_t digits = 0; i < limit && digits < 16 && hex_value(static_cast<char>(p[i])) >= 0;
       ++i, ++digits) {
    value = value << 4 | static_cast<unsigned>(hex_value(static_cast<char>(p[i])));
  }
  const std::size_t width = i;
  while (i < limit && p[i] == ' ') {
    ++i;
  }
  const std::size_t lead = i;
  if (lead == have) {
    return -1;
  }
  if (width == 0 || lead == width || lead > lead_max || value != s.next) {
    return 0;
  }
  std::size_t len = lead + columns_len + 1;
  if (have < len || (p[len - 1] == '\r' && have < len + 1)) {
    return -1;
  }
  const bool cr = p[len - 1] == '\r';
  len += cr ? 1 : 0;
  if (p[len - 1] != '\n') {
    return 0;
  }
  m.offset = value;
  m.width = width;
  m.lead = lead;
  m.len = len;
  m.cr = cr;
  for (std::size_t k = width; k-- > 0; value >>= 4) {
    m.text[k] = static_cast<unsigned char>(hex_digits[value & 15]);
  }
  for (std::size_t k = width; k < lead_max; ++k) {
    m.text[k] = ' ';
  }
  for (std::size_t k = 0; k < lead_max; ++k) {
    m.mask[k] = k < lead ? 0xff : 0;
  }
  return 1;
}

// Whether the line at cur fits the model, made anew from that line where
// the model is not of it: as learn() answers.
int fits() {
  const unsigned char *p = in + cur;
  const std::size_t have = end - cur;
  if (m.lead != 0 && m.offset == s.next) {
    if (have < m.len) {
      return -1;
    }
    if (lead_matches(p) && line_end_matches(p)) {
      return 1;
    }
  }
  return learn(p, have);
}

// The model's text for the next line, its offset a line on in the same
// width: the second last digit goes up by one, as a line is 16 bytes.
void advance_text() {
  static_assert(line_bytes == 16);
  for (std::size_t i = m.width - 1; i-- > 0;) {
    unsigned char &c = m.text[i];
    if (c != 'f') {
      c = c == '9' ? 'a' : static_cast<unsigned char>(c + 1);
      return;
    }
    c = '0';
  }
  m.lead = 0;  // the offset needs another digit
}

// Takes the line at cur, which fits the model, and those after it that fit
// it too, while they are in the input buffer and their bytes fit the
// output buffer's room. False when a line would not decode.
bool take_lines(line_decoder decode) {
  std::size_t room = 0;
  unsigned char *const first = uout_space(&room);
  unsigned char *const out_end = first + room - room % line_bytes;
  unsigned char *out = first;
  const unsigned char *p = in + cur;
  const unsigned char *const last = in + end - m.len;  // the last place a line fits
  const std::size_t lead = m.lead;
  const std::size_t len = m.len;
  bool decoded = true;
  for (;;) {
    if (!decode(reinterpret_cast<const char *>(p + lead), out)) {
      decoded = false;
      break;
    }
    out += line_bytes;
    p += len;
    advance_text();
    if (m.lead == 0 || out == out_end || p > last || !lead_matches(p) || !line_end_matches(p)) {
      break;
    }
  }
  const auto bytes = static_cast<std::size_t>(out - first);
  if (bytes != 0) {
    uout_commit(bytes);
    std::memcpy(s.above, out - line_bytes, line_bytes);
    s.above_len = line_bytes;
    s.next += bytes;
    s.line += bytes / line_bytes;
    cur = static_cast<std::size_t>(p - in);
  }
  m.offset = s.next;
  return decoded;
}

// Near 2^64 the slow path reads every line, and refuses one past it. Asked
// on the way into the fast path and after each refill: in between, the
// fast path reads what the buffer holds, fewer than in_cap / 70 lines, which
// take the offset less than in_cap on, so it never wraps round there.
bool near_the_end() { return s.next > UINT64_MAX - in_cap || holds_all(); }

// Full lines, as long as they come, each its offset checked against the
// model, the rest decoded in one go. Any other line is left to dump_line.
void fast_lines() {
  if (near_the_end()) {
    return;
  }
  const line_decoder decode = best_decoder();
  for (;;) {
    const int got = fits();
    if (got < 0) {
      if (at_eof || uout_failed() || refill() <= 0 || near_the_end()) {
        return;
      }
      continue;
    }
    if (got == 0 || !take_lines(decode)) {
      return;
    }
  }
}

}  // namespace

undump_status undump(const dump_source &src) {
  s = state{};
  m = line_model{};
  s.src = &src;
  cur = end = 0;
  at_eof = read_failed = false;
  for (;;) {
    if (s.want == expect::body && !s.star) {
      fast_lines();
    }
    if (uout_failed()) {
      return undump_status::unreadable;
    }
    sv line;
    int got = read_failed ? -1 : next_line(&line);
    if (got == 1 && may_end() && stripped(line).empty()) {
      // One empty line at the end, as an editor may add: the dump ends before it.
      got = at_dump_end() ? 0 : read_failed ? -1 : 1;
    }
    if (got == -1) {
      err_file(fread_prefix, src.name);
      return undump_status::unreadable;
    }
    if (got == -2) {
      malformed("línea demasiado larga");
      return undump_status::malformed;
    }
    if (got == 0) {
      if (!handle_end()) {
        return undump_status::malformed;
      }
      break;
    }
    if (!handle(line)) {
      return undump_status::malformed;
    }
    ++s.line;
  }
  return s.file_error ? undump_status::file_error : undump_status::whole;
}
