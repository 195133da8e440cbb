// user32's formatter, bounded to the platform's limit of 1 024 characters. It
// reads its format the platform's way, not the C library's: `l` is 32 bits and
// `h` 16, `#` gives 0x, and anything that is not a field of its own (`+`, a
// space, `*`, an unknown conversion) is copied as it stands.
#include <cstdarg>
#include <cstring>

#include "Objects.h"
#include "kwin32/wsprintf.h"

namespace {

struct Output {
  LPSTR text;
  int used = 0;
  bool Full() const { return used >= WSPRINTF_LIMIT; }
  void Put(char c) {
    if (!Full()) text[used++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
};

enum class Size { Default, Short, Long, Pointer };

struct Field {
  bool left = false;
  bool prefix = false;
  bool zeros = false;
  int width = 0;
  int precision = -1;
  Size size = Size::Default;
};

// A UTF-16 unit in the narrow output: what the ANSI page cannot hold becomes '?'.
char NarrowOf(unsigned unit) { return unit < 0x80 ? (char)unit : '?'; }

void PutPadded(Output& out, const Field& field, const char* body, int length, const char* head = "") {
  const int headLength = (int)strlen(head);
  const int padding = field.width > length + headLength ? field.width - length - headLength : 0;
  if (!field.left && !field.zeros) out.Repeat(' ', padding);
  for (const char* c = head; *c; ++c) out.Put(*c);
  if (!field.left && field.zeros) out.Repeat('0', padding);
  for (int i = 0; i < length; ++i) out.Put(body[i]);
  if (field.left) out.Repeat(' ', padding);
}

void PutNumber(Output& out, const Field& field, uint64_t magnitude, bool negative, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[32];
  int count = 0;
  do {
    reversed[count++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // A precision of 0 or none still means at least one digit.
  const int precision = field.precision > 0 ? field.precision : 1;
  char body[64];
  int length = 0;
  for (int i = count; i < precision && length < 32; ++i) body[length++] = '0';
  while (count > 0) body[length++] = reversed[--count];
  const char* head = negative ? "-" : (base == 16 && field.prefix) ? (upper ? "0X" : "0x") : "";
  PutPadded(out, field, body, length, head);
}

void PutString(Output& out, const Field& field, const char* narrow, const uint16_t* wide) {
  static const char kNull[] = "(null)";
  if (narrow == nullptr && wide == nullptr) narrow = kNull;
  char body[WSPRINTF_LIMIT];
  int length = 0;
  const int limit = field.precision >= 0 && field.precision < WSPRINTF_LIMIT ? field.precision : WSPRINTF_LIMIT;
  if (narrow != nullptr) {
    while (length < limit && narrow[length] != '\0') {
      body[length] = narrow[length];
      ++length;
    }
  } else {
    while (length < limit && wide[length] != 0) {
      body[length] = NarrowOf(wide[length]);
      ++length;
    }
  }
  PutPadded(out, field, body, length);
}

// Reads the flags, width, precision and size of a field; `*format` is left on the
// conversion character.
Field ReadField(const char** format) {
  Field field;
  const char* p = *format;
  for (;; ++p) {
    if (*p == '-') field.left = true;
    else if (*p == '#') field.prefix = true;
    else if (*p == '0') field.zeros = true;
    else break;
  }
  while (*p >= '0' && *p <= '9') field.width = field.width * 10 + (*p++ - '0');
  if (*p == '.') {
    field.precision = 0;
    ++p;
    while (*p >= '0' && *p <= '9') field.precision = field.precision * 10 + (*p++ - '0');
  }
  if (*p == 'h') {
    field.size = Size::Short;
    ++p;
  } else if (*p == 'l') {
    field.size = Size::Long;
    ++p;
  } else if (*p == 'I') {
    field.size = Size::Pointer;
    ++p;
  }
  if (field.width > WSPRINTF_LIMIT) field.width = WSPRINTF_LIMIT;
  if (field.precision > WSPRINTF_LIMIT) field.precision = WSPRINTF_LIMIT;
  *format = p;
  return field;
}

// One conversion, the character at `conversion` included.
void Convert(Output& out, const Field& field, char conversion, va_list& args) {
  switch (conversion) {
    case 'c':
    case 'C': {
      unsigned value = (unsigned)va_arg(args, int);
      bool wide = conversion == 'C' || field.size == Size::Long;
      // The sized forms leave out a zero character.
      if (value == 0 && field.size != Size::Default) return;
      char c = wide ? NarrowOf(value & 0xFFFFu) : (char)value;
      PutPadded(out, field, &c, 1);
      return;
    }
    case 's':
    case 'S': {
      bool wide = field.size == Size::Long || (conversion == 'S' && field.size != Size::Short);
      if (wide) PutString(out, field, nullptr, va_arg(args, const uint16_t*));
      else PutString(out, field, va_arg(args, const char*), nullptr);
      return;
    }
    case 'd':
    case 'i': {
      int64_t value = field.size == Size::Pointer ? va_arg(args, int64_t) : (int64_t)va_arg(args, int32_t);
      if (field.size == Size::Short) value = (int16_t)value;
      bool negative = value < 0;
      PutNumber(out, field, negative ? 0 - (uint64_t)value : (uint64_t)value, negative, 10, false);
      return;
    }
    case 'u':
    case 'x':
    case 'X': {
      uint64_t value = field.size == Size::Pointer ? va_arg(args, uint64_t) : (uint64_t)va_arg(args, uint32_t);
      if (field.size == Size::Short) value = (uint16_t)value;
      PutNumber(out, field, value, false, conversion == 'u' ? 10 : 16, conversion == 'X');
      return;
    }
    case 'p': {
      Field pointer = field;
      pointer.zeros = false;
      pointer.precision = 16;
      PutNumber(out, pointer, (uint64_t)(uintptr_t)va_arg(args, void*), false, 16, true);
      return;
    }
    default:
      out.Put(conversion);
  }
}

}  // namespace

KWIN32_API int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  kw::LayerCall layerCall;
  if (lpOut == nullptr || lpFmt == nullptr) return 0;
  Output out{lpOut};
  va_list args;
  va_copy(args, arglist);
  for (const char* p = lpFmt; *p != '\0' && !out.Full(); ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    Field field = ReadField(&p);
    // A format that ends inside a field loses that field, not what came before.
    if (*p == '\0') break;
    Convert(out, field, *p, args);
  }
  va_end(args);
  lpOut[out.used] = '\0';
  return out.used;
}

KWIN32_API int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  kw::LayerCall layerCall;
  va_list args;
  va_start(args, lpFmt);
  int length = wvsprintfA(lpOut, lpFmt, args);
  va_end(args);
  return length;
}
