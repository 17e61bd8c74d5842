// The fields of a solvers' file, split at white space from its bytes: each
// field is a span of the bytes, so that a file of millions of sets is read
// without a string per field. The reader asks for the numbers, the names
// and, for its messages, the text of the fields it needs.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "r_entries.h"
#include "host.h"
#include "r_arguments.h"

namespace {

inline bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

// Steps over one line end (\n, \r\n or \r, as R reads them; counting
// the line) or one blank at s[*i]; false at a field.
inline bool skipSpace(const unsigned char *s, R_xlen_t n, R_xlen_t *i, int *line) {
  unsigned char c = s[*i];
  if (c == '\n' || c == '\r') {
    *i += (c == '\r' && *i + 1 < n && s[*i + 1] == '\n') ? 2 : 1;
    ++*line;
    return true;
  }
  if (isBlank(c)) {
    ++*i;
    return true;
  }
  return false;
}

// The length of the UTF-8 character at s (at most n bytes), or 0 when the
// bytes there are not one: overlong forms, surrogates and code points past
// U+10FFFF are not.
int utf8Length(const unsigned char *s, R_xlen_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < length || s[1] < low || s[1] > high) return 0;
  for (int k = 2; k < length; ++k)
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  return length;
}

// The spans of the fields that an R caller names by their 1-based numbers.
struct Fields {
  const unsigned char *bytes;
  const int *start, *length;
  R_xlen_t n, nBytes;
};

Fields fieldsOf(SEXP bytes, SEXP fields) {
  norsvik::requireArgument(
      norsvik::isVectorOf(bytes, RAWSXP) && norsvik::isVectorOf(fields, VECSXP, 2) &&
          norsvik::isVectorOf(VECTOR_ELT(fields, 0), INTSXP) &&
          norsvik::isVectorOf(VECTOR_ELT(fields, 1), INTSXP, XLENGTH(VECTOR_ELT(fields, 0))),
      "bytes must be raw and fields two integer vectors");
  return Fields{RAW(bytes), INTEGER(VECTOR_ELT(fields, 0)),
                INTEGER(VECTOR_ELT(fields, 1)), XLENGTH(VECTOR_ELT(fields, 0)),
                XLENGTH(bytes)};
}

// The field numbered idx[i], or -1 when there is none; a span outside the
// bytes is refused.
inline R_xlen_t fieldAt(const Fields &f, SEXP idx, R_xlen_t i) {
  double k = TYPEOF(idx) == INTSXP
                 ? (INTEGER(idx)[i] == NA_INTEGER ? 0 : INTEGER(idx)[i])
                 : REAL(idx)[i];
  if (!(k >= 1 && k <= (double)f.n)) return -1;
  R_xlen_t at = (R_xlen_t)k - 1;
  if (f.start[at] < 0 || f.length[at] < 0 ||
      (R_xlen_t)f.start[at] + f.length[at] > f.nBytes)
    norsvik::fail(norsvik::ErrorKind::kArgument, "field %lld lies outside the bytes", (long long)at + 1);
  return at;
}

void checkIndex(SEXP idx) {
  norsvik::requireArgument(norsvik::isVectorOf(idx, INTSXP) || norsvik::isVectorOf(idx, REALSXP),
                           "idx must be field numbers");
}

}  // namespace

extern "C" SEXP splitFields(SEXP bytes) {
  norsvik::requireArgument(norsvik::isVectorOf(bytes, RAWSXP), "bytes must be raw");
  const unsigned char *s = RAW(bytes);
  R_xlen_t n = XLENGTH(bytes);
  if (n > INT_MAX) norsvik::fail(norsvik::ErrorKind::kFile, "the file is larger than 2 GB");
  // A byte-order mark that opens the file is no field.
  const R_xlen_t begin =
      n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF ? 3 : 0;
  // A first pass counts the fields and lines.
  R_xlen_t nFields = 0;
  int badLine = 0, line = 1;
  bool nul = false;
  for (R_xlen_t i = begin; i < n;) {
    if (skipSpace(s, n, &i, &line)) continue;
    while (i < n && !isBlank(s[i])) {
      int k = s[i] == 0 ? 0 : utf8Length(s + i, n - i);
      if (k == 0) {
        if (s[i] == 0) nul = true;
        else if (!badLine) badLine = line;
        k = 1;
      }
      i += k;
    }
    if (++nFields > INT_MAX) norsvik::fail(norsvik::ErrorKind::kFile, "the file has too many fields");
  }
  // Lines with fields: their numbers and widths; then each field's span.
  const char *names[] = {"lineNo", "width", "start", "length", "nul", "badLine", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP start = SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, nFields));
  SEXP length = SET_VECTOR_ELT(out, 3, Rf_allocVector(INTSXP, nFields));
  R_xlen_t at = 0, withFields = 0;
  int *widthOf = (int *)R_alloc(line + 1, sizeof(int));
  for (int l = 0; l <= line; ++l) widthOf[l] = 0;
  line = 1;
  for (R_xlen_t i = begin; i < n;) {
    if (skipSpace(s, n, &i, &line)) continue;
    R_xlen_t from = i;
    while (i < n && !isBlank(s[i])) ++i;
    INTEGER(start)[at] = (int)from;
    INTEGER(length)[at] = (int)(i - from);
    ++at;
    if (widthOf[line]++ == 0) ++withFields;
  }
  SEXP lineNo = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, withFields));
  SEXP width = SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, withFields));
  R_xlen_t w = 0;
  for (int l = 1; l <= line; ++l)
    if (widthOf[l] > 0) {
      INTEGER(lineNo)[w] = l;
      INTEGER(width)[w] = widthOf[l];
      ++w;
    }
  SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(nul));
  SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(badLine));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP fieldText(SEXP bytes, SEXP fields, SEXP idx) {
  Fields f = fieldsOf(bytes, fields);
  checkIndex(idx);
  R_xlen_t m = XLENGTH(idx);
  SEXP out = PROTECT(Rf_allocVector(STRSXP, m));
  for (R_xlen_t i = 0; i < m; ++i) {
    R_xlen_t k = fieldAt(f, idx, i);
    SET_STRING_ELT(out, i, k < 0 ? NA_STRING
                                 : Rf_mkCharLenCE((const char *)f.bytes + f.start[k],
                                                  f.length[k], CE_UTF8));
  }
  UNPROTECT(1);
  return out;
}

