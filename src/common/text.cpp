#include "common/text.h"

namespace monitor {
namespace {

// Length of the well-formed UTF-8 sequence at pos, or the length of its maximal ill-formed
// subpart as a negative number.
int utf8_sequence(std::string_view s, size_t pos, char32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int len = 1;
  for (int i = 0; i < need; ++i) {
    size_t at = pos + 1 + i;
    if (at >= s.size()) return -len;
    unsigned char d = b(at);
    unsigned char l = i == 0 ? lo : 0x80, h = i == 0 ? hi : 0xBF;
    if (d < l || d > h) return -len;
    cp = (cp << 6) | (d & 0x3F);
    ++len;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    int n = utf8_sequence(bytes, i, cp);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    int n = utf8_sequence(bytes, i, cp);
    if (n > 0) {
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      append_utf8(out, kReplacementChar);
      i += -n;
    }
  }
  return out;
}

std::string decode_utf16le_lossy(std::string_view bytes) {
  // Each unit gives at most three bytes (a surrogate pair gives four for two units): the text is
  // written into room for that and cut to its length.
  const size_t units = bytes.size() / 2;
  std::string out(units * 3, '\0');
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  auto unit = [&](size_t i) { return static_cast<char32_t>(raw[2 * i] | (raw[2 * i + 1] << 8)); };
  char* at = out.data();
  auto put = [&](char32_t cp) {
    if (cp < 0x800) {
      *at++ = static_cast<char>(0xC0 | (cp >> 6));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *at++ = static_cast<char>(0xE0 | (cp >> 12));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (cp >> 18));
      *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i < units; ++i) {
    if (raw[2 * i + 1] == 0 && raw[2 * i] < 0x80) {  // ASCII, the common case
      *at++ = static_cast<char>(raw[2 * i]);
      continue;
    }
    const char32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      put(u);
    } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      put(kReplacementChar);
    }
  }
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t next_code_point(std::string_view utf8, size_t& pos) {
  char32_t cp;
  int n = utf8_sequence(utf8, pos, cp);
  if (n > 0) {
    pos += n;
    return cp;
  }
  pos += 1;
  return kReplacementChar;
}

size_t count_code_points(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++n) next_code_point(utf8, i);
  return n;
}

CutText cut_code_points(std::string_view utf8, size_t max_code_points) {
  size_t pos = 0, count = 0;
  while (pos < utf8.size() && count < max_code_points) {
    next_code_point(utf8, pos);
    ++count;
  }
  return {utf8.substr(0, pos), pos < utf8.size()};
}

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace(std::string_view utf8) {
  // An ASCII byte is always a code point of its own: when the last byte is ASCII and not white
  // space, the trimmed text runs to the end and only its start needs looking for.
  const bool solid_end = !utf8.empty() && static_cast<unsigned char>(utf8.back()) < 0x80 &&
                         !is_unicode_whitespace(static_cast<unsigned char>(utf8.back()));
  size_t start = 0;
  while (start < utf8.size()) {
    size_t next = start;
    if (!is_unicode_whitespace(next_code_point(utf8, next))) break;
    start = next;
  }
  if (solid_end) return utf8.substr(start);
  size_t end = start;
  for (size_t pos = start; pos < utf8.size();) {
    if (!is_unicode_whitespace(next_code_point(utf8, pos))) end = pos;
  }
  return utf8.substr(start, end - start);
}

std::string_view trim_ascii(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t b = 0, e = text.size();
  while (b < e && ws(text[b])) ++b;
  while (e > b && ws(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string percent_encode(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hexval(text[i + 1]), l = hexval(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace monitor
