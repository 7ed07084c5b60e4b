#include "undump/parse.h"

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

// Read in large blocks; a line must fit in one.
constexpr std::size_t in_cap = std::size_t{512} * 1024;
unsigned char in[in_cap];
std::size_t cur = 0;  // the next unread byte
std::size_t end = 0;  // the end of what was read
bool at_eof = false;
bool read_failed = false;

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
  unsigned char above[16]{};
  std::size_t above_len = 0;
  bool star = false;
  // The next offset as the dump writes it, for the fast path.
  char off_text[20]{};
  std::size_t off_len = 0;
  // An error line: where its name has been matched up to, and its line.
  std::size_t matched = 0;
  std::uint64_t error_line = 0;
  bool fread_error = false;
  bool file_error = false;
};
state s;

// Writes v as nibrox writes an offset, in at least four lowercase hex
// digits, and returns how many.
std::size_t hex_text(char *text, std::uint64_t v) {
  std::size_t len = 0;
  for (std::uint64_t rest = v; rest != 0; rest >>= 4) {
    ++len;
  }
  len = len < 4 ? 4 : len;
  for (std::size_t i = len; i-- > 0; v >>= 4) {
    text[i] = "0123456789abcdef"[v & 15];
  }
  return len;
}

void set_off_text(std::uint64_t v) { s.off_len = hex_text(s.off_text, v); }

// The offset text plus 16, in place: its second last digit goes up by one.
void advance_off_text() {
  for (std::size_t i = s.off_len - 1; i-- > 0;) {
    char &c = s.off_text[i];
    if (c == 'f') {
      c = '0';
      continue;
    }
    c = c == '9' ? 'a' : static_cast<char>(c + 1);
    return;
  }
  std::memmove(s.off_text + 1, s.off_text, s.off_len);  // a new leading digit
  s.off_text[0] = '1';
  ++s.off_len;
}

void print_hex(std::uint64_t v) {
  char text[20];
  (void)std::fwrite(text, 1, hex_text(text, v), stderr);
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

// The next line, without its line end and trailing blanks (CR LF, editors
// that strip them): 1, or 0 at the end of the dump, -1 when reading failed,
// -2 when a line does not fit the buffer.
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
    std::size_t n = stop - cur;
    const char *p = reinterpret_cast<const char *>(in + cur);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r')) {
      --n;
    }
    *line = sv{p, n};
    cur = stop == end ? end : stop + 1;
    return 1;
  }
}

// A text of the dump followed by a name as one line shows it, blanks at its
// end stripped like the line's: for an empty name, the text alone stripped.
bool is_text_and(sv line, sv text, sv name_part) {
  if (name_part.empty()) {
    while (!text.empty() && text.back() == ' ') {
      text.remove_suffix(1);
    }
    return line == text;
  }
  return line.size() == text.size() + name_part.size() && line.starts_with(text) &&
         part(line, text.size()) == name_part;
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
  set_off_text(0);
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
  if (s.above_len == 0 && !s.star) {
    return malformed(
        "tras la cabecera no sigue un volcado (si el nombre del archivo tiene una "
        "línea vacía, no se distingue del final de la cabecera)");
  }
  return malformed("texto donde debía ir una línea del volcado");
}