// Numbers as R reads them (NA where the whole field is not one); with
// whole, only fields of digits, as doubles so that a count past the
// integers is seen as such.
extern "C" SEXP fieldNumbers(SEXP bytes, SEXP fields, SEXP idx, SEXP whole) {
  Fields f = fieldsOf(bytes, fields);
  checkIndex(idx);
  bool digits = Rf_asLogical(whole) == TRUE;
  R_xlen_t m = XLENGTH(idx);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, m));
  // The reader needs a terminated copy: most fields fit the stack's
  // buffer, and a longer one (a number may carry any number of digits)
  // gets room from R's memory, which is freed when the call returns.
  char small[64];
  char *buffer = small;
  int room = (int)sizeof small;
  for (R_xlen_t i = 0; i < m; ++i) {
    R_xlen_t k = fieldAt(f, idx, i);
    double value = NA_REAL;
    if (k >= 0) {
      const char *text = (const char *)f.bytes + f.start[k];
      int len = f.length[k];
      bool ok = len > 0;
      if (digits)
        for (int q = 0; q < len && ok; ++q) ok = text[q] >= '0' && text[q] <= '9';
      if (ok && len >= room) {
        room = len < INT_MAX / 2 ? 2 * len : INT_MAX;
        buffer = R_alloc(room, 1);
      }
      if (ok) {
        std::memcpy(buffer, text, len);
        buffer[len] = '\0';
        char *end;
        double v = R_strtod(buffer, &end);
        if (end == buffer + len) value = v;
      }
    }
    REAL(out)[i] = value;
    if ((i & 0xfffff) == 0) R_CheckUserInterrupt();
  }
  UNPROTECT(1);
  return out;
}

// Each field's position in `table` (1-based), or NA.
extern "C" SEXP fieldMatch(SEXP bytes, SEXP fields, SEXP idx, SEXP table) {
  Fields f = fieldsOf(bytes, fields);
  checkIndex(idx);
  norsvik::requireArgument(norsvik::isVectorOf(table, STRSXP), "table must be names");
  // The map and its strings are freed on the way out of the try block, in
  // which nothing raises an R error.
  R_xlen_t m = XLENGTH(idx), nTable = XLENGTH(table);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, m));
  const char **names = (const char **)R_alloc(nTable ? nTable : 1, sizeof(char *));
  for (R_xlen_t j = 0; j < nTable; ++j)
    names[j] = STRING_ELT(table, j) == NA_STRING
                   ? nullptr
                   : Rf_translateCharUTF8(STRING_ELT(table, j));
  // The fields checked before the map exists: an error leaves by longjmp.
  R_xlen_t *at = (R_xlen_t *)R_alloc(m ? m : 1, sizeof(R_xlen_t));
  for (R_xlen_t i = 0; i < m; ++i) at[i] = fieldAt(f, idx, i);
  bool refused = false;
  try {
    std::unordered_map<std::string, int> position;
    position.reserve((std::size_t)nTable * 2);
    for (R_xlen_t j = nTable - 1; j >= 0; --j)
      if (names[j]) position[names[j]] = (int)j + 1;
    std::string key;
    for (R_xlen_t i = 0; i < m; ++i) {
      R_xlen_t k = at[i];
      int found = NA_INTEGER;
      if (k >= 0) {
        key.assign((const char *)f.bytes + f.start[k], f.length[k]);
        auto hit = position.find(key);
        if (hit != position.end()) found = hit->second;
      }
      INTEGER(out)[i] = found;
    }
  } catch (const std::bad_alloc &) {
    refused = true;
  }
  if (refused) norsvik::fail(norsvik::ErrorKind::kSize, "not enough memory to match the names");
  UNPROTECT(1);
  return out;
}