bool dump_line(sv line) {
  std::size_t i = 0;
  std::uint64_t off = 0;
  for (; i < line.size() && hex_value(line[i]) >= 0; ++i) {
    if (i == 16) {
      return malformed("desplazamiento de más de 16 cifras");
    }
    off = off << 4 | static_cast<unsigned>(hex_value(line[i]));
  }
  if (i == 0 || i == line.size() || line[i] != ' ') {
    return not_a_dump_line();
  }
  while (i < line.size() && line[i] == ' ') {
    ++i;
  }
  // Pairs of digits, each followed by a space or the end of the line; the
  // column ends at a second space, and the characters after it are not read.
  unsigned char bytes[16];
  std::size_t count = 0;
  while (i < line.size() && line[i] != ' ') {
    const int hi = hex_value(line[i]);
    const int lo = i + 1 < line.size() ? hex_value(line[i + 1]) : -1;
    if (hi < 0 || lo < 0 || (i + 2 < line.size() && line[i + 2] != ' ')) {
      return malformed("dígito hexadecimal erróneo");
    }
    if (count == 16) {
      return malformed("más de 16 bytes en la línea");
    }
    bytes[count++] = static_cast<unsigned char>(hi << 4 | lo);
    i += 3;
  }
  if (count == 0) {
    return malformed("línea del volcado sin bytes");
  }
  if (s.star) {
    std::uint64_t rem = 0;
    const std::uint64_t k = off >= s.next ? divide(off - s.next, s.above_len, &rem) : 0;
    if (off < s.next || rem != 0) {
      return offset_error(off);
    }
    uout_repeat(s.above, s.above_len, k);
    s.next += k * s.above_len;
    s.star = false;
  } else if (off != s.next) {
    return offset_error(off);
  }
  uout_bytes(bytes, count);
  std::memcpy(s.above, bytes, count);
  s.above_len = count;
  s.next += count;
  set_off_text(s.next);
  return true;
}

bool body_line(sv line) {
  if (line == "*") {
    if (s.above_len == 0 || s.star) {
      return malformed("«*» sin línea encima");
    }
    s.star = true;
    return true;
  }
  if (line.starts_with(fopen_text) || (line.size() < fopen_text.size() && line == fopen_bare)) {
    return error_line(line, fopen_text, false);
  }
  if (line.starts_with(fread_text) || (line.size() < fread_text.size() && line == fread_bare)) {
    return error_line(line, fread_text, true);
  }
  if (line == rule) {
    if (s.star) {
      return malformed("volcado cortado: tras «*» falta la última línea repetida");
    }
    s.want = expect::title;  // the next file's banner
    return true;
  }
  return dump_line(line);
}

bool handle(sv line) {
  switch (s.want) {
    case expect::rule:
      if (s.line == 1 && line.starts_with(clear_sequence)) {
        line = part(line, sizeof clear_sequence - 1);  // captured from a terminal
        if (line.empty()) {
          return true;  // a run with no file: the clear alone
        }
      }
      if (line != rule) {
        return malformed("texto donde debía ir el encabezado de nibrox");
      }
      s.want = expect::title;
      return true;
    case expect::title:
      s.want = expect::rule2;
      return line == title || malformed("texto donde debía ir el encabezado de nibrox");
    case expect::rule2:
      s.want = expect::empty;
      return line == rule || malformed("texto donde debía ir el encabezado de nibrox");
    case expect::empty:
      s.want = expect::header;
      return line.empty() || malformed("texto donde debía ir el encabezado de nibrox");
    case expect::header:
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
      return body_line(line);
    case expect::error_name: {
      const sv part = name_line(s.matched);
      if (line != part) {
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

// Full lines in nibrox's own layout, as long as they come: the offset
// compared as text, the rest decoded in one go.
void fast_lines() {
  for (;;) {
    const std::size_t need = s.off_len + 70;
    if (end - cur < need) {
      if (at_eof || uout_failed() || refill() <= 0) {
        return;
      }
      continue;
    }
    const char *p = reinterpret_cast<const char *>(in + cur);
    if (std::memcmp(p, s.off_text, s.off_len) != 0) {
      return;
    }
    unsigned char *dst = uout_reserve(16);
    if (!decode_full_line(p + s.off_len, dst)) {
      return;
    }
    uout_commit(16);
    std::memcpy(s.above, dst, 16);
    s.above_len = 16;
    s.next += 16;
    advance_off_text();
    cur += need;
    ++s.line;
  }
}

}  // namespace

undump_status undump(const dump_source &src) {
  s = state{};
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
    const int got = read_failed ? -1 : next_line(&line);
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
